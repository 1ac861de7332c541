// Client of the platform API's resource_service group: the platform's
// resource tree and its event stream.
#pragma once

#include "lib/services/platform/api/client/operation.h"

namespace platform_service::client::resource_service {

// One event of the resource stream: an error the platform reports within
// the stream, or the resource the event carries.
struct ResourceServiceStreamResourceEventsOKBody {
  records::Box<models::GooglerpcStatus> Error;
  records::Box<models::APIResource> Result;

  // Failures of the present members, named under
  // "resourceServiceStreamResourceEventsOK.error" / ".result".
  support::Error Validate(const records::FormatRegistry* formats = nullptr) const;
  template <class Context>
  support::Error ContextValidate(const Context&, const records::FormatRegistry* = nullptr) const {
    return {};
  }
  support::Expected<std::string> MarshalBinary() const;
  // Replaces both members on success; unchanged on failure.
  support::Error UnmarshalBinary(std::string_view data);
};

}  // namespace platform_service::client::resource_service

namespace platform_service::client {
template <>
struct PayloadCodec<resource_service::ResourceServiceStreamResourceEventsOKBody> {
  using T = resource_service::ResourceServiceStreamResourceEventsOKBody;
  static support::Error Decode(const json::Value& v, T& out);
  static support::Expected<json::Value> Encode(const T& v);
  static std::string Text(const T& v);
};
}  // namespace platform_service::client

namespace platform_service::client::resource_service {

#define TOLVERN_OPERATIONS "lib/services/platform/api/client/resource_service/resource_service.def"
#define TOLVERN_CLIENT_SERVICE 1
#include "lib/services/platform/api/client/declare_operations.inc"

}  // namespace platform_service::client::resource_service
