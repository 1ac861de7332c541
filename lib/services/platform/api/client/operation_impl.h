// The bodies of the operation pattern's templates (operation.h): included
// only by the sources that instantiate the groups' operations
// (operations.cpp.in, expanding define_operations.inc), so the tools that
// call the operations compile none of them.
#pragma once

#include "lib/services/platform/api/client/operation.h"

namespace platform_service::client {

// Turns one typed operation into an HTTP exchange and its reply back into typed values.
// RunOperation packs the operation's facts, parameter writer and reader into an ApiOperation and
// submits it; the reader chooses a response kind by status, decodes the body and returns a value
// in std::any or an error that is the response itself. RunOperation then recovers the type with
// any_cast, so both sides must name the same shared_ptr type. With this reader only status 200
// succeeds for the caller; another 2xx ends as an ApiStatusError.
template <class Op, ResponseKind K>
support::Error Response<Op, K>::readResponse(const OperationResponse& response, const ResponseConsumer& consumer,
                                             const FormatRegistry&) {
  // Decoding works on a copy, so a body that fails halfway leaves Payload as it was.
  PayloadType decoded = Payload;
  PayloadTarget<PayloadType> target(&decoded);
  support::Error err = consumer.Consume(response.Body(), target);
  // An empty body is no failure: a 401 without content still becomes an Unauthorized response,
  // with its payload unchanged.
  if (err && !IsEndOfInput(err)) return err;
  if (!err) Payload = std::move(decoded);
  return {};
}

template <class Op, ResponseKind K>
std::string Response<Op, K>::PayloadText() const {
  return PayloadCodec<PayloadType>::Text(Payload);
}

template <class Op>
support::Expected<std::any> Reader<Op>::ReadResponse(const OperationResponse& response,
                                                     const ResponseConsumer& consumer) const {
  switch (response.Code()) {
    case 200: return read<ResponseKind::OK>(response, consumer, 200, true);
    case 401: return read<ResponseKind::Unauthorized>(response, consumer, 401, false);
    case 404: return read<ResponseKind::NotFound>(response, consumer, 404, false);
    case 500: return read<ResponseKind::InternalServerError>(response, consumer, 500, false);
    default: {
      int code = response.Code();
      // Any other 2xx is passed on as a result and the rest as errors: 204 / 100 is 2, 302 / 100
      // is 3.
      return read<ResponseKind::Default>(response, consumer, code, code / 100 == 2);
    }
  }
}

template <class Op>
template <ResponseKind K>
support::Expected<std::any> Reader<Op>::read(const OperationResponse& response, const ResponseConsumer& consumer,
                                             int code, bool as_result) const {
  auto kind = std::make_shared<Response<Op, K>>(code);
  // A decoding failure takes the place of the response, so the caller then gets that error and not
  // the kind.
  if (auto err = kind->readResponse(response, consumer, *formats)) return err;
  // any_cast matches exact types: the pointer to const stored here must stay the type that
  // RunOperation asks for.
  if (as_result) return std::any(std::shared_ptr<const Response<Op, K>>(kind));
  return support::Error(std::shared_ptr<const support::ErrorNode>(kind));
}

template <class Op>
support::Expected<Response<Op, ResponseKind::OK>> RunOperation(const ApiTransport& transport,
                                                               const FormatRegistry& formats,
                                                               const typename Op::Params* params,
                                                               const ApiAuthWriter* auth,
                                                               const std::vector<ClientOption>& options) {
  using OK = Response<Op, ResponseKind::OK>;
  using Default = Response<Op, ResponseKind::Default>;
  // Declared outside the if because params may point into it until the submission is over.
  std::optional<typename Op::Params> fresh;
  if (!params) params = &fresh.emplace(Op::NewParams());
  Reader<Op> reader{&formats};
  ApiOperation operation;
  operation.id = Op::Info().id;
  operation.method = Op::Info().method;
  operation.path_pattern = Op::Info().path_pattern;
  operation.produces = {"application/json"};
  operation.consumes = {"application/json"};
  operation.schemes = {"https"};
  // Captures the pointer, not the record, so the parameters must outlive the Submit call.
  operation.params = [params](OperationRequest& r, const FormatRegistry& f) { return params->WriteToRequest(r, f); };
  operation.reader = [reader](const OperationResponse& r, const ResponseConsumer& c) {
    return reader.ReadResponse(r, c);
  };
  // Both the pointer and the function behind it may be empty; Runtime::Submit then turns to its
  // default credentials.
  if (auth && *auth) operation.auth_writer = *auth;
  operation.context = params->Context;
  operation.http_client = params->HTTPClient;
  // Options run last and can replace anything set above, the reader included.
  for (const auto& option : options) option(operation);

  auto result = transport.Submit(operation);
  if (!result.ok()) return result.error();
  if (auto* ok = std::any_cast<std::shared_ptr<const OK>>(&*result)) {
    // Made by the reader and held nowhere else: the payload (a large reply
    // may hold thousands of records) moves out rather than being copied.
    if (ok->use_count() == 1) return std::move(const_cast<OK&>(**ok));
    return **ok;
  }
  // A 2xx other than 200, such as 204, arrives here as a result and is turned into an error that
  // keeps the response and its code.
  if (auto* def = std::any_cast<std::shared_ptr<const Default>>(&*result)) {
    support::Error response{std::shared_ptr<const support::ErrorNode>(*def)};
    return support::Error(std::make_shared<ApiStatusError>(kUnexpectedSuccess, response, (*def)->Code()));
  }
  return support::Error::New(std::string(Op::Info().id) + ": unexpected result type of the response reader");
}

}  // namespace platform_service::client
