// The one operation pattern of the platform API client: parameter kinds and
// how they are written, the five response kinds with their texts, the
// generic reader and the operation runner. Each operation is a row of a .def
// file expanded by declare_operations.inc; the bodies of the templates are in
// operation_impl.h, compiled once for every API group.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/json/json.h"
#include "lib/services/platform/api/client/model_bridge.h"
#include "lib/services/platform/api/client/payload.h"
#include "lib/services/platform/api/client/runtime.h"
#include "lib/support/error.h"

namespace platform_service::client {

// Static facts of one operation, from its table row.
struct OperationInfo {
  const char* id;            // "ExtensionService_ListExtensionManifests"
  const char* method;        // "GET"
  const char* path_pattern;  // "/v1/organizations/{orgId}/extensions"
};

// The time-out of a record made by its New... constructor.
inline constexpr std::chrono::seconds kDefaultTimeout{30};

// Parameter kinds --------------------------------------------------------------

namespace param {
using Path = std::string;                                    // always written
using QueryText = std::optional<std::string>;                // when present and not empty
using QueryBool = std::optional<bool>;                       // when present: "true"/"false"
using QueryInt32 = std::optional<int32_t>;                   // when present: decimal
using QueryList = std::optional<std::vector<std::string>>;   // one pair per element
using QueryDateTime = std::optional<DateTime>;               // when present: RFC 3339, milliseconds
}  // namespace param

inline support::Error WriteParam(OperationRequest& r, const char* wire, const param::Path& v) {
  return r.SetPathParam(wire, v);
}
inline support::Error WriteParam(OperationRequest& r, const char* wire, const param::QueryText& v) {
  if (!v || v->empty()) return {};
  return r.SetQueryParam(wire, {*v});
}
inline support::Error WriteParam(OperationRequest& r, const char* wire, const param::QueryBool& v) {
  if (!v) return {};
  return r.SetQueryParam(wire, {*v ? "true" : "false"});
}
inline support::Error WriteParam(OperationRequest& r, const char* wire, const param::QueryInt32& v) {
  if (!v) return {};
  return r.SetQueryParam(wire, {std::to_string(*v)});
}
inline support::Error WriteParam(OperationRequest& r, const char* wire, const param::QueryList& v) {
  if (!v || v->empty()) return {};
  return r.SetQueryParam(wire, *v);
}
inline support::Error WriteParam(OperationRequest& r, const char* wire, const param::QueryDateTime& v) {
  if (!v) return {};
  return r.SetQueryParam(wire, {FormatDateTime(*v)});
}
template <class Body>
support::Error WriteBody(OperationRequest& r, const std::optional<Body>& body) {
  if (!body) return {};
  auto value = PayloadCodec<Body>::Encode(*body);
  if (!value.ok()) return value.error();
  return r.SetBody(std::move(*value));
}

// Response kinds ---------------------------------------------------------------

enum class ResponseKind { OK, Unauthorized, NotFound, InternalServerError, Default };

// What every response kind answers; the kinds other than OK are error values.
class ResponseBase : public support::ErrorNode {
 public:
  explicit ResponseBase(const OperationInfo& info, ResponseKind kind) : info_(&info), kind_(kind) {}
  virtual int Code() const = 0;
  bool IsSuccess() const { return Code() >= 200 && Code() < 300; }
  bool IsRedirect() const { return Code() >= 300 && Code() < 400; }
  bool IsClientError() const { return Code() >= 400 && Code() < 500; }
  bool IsServerError() const { return Code() >= 500 && Code() < 600; }
  bool IsCode(int code) const { return Code() == code; }
  ResponseKind Kind() const { return kind_; }
  const OperationInfo& Operation() const { return *info_; }
  // "[METHOD pattern][code] name payload"
  std::string Text() const override;
  std::string Error() const { return Text(); }
  std::string String() const { return Text(); }

 protected:
  // The payload's JSON text, < > & escaped; empty when it cannot be written.
  virtual std::string PayloadText() const = 0;

 private:
  const OperationInfo* info_;
  ResponseKind kind_;
};

// The name inside a kind's text, built from the operation id:
// "extensionServiceListExtensionManifestsOK", "ExtensionService_ListExtensionManifests default".
std::string ResponseName(const OperationInfo& info, ResponseKind kind);

// The payload of each kind: the operation's own for OK, text for NotFound,
// the status record for Default, any JSON value for the other two.
template <ResponseKind K, class OKPayload>
using KindPayload = std::conditional_t<
    K == ResponseKind::OK, OKPayload,
    std::conditional_t<K == ResponseKind::NotFound, std::string,
                       std::conditional_t<K == ResponseKind::Default, StatusPayload, FreeValue>>>;

inline constexpr int KindStatus(ResponseKind k) {
  switch (k) {
    case ResponseKind::OK: return 200;
    case ResponseKind::Unauthorized: return 401;
    case ResponseKind::NotFound: return 404;
    case ResponseKind::InternalServerError: return 500;
    case ResponseKind::Default: return 0;
  }
  return 0;
}

// One response kind of operation Op (Op::Info(), Op::OKPayload).
template <class Op, ResponseKind K>
class Response : public ResponseBase {
 public:
  using PayloadType = KindPayload<K, typename Op::OKPayload>;

  Response() : ResponseBase(Op::Info(), K), code_(KindStatus(K)) {}
  explicit Response(int code) : ResponseBase(Op::Info(), K), code_(code) {}

  int Code() const override { return code_; }
  const PayloadType& GetPayload() const { return Payload; }

  // Decodes the body into the payload; an empty body leaves it as it is.
  support::Error readResponse(const OperationResponse& response, const ResponseConsumer& consumer,
                              const FormatRegistry&);

  PayloadType Payload{};

 protected:
  std::string PayloadText() const override;

 private:
  int code_;
};

inline constexpr const char* kUnexpectedSuccess =
    "unexpected success response: content available as default response in error";

// The reader of operation Op: status to kind, body to payload.
template <class Op>
struct Reader {
  const FormatRegistry* formats = &DefaultFormats();

  support::Expected<std::any> ReadResponse(const OperationResponse& response, const ResponseConsumer& consumer) const;

 private:
  template <ResponseKind K>
  support::Expected<std::any> read(const OperationResponse& response, const ResponseConsumer& consumer, int code,
                                   bool as_result) const;
};

// A function that may change the operation before it is submitted.
using ClientOption = std::function<void(ApiOperation&)>;

// The operation method of every operation: describe, submit, sort the result.
template <class Op>
support::Expected<Response<Op, ResponseKind::OK>> RunOperation(const ApiTransport& transport,
                                                               const FormatRegistry& formats,
                                                               const typename Op::Params* params,
                                                               const ApiAuthWriter* auth,
                                                               const std::vector<ClientOption>& options);

}  // namespace platform_service::client
