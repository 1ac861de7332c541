// The Orlan API data model: one C++ struct per API record and one text type
// per enumeration, all declared as data in models.def and run by the record
// engine (lib/records/records.h).
//
// How to use it
//
//   namespace models = platform_service::models;
//
//   // Read a reply body (numbers in free values keep their text). Parse
//   // applies the nesting limit kMaxDepth to the JSON reader as well:
//   support::Expected<models::GooglerpcStatus> st =
//       records::Parse<models::GooglerpcStatus>(body);
//   if (!st.ok()) return st.error();
//   // ... or from a parsed json::Value (parse it with
//   // json::ParseOptions{.max_depth = records::kMaxDepth}):
//   models::ExtensionExtensionManifestsResponse r;
//   support::Error err = records::FromJSON(value, r);
//
//   // Write a request body (escape_html off) or a tool result:
//   support::Expected<std::string> body =
//       records::Marshal(req, json::WriteOptions{.escape_html = false});
//   support::Expected<json::Value> v = records::ToJSON(reply.Manifests);  // a list
//
// Members carry the API's names (`Code`, `Details`, `ID`, ...), with the C++
// types of their type words (see records.h). Required members and the value
// slots of APIProperty are written as null when absent.
//
//   models::ServiceService svc;
//   svc.Name = "billing";
//   svc.ServiceType = models::ServiceServiceType("COMPONENT");
//   models::ServiceEndpointAddServiceBody add;
//   add.Service = std::move(svc);                  // Box<ServiceService>
//   models::FlagFlagConfiguration cfg;
//   cfg.Conditions.emplace();                      // present, empty: []
//   cfg.DefaultValue = json::Value("on");
//   for (const auto& job : *run.Jobs) if (job) use(job->Name);
//
// ProtobufAny is the typed free value, with MarshalJSON and UnmarshalJSON.
// Nothing calls Validate before sending: validation is for callers that
// want it.
#pragma once

#include <span>

#include "lib/records/records.h"

namespace platform_service::models {

#define MODEL_DECLARATIONS "lib/services/platform/api/models/models.def"
#include "lib/records/declare_structs.inc"

namespace detail {
// Every declared record and enumeration, in declaration order.
std::span<const records::detail::RecordInfo* const> AllRecords();
std::span<const records::detail::EnumInfo* const> AllEnums();
}  // namespace detail

}  // namespace platform_service::models
