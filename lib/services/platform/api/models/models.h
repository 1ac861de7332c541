// The Orlan API data model: one C++ struct per API record and one text type
// per enumeration, all declared as data in models.def.
//
// How to use it
//
//   namespace models = platform_service::models;
//
//   // Read a reply body (numbers in free values keep their text). Parse
//   // applies the nesting limit kMaxDepth to the JSON reader as well:
//   support::Expected<models::GooglerpcStatus> st =
//       models::Parse<models::GooglerpcStatus>(body);
//   if (!st.ok()) return st.error();
//   // ... or from a parsed json::Value (parse it with
//   // json::ParseOptions{.max_depth = models::kMaxDepth}):
//   models::ExtensionExtensionManifestsResponse r;
//   support::Error err = models::FromJSON(value, r);
//
//   // Write a request body (escape_html off) or a tool result:
//   support::Expected<std::string> body =
//       models::Marshal(req, json::WriteOptions{.escape_html = false});
//   support::Expected<json::Value> v = models::ToJSON(reply.Manifests);  // a list
//
// Members carry the API's names (`Code`, `Details`, `ID`, ...). Their C++ types
// follow the type words of the declarations:
//   text, 64-bit integer as text      std::string
//   boolean / 32-bit / 64-bit integer bool / int32_t / int64_t
//   float / double                    float / double
//   date-time                         models::DateTime (String() is its text)
//   byte data                         models::Bytes
//   free JSON value                   json::Value (null = absent)
//   record X                          models::Box<X> (nullable, deep copy)
//   enumeration X                     std::optional<X>; X holds `.value` text
//   list of X                         models::List<X> = std::optional<std::vector<X>>
//                                     (records: Box<X> elements, enumerations
//                                     std::optional<X> elements)
//   map of text to X                  std::map<std::string, X>
// A member written as null when absent (required members and the value slots
// of APIProperty) is std::optional of its scalar type; records, enumerations
// and lists can be absent anyway.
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
// Every record offers Validate, ContextValidate, MarshalBinary and
// UnmarshalBinary; every enumeration Validate, ContextValidate and Pointer;
// ProtobufAny also MarshalJSON and UnmarshalJSON. Nothing calls Validate
// before sending: validation is for callers that want it.
#pragma once

#include <algorithm>

#include "lib/services/platform/api/models/model_types.h"

namespace platform_service::models {

namespace detail {
template <class T>
struct NullableOf {
  using type = std::optional<T>;
};
template <class T>
struct NullableOf<Box<T>> {
  using type = Box<T>;
};
template <class T>
struct NullableOf<std::optional<T>> {
  using type = std::optional<T>;
};
template <class T>
struct MapValueOf {
  using type = T;
};
template <class T>
struct MapValueOf<Box<T>> {
  using type = T;
};
template <class T>
using MapSlot = std::map<std::string, typename MapValueOf<T>::type>;
}  // namespace detail

#define MODEL_DECLARATIONS "lib/services/platform/api/models/models.def"
#include "lib/services/platform/api/models/declare_structs.inc"

// Reading ------------------------------------------------------------------

// Reads a record from JSON text. Members are matched by key, exactly first,
// otherwise without regard to case; unknown members are ignored; null leaves
// a member absent; nesting deeper than kMaxDepth is refused.
template <class T>
support::Expected<T> Parse(std::string_view text, const ReadOptions& options = {}) {
  T out;
  if (auto err = detail::ReadText(T::kInfo, &out, text, options)) return err;
  return out;
}

// Reads a record from a parsed value into a fresh `out` (replaced whole on
// success, left unchanged on failure).
template <class T>
support::Error FromJSON(const json::Value& value, T& out, const ReadOptions& options = {}) {
  T fresh;
  if (auto err = detail::ReadValue(T::kInfo, &fresh, value, options)) return err;
  out = std::move(fresh);
  return {};
}

// Reads a record from a source (json::SourceOfText reads a reply body
// without building its tree), like FromJSON.
template <class T>
support::Error FromSource(json::Source& src, T& out, const ReadOptions& options = {}) {
  T fresh;
  if (auto err = detail::ReadSource(T::kInfo, &fresh, src, options)) return err;
  out = std::move(fresh);
  return {};
}

// Writing ------------------------------------------------------------------

// The JSON form of a record: members in declared order, empty members left
// out or written as null as declared. Fails only on a NaN or infinite number.
template <class T>
support::Expected<json::Value> ToJSON(const T& record) {
  return detail::WriteRecord(T::kInfo, &record);
}
// An absent record is null.
template <class T>
support::Expected<json::Value> ToJSON(const Box<T>& record) {
  if (!record) return json::Value();
  return detail::WriteRecord(T::kInfo, record.get());
}
// A list of records: null when absent, null elements kept.
template <class T>
support::Expected<json::Value> ToJSON(const RecordList<T>& list) {
  if (!list) return json::Value();
  json::Array out;
  out.reserve(list->size());
  for (const auto& record : *list) {
    auto v = ToJSON(record);
    if (!v.ok()) return v.error();
    out.push_back(std::move(*v));
  }
  return json::Value(std::move(out));
}

namespace detail {
template <class T>
support::Error AppendJSON(std::string& out, const T& record, const json::WriteOptions& options) {
  return AppendRecordText(T::kInfo, &record, out, options);
}
template <class T>
support::Error AppendJSON(std::string& out, const Box<T>& record, const json::WriteOptions& options) {
  return AppendRecordText(T::kInfo, record.get(), out, options);
}
template <class T>
support::Error AppendJSON(std::string& out, const RecordList<T>& list, const json::WriteOptions& options) {
  if (!list) return AppendRecordText(T::kInfo, nullptr, out, options);
  out += '[';
  for (size_t i = 0; i < list->size(); ++i) {
    if (i) out += ',';
    if (auto err = AppendRecordText(T::kInfo, (*list)[i].get(), out, options)) return err;
    // Room for the rest at the first element's size and a quarter more (up
    // to 128 MiB), so a long list is not copied on every doubling; room
    // never written to costs no memory.
    if (i == 0 && list->size() > 1) {
      constexpr size_t kRoomAtMost = size_t{128} << 20;
      out.reserve(std::min(kRoomAtMost, out.size() / 4 * 5 * list->size()));
    }
  }
  out += ']';
  return {};
}
}  // namespace detail

// Compact JSON text of a record or list: json::Write of its ToJSON value,
// written straight from the records without building that value.
template <class T>
support::Expected<std::string> Marshal(const T& value, const json::WriteOptions& options = {}) {
  if (options.sort_keys) {  // reorders the members of every record: from the tree
    auto v = ToJSON(value);
    if (!v.ok()) return v.error();
    return json::Write(*v, options);
  }
  std::string out;
  if (auto err = detail::AppendJSON(out, value, options)) return err;
  return out;
}

// MarshalBinary of a possibly absent record: an absent one gives no bytes.
template <class T>
support::Expected<std::string> MarshalBinary(const Box<T>& record) {
  if (!record) return std::string();
  return record->MarshalBinary();
}

}  // namespace platform_service::models
