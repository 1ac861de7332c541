// The JORV REST client: its configuration, the operation table and the one
// generic path that turns an operation into one HTTP exchange.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/http/http.h"
#include "lib/mcp/mcp.h"
#include "lib/support/error.h"

namespace jorv_service::api {

// Base path of every operation (the API's one server entry).
inline constexpr std::string_view kBasePath = "/rest/v1.0";

using SendFn = std::function<support::Expected<http::Response>(const http::Request&, const http::ClientOptions&)>;

// Settings of one client, made for one tool call.
struct Configuration {
  // Replace the scheme and host (with port) of every request URL when set.
  std::string Host;
  std::string Scheme;
  // Added to every request, in key order, after User-Agent.
  std::map<std::string, std::string> DefaultHeader;
  // Sent as User-Agent when not empty.
  std::string UserAgent;
  std::string BasePath = std::string(kBasePath);
  // How this client's requests travel (time limit, TLS checks, proxy,
  // connection reuse, redirects).
  http::ClientOptions HTTPClient;
  // Sends one request; http::Do unless a test puts another in its place.
  SendFn Send;

  // Sets one default header; a later value for the same name replaces the
  // earlier one. Names are given in canonical form ("Accept").
  void AddDefaultHeader(const std::string& key, std::string value);
};

Configuration NewConfiguration();

enum class Operation {
#define JORV_OPERATION(Name, ...) Name,
#include "lib/services/jorv/api/operations.def"
};

struct OperationSpec {
  std::string_view name;   // "GetCatalogs"
  std::string_view key;    // "CatalogAPIService.GetCatalogs"
  std::string_view method;
  std::string_view path;   // under the base path, with {placeholders}
  std::vector<std::string> query;        // the query parameters it takes
  std::vector<std::string> path_params;  // placeholders, in path order
  bool request_required = false;
};

const OperationSpec& Spec(Operation op);

// The error of a reply whose status is 300 or above: its text is the status
// line alone ("404 Not Found"); the reply body travels with it.
class GenericOpenAPIError : public support::ErrorNode {
 public:
  GenericOpenAPIError(std::string text, std::string body) : text_(std::move(text)), body_(std::move(body)) {}
  std::string Text() const override { return text_; }
  const std::string& Body() const { return body_; }

 private:
  std::string text_;
  std::string body_;
};

// Query text: keys in byte order, the values of one key in the order given,
// keys and values query-escaped, then "%5B"/"%5D" turned back into brackets
// inside keys (values keep their escapes).
std::string EncodeQuery(const std::vector<std::pair<std::string, std::string>>& values);

class APIClient;

// One operation call being set up: path values given at creation, query
// parameters set one by one, then Execute.
class OperationRequest {
 public:
  // Sets a query parameter the operation declares; the call fails at
  // Execute for any other name (a programming fault, not user input).
  OperationRequest& Set(std::string_view name, std::string value);

  // Sends the request. A transport failure comes back unchanged; a status of
  // 300 or above as GenericOpenAPIError; otherwise the reply with its whole
  // body read.
  support::Expected<http::Response> Execute() const;

 private:
  friend class APIClient;
  OperationRequest(const APIClient* client, Operation op, std::vector<std::string> path_values,
                   mcp::RequestContext ctx);

  const APIClient* client_;
  Operation op_;
  std::vector<std::string> path_values_;
  mcp::RequestContext ctx_;
  std::vector<std::pair<std::string, std::string>> query_;
  std::string bad_param_;
};

class APIClient {
 public:
  explicit APIClient(Configuration cfg);
  const Configuration& GetConfig() const { return cfg_; }

  // `path_values` fill the operation's placeholders in order; `ctx` cancels
  // the call when its request is cancelled (the default context never is).
  OperationRequest NewRequest(Operation op, std::vector<std::string> path_values = {},
                              mcp::RequestContext ctx = {}) const;

 private:
  Configuration cfg_;
};

// Fills in the sender when the configuration has none.
APIClient NewAPIClient(Configuration cfg);

}  // namespace jorv_service::api
