// The REST client runtime of the platform API client: the request under
// construction, response consumers by media type, the operation description
// and the one HTTP transport that submits operations.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/http/http.h"
#include "lib/json/json.h"
#include "lib/records/record_types.h"
#include "lib/support/cancel.h"
#include "lib/support/error.h"

namespace platform_service::client {

// Named string formats; handed along to readers and writers, never consulted.
struct FormatRegistry {};
const FormatRegistry& DefaultFormats();

// Cancellation of one call: the exchange is not started once it has fired,
// and one under way ends.
using CallContext = support::CancelToken;

// The request as parameter and auth writers build it.
class OperationRequest {
 public:
  support::Error SetTimeout(std::chrono::nanoseconds timeout);
  support::Error SetPathParam(const std::string& name, std::string value);
  // Setting a name again replaces its values; an empty list gives no pair.
  support::Error SetQueryParam(const std::string& name, std::vector<std::string> values);
  // The value whose JSON text becomes the body.
  support::Error SetBody(json::Value body);
  // Cannot fail.
  void SetHeaderParam(const std::string& name, std::vector<std::string> values);

  std::chrono::nanoseconds timeout() const { return timeout_; }
  const std::map<std::string, std::string>& path_params() const { return path_; }
  const std::map<std::string, std::vector<std::string>>& query() const { return query_; }
  const std::optional<json::Value>& body() const { return body_; }
  // Headers in the order first set.
  const std::vector<std::pair<std::string, std::vector<std::string>>>& headers() const { return headers_; }
  bool HasHeader(std::string_view name) const;

 private:
  std::chrono::nanoseconds timeout_{0};
  std::map<std::string, std::string> path_;
  std::map<std::string, std::vector<std::string>> query_;  // byte order of keys
  std::optional<json::Value> body_;
  std::vector<std::pair<std::string, std::vector<std::string>>> headers_;
};

// The answer as a reader sees it.
class OperationResponse {
 public:
  explicit OperationResponse(const http::Response& response) : response_(response) {}
  int Code() const { return response_.status; }
  const std::string& Message() const { return response_.status_text; }
  std::string GetHeader(std::string_view name) const { return response_.Header(name); }
  const std::string& Body() const { return response_.body; }

