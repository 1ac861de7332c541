// The stream event record of the resource service: JSON form and validation.
#include "lib/services/platform/api/client/resource_service/resource_service_client.h"

namespace platform_service::client {

using resource_service::ResourceServiceStreamResourceEventsOKBody;

support::Error PayloadCodec<ResourceServiceStreamResourceEventsOKBody>::Decode(const json::Value& v, T& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return json::UnmarshalTypeError(v.go_decode_kind(), "resource_service.ResourceServiceStreamResourceEventsOKBody");
  T fresh;
  if (const auto* e = v.find_fold("error"); e && !e->is_null()) {
    models::GooglerpcStatus status;
    if (auto err = records::FromJSON(*e, status)) return err;
    fresh.Error = std::move(status);
  }
  if (const auto* r = v.find_fold("result"); r && !r->is_null()) {
    models::APIResource resource;
    if (auto err = records::FromJSON(*r, resource)) return err;
    fresh.Result = std::move(resource);
  }
  out = std::move(fresh);
  return {};
}

support::Expected<json::Value> PayloadCodec<ResourceServiceStreamResourceEventsOKBody>::Encode(const T& v) {
  json::Object o;
  if (v.Error) {
    auto e = records::ToJSON(*v.Error);
    if (!e.ok()) return e.error();
    o.emplace_back("error", std::move(*e));
  }
  if (v.Result) {
    auto r = records::ToJSON(*v.Result);
    if (!r.ok()) return r.error();
    o.emplace_back("result", std::move(*r));
  }
  return json::Value(std::move(o));
}

std::string PayloadCodec<ResourceServiceStreamResourceEventsOKBody>::Text(const T& v) {
  auto j = Encode(v);
  return j.ok() ? json::Write(*j) : std::string();
}

}  // namespace platform_service::client

namespace platform_service::client::resource_service {

support::Error ResourceServiceStreamResourceEventsOKBody::Validate(const records::FormatRegistry* formats) const {
  std::vector<support::Error> failures;
  if (Error) {
    if (auto err = Error->Validate(formats)) {
      failures.push_back(records::PrefixFailure(err, "resourceServiceStreamResourceEventsOK.error"));
    }
  }
  if (Result) {
    if (auto err = Result->Validate(formats)) {
      failures.push_back(records::PrefixFailure(err, "resourceServiceStreamResourceEventsOK.result"));
    }
  }
  if (failures.empty()) return {};
  auto list = std::make_shared<records::ValidationFailureList>();
  list->failures = std::move(failures);
  return support::Error(list);
}

support::Expected<std::string> ResourceServiceStreamResourceEventsOKBody::MarshalBinary() const {
  auto v = PayloadCodec<ResourceServiceStreamResourceEventsOKBody>::Encode(*this);
  if (!v.ok()) return v.error();
  return json::Write(*v);
}

support::Error ResourceServiceStreamResourceEventsOKBody::UnmarshalBinary(std::string_view data) {
  auto v = json::Parse(data);
  if (!v.ok()) return v.error();
  ResourceServiceStreamResourceEventsOKBody fresh;
  if (auto err = PayloadCodec<ResourceServiceStreamResourceEventsOKBody>::Decode(*v, fresh)) return err;
  *this = std::move(fresh);
  return {};
}

}  // namespace platform_service::client::resource_service