 private:
  const http::Response& response_;
};

// What a consumer decodes into.
class DecodeTarget {
 public:
  virtual ~DecodeTarget() = default;
  // What a decoding may take of memory (0: any): past it the decoding
  // fails with a json::MemoryLimitError.
  size_t budget = 0;
  virtual support::Error SetJSON(const json::Value& value) = 0;
  // The same from a source over the body; records read it without a tree.
  virtual support::Error SetSource(json::Source& src) {
    // Decoding copies the tree: each copy gets half.
    size_t cost = 0;
    json::Value value = src.TakeWithin(budget / 2, &cost);
    if (budget && cost > budget / 2) return src.Finish(support::Error(std::make_shared<json::MemoryLimitError>(budget)));
    if (auto err = src.Finish({})) return err;
    return SetJSON(value);
  }
  // Raw text for the text-like media types; records cannot take it.
  virtual support::Error SetText(std::string_view text) = 0;
};

// The consumer's report of an empty stream; readers treat it as no failure.
class EndOfInputError : public support::ErrorNode {
 public:
  std::string Text() const override { return "EOF"; }
};
bool IsEndOfInput(const support::Error& err);

// Decodes one body into a target.
class ResponseConsumer {
 public:
  virtual ~ResponseConsumer() = default;
  virtual support::Error Consume(std::string_view body, DecodeTarget& target) const = 0;
};
// JSON: reads the first value of the body; numbers keep their digits.
const ResponseConsumer& JSONConsumer();
// YAML: the first document read into a JSON value, which the target takes
// as it takes a JSON body (a JSON text is a YAML document too).
const ResponseConsumer& YAMLConsumer();
// Text-like media types: the whole body as text.
const ResponseConsumer& TextConsumer();

// Writes credentials into a request; its error ends the call.
using ApiAuthWriter = std::function<support::Error(OperationRequest&, const FormatRegistry&)>;
using ParamsWriter = std::function<support::Error(OperationRequest&, const FormatRegistry&)>;
// The reader's result: the OK response, or a Default response of a 2xx status.
using ResponseReader =
    std::function<support::Expected<std::any>(const OperationResponse&, const ResponseConsumer&)>;

// The description of one call.
struct ApiOperation {
  std::string id;
  std::string method;
  std::string path_pattern;
  std::vector<std::string> produces;
  std::vector<std::string> consumes;
  std::vector<std::string> schemes;
  ParamsWriter params;
  ResponseReader reader;
  ApiAuthWriter auth_writer;  // empty: the transport's default
  std::optional<CallContext> context;
  std::optional<http::ClientOptions> http_client;
};

// Submits operations; may be used by several tasks at once.
class ApiTransport {
 public:
  virtual ~ApiTransport() = default;
  virtual support::Expected<std::any> Submit(const ApiOperation& operation) const = 0;
};

// "%s (status %d): %s": an unexpected response kept with its status.
class ApiStatusError : public support::ErrorNode {
 public:
  ApiStatusError(std::string operation_name, support::Error response, int code)
      : operation_name_(std::move(operation_name)), response_(std::move(response)), code_(code) {}
  std::string Text() const override;
  const std::string& OperationName() const { return operation_name_; }
  const support::Error& Response() const { return response_; }
  int Code() const { return code_; }
  bool IsSuccess() const { return code_ >= 200 && code_ < 300; }
  bool IsRedirect() const { return code_ >= 300 && code_ < 400; }
  bool IsClientError() const { return code_ >= 400 && code_ < 500; }
  bool IsServerError() const { return code_ >= 500 && code_ < 600; }
  bool IsCode(int code) const { return code_ == code; }

 private:
  std::string operation_name_;
  support::Error response_;
  int code_;
};

// Go's mime.ParseMediaType for the media type alone (lower-cased, without
// parameters); errors read "mime: no media type" and the like.
support::Expected<std::string> ParseMediaType(std::string_view content_type);

// The HTTP transport: host, base path and schemes of the API, one HTTP
// client setting, consumers by media type and a default auth writer.
class Runtime : public ApiTransport {
 public:
  Runtime(std::string host, std::string base_path, std::vector<std::string> schemes);

  // Every operation's HTTP settings, unless it brings its own; their
  // cancellation applies to operations without a context of their own.
  http::ClientOptions& client_options() { return client_; }
  void SetConsumer(const std::string& media_type, const ResponseConsumer* consumer);
  void SetDefaultAuthWriter(ApiAuthWriter writer) { default_auth_ = std::move(writer); }
  void SetDefaultMediaType(std::string media_type) { default_media_type_ = std::move(media_type); }
  // Writes each request and answer to standard error, the Authorization
  // value masked.
  void SetDebug(bool on) { debug_ = on; }
  bool Debug() const { return debug_; }
  const std::string& host() const { return host_; }
  const std::vector<std::string>& schemes() const { return schemes_; }

  support::Expected<std::any> Submit(const ApiOperation& operation) const override;

 private:
  std::string host_;
  std::string base_path_;
  std::vector<std::string> schemes_;
  http::ClientOptions client_;
  std::map<std::string, const ResponseConsumer*> consumers_;
  ApiAuthWriter default_auth_;
  std::string default_media_type_ = "application/json";
  bool debug_ = false;
};

// The URL path of an operation: the base path joined with the pattern and
// each placeholder filled with its value escaped as one path segment. A
// value of "." or ".." is refused, as it would move the request elsewhere.
support::Expected<std::string> BuildPath(std::string_view base_path, std::string_view pattern,
                                         const std::map<std::string, std::string>& params);

}  // namespace platform_service::client
