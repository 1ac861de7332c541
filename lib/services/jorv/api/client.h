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
#include "lib/support/cancel.h"
#include "lib/services/jorv/api/context.h"
#include "lib/services/jorv/api/models.h"
#include "lib/services/jorv/api/servers.h"
#include "lib/services/jorv/api/utils.h"
#include "lib/services/jorv/api/value.h"
#include "lib/support/error.h"

namespace jorv_service::api {

// Base path of every operation (the API's one server entry).
inline constexpr std::string_view kBasePath = "/rest/v1.0";

// The server list of a new configuration: the base path alone.
ServerConfigurations DefaultServers();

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
  // Written nowhere: the client dumps no requests or replies.
  bool Debug = false;
  ServerConfigurations Servers = DefaultServers();
  // Server lists of single operations, by operation key.
  std::map<std::string, ServerConfigurations> OperationServers;
  // How this client's requests travel (time limit, TLS checks, proxy,
  // connection reuse, redirects).
  http::ClientOptions HTTPClient;
  // Sends one request; http::Do unless a test puts another in its place.
  SendFn Send;

  // Sets one default header; a later value for the same name replaces the
  // earlier one. Requests carry it under its canonical name ("accept" as
  // "Accept"), as a further value after any header parameter of that name.
  void AddDefaultHeader(const std::string& key, std::string value);

  // The base URL of the operation `endpoint` ("ProjectAPIService.GetProjects"):
  // its entry of OperationServers or else Servers, at the index and with the
  // variables the context carries (entry 0 and defaults without them).
  // Values of the wrong type fail: "Invalid type %T should be int",
  // "Invalid type %T should be map[string]int", "ctx value of
  // ContextServerVariables has invalid type %T should be map[string]string",
  // "ctx value of ContextOperationServerVariables has invalid type %T should
  // be map[string]map[string]string".
  support::Expected<std::string> ServerURLWithContext(const Context& ctx, std::string_view endpoint) const;
};

Configuration NewConfiguration();

enum class Operation {
#define JORV_OPERATION(Name, ...) Name,
#include "lib/services/jorv/api/operations.def"
};

struct QueryParamSpec {
  std::string name;        // "maxResults"
  std::string type;        // the Go-style type name of its values
  std::string collection;  // "multi" or empty
};

struct OperationSpec {
  std::string_view name;   // "GetCatalogs"
  std::string_view key;    // "CatalogAPIService.GetCatalogs"
  std::string_view method;
  std::string_view path;   // under the base path, with {placeholders}
  std::vector<QueryParamSpec> query;     // the query parameters it takes, in order
  std::vector<std::string> path_params;  // placeholders, in path order
  bool request_required = false;
};

const OperationSpec& Spec(Operation op);

// Whether operation `op` takes the query parameter `name` (for the typed
// setters, at compile time).
constexpr bool Declares(Operation op, std::string_view name) {
  constexpr std::string_view kQuery[] = {
#define JORV_OPERATION(Name, Key, Method, Path, Query, RequestRequired) Query,
#include "lib/services/jorv/api/operations.def"
  };
  std::string_view query = kQuery[static_cast<size_t>(op)];
  while (!query.empty()) {
    size_t blank = query.find(' ');
    if (query.substr(0, blank) == name) return true;
    query = blank == std::string_view::npos ? std::string_view() : query.substr(blank + 1);
  }
  return false;
}

// The error of a reply whose status is 300 or above (its text is the status
// line alone, "404 Not Found"; the reply body travels with it) and of a base
// URL that cannot be resolved.
class GenericOpenAPIError : public support::ErrorNode {
 public:
  GenericOpenAPIError(std::string text, std::string body) : text_(std::move(text)), body_(std::move(body)) {}
  std::string Text() const override { return text_; }
  const std::string& Body() const { return body_; }
  // Never set by this client.
  const Value& Model() const { return model_; }

 private:
  std::string text_;
  std::string body_;
  Value model_;
};

// Query text: keys in byte order, the values of one key in the order given,
// keys and values query-escaped, then "%5B"/"%5D" turned back into brackets
// inside keys (values keep their escapes).
std::string EncodeQuery(const QueryValues& values);
std::string EncodeQuery(const std::vector<std::pair<std::string, std::string>>& values);

// A file of a multipart form.
struct FormFile {
  std::string fileBytes;
  std::string fileName;
  std::string formFileName;
};

// A request ready to be sent, with the context whose cancellation ends its
// exchange.
struct PreparedRequest {
  http::Request request;
  Context ctx;
};

class APIClient;

// One operation call being set up: path values given at creation, query
// parameters set one by one, then Execute.
class OperationRequest {
 public:
  // Sets a query parameter the operation declares, replacing an earlier
  // value; the call fails at Execute for any other name or a value of
  // another type (a programming fault, not user input).
  template <class T>
  OperationRequest& Set(std::string_view name, const T& value) {
    return SetValue(name, ValueOf(value));
  }
  OperationRequest& SetValue(std::string_view name, Value value);

  // Sends the request. A base URL that cannot be resolved fails as
  // GenericOpenAPIError before anything else is checked; a transport
  // failure comes back unchanged; a status of 300 or above as
  // GenericOpenAPIError; otherwise the reply with its whole body read.
  support::Expected<http::Response> Execute() const;

 protected:
  friend class APIClient;
  OperationRequest(const APIClient* client, Operation op, std::vector<std::string> path_values, Context ctx);

 private:
  const APIClient* client_;
  Operation op_;
  std::vector<std::string> path_values_;
  Context ctx_;
  std::vector<std::pair<std::string, Value>> query_;
  std::string bad_param_;
};

// The request of one operation with a typed setter per query parameter it
// declares: ApiGetReleasesRequest::ProjectName(std::string), ::Filter(...).
template <Operation Op>
class TypedRequest : public OperationRequest {
 public:
#define JORV_QUERY_PARAM(Setter, Name, Type, Collection) \
  TypedRequest& Setter(Type value)                       \
    requires(Declares(Op, Name))                         \
  {                                                      \
    SetValue(Name, ValueOf(value));                      \
    return *this;                                        \
  }
#include "lib/services/jorv/api/query.def"

 private:
  friend class APIClient;
  using OperationRequest::OperationRequest;
};

#define JORV_OPERATION(Name, ...) using Api##Name##Request = TypedRequest<Operation::Name>;
#include "lib/services/jorv/api/operations.def"

enum class Service {
#define JORV_SERVICE(Handle) Handle,
#include "lib/services/jorv/api/services.def"
};

// Whether the operation of key `key` belongs to service `s`.
constexpr bool Serves(Service s, std::string_view key) {
  constexpr std::string_view kNames[] = {
#define JORV_SERVICE(Handle) #Handle "Service",
#include "lib/services/jorv/api/services.def"
  };
  return key.substr(0, key.find('.')) == kNames[static_cast<size_t>(s)];
}

template <Operation Op>
TypedRequest<Op> newOperationRequest(const APIClient* client, Context ctx, std::vector<std::string> path_values);

// A service handle: the builders of its operations, on its client.
template <Service S>
class APIService {
 public:
  explicit APIService(const APIClient* client) : client(client) {}
#define JORV_OPERATION(Name, Key, ...)                                     \
  template <class... Path>                                                 \
  Api##Name##Request Name(Context ctx, const Path&... path) const          \
    requires(Serves(S, Key))                                               \
  {                                                                        \
    return newOperationRequest<Operation::Name>(client, std::move(ctx), {std::string(path)...}); \
  }
#include "lib/services/jorv/api/operations.def"

  const APIClient* client;
};

#define JORV_SERVICE(Handle) using Handle##Service = APIService<Service::Handle>;
#include "lib/services/jorv/api/services.def"

class APIClient {
 public:
  explicit APIClient(Configuration cfg);
  // A copy's handles serve the copy.
  APIClient(const APIClient& other) : APIClient(other.cfg_) {}
  APIClient& operator=(const APIClient& other) {
    cfg_ = other.cfg_;
    return *this;
  }
  const Configuration& GetConfig() const { return cfg_; }

  // client.ReleaseAPI.GetReleases(ctx), client.ProcedureStepAPI.GetSteps(ctx, project, procedure).
#define JORV_SERVICE(Handle) Handle##Service Handle{this};
#include "lib/services/jorv/api/services.def"

  // `path_values` fill the operation's placeholders in order; `ctx` cancels
  // the call when its request is cancelled (the default context never is)
  // and may carry server-selection values.
  OperationRequest NewRequest(Operation op, std::vector<std::string> path_values = {}, Context ctx = {}) const;
  template <Operation Op>
  TypedRequest<Op> NewRequest(Context ctx = {}, std::vector<std::string> path_values = {}) const {
    return TypedRequest<Op>(this, Op, std::move(path_values), std::move(ctx));
  }
  // The request for `path` (the base URL and the operation's path): a body,
  // or a URL-encoded or multipart form, the query added to what the path
  // carries, keys sorted; header parameters, then User-Agent, then the
  // default headers. Fails with "Cannot specify postBody and multipart form
  // at the same time.", "Cannot specify postBody and x-www-form-urlencoded
  // form at the same time.", a body, file or URL failure.
  support::Expected<PreparedRequest> prepareRequest(const Context& ctx, const std::string& path,
                                                    const std::string& method, const Value& body,
                                                    HeaderParams headerParams, const QueryValues& queryParams,
                                                    const QueryValues& formParams,
                                                    const std::vector<FormFile>& formFiles) const;
  // Sends the request with the configured client; any reply is a success
  // here. A cancelled context fails before anything is sent.
  support::Expected<http::Response> callAPI(const PreparedRequest& request) const;

 private:
  Configuration cfg_;
};

template <Operation Op>
TypedRequest<Op> newOperationRequest(const APIClient* client, Context ctx, std::vector<std::string> path_values) {
  return client->NewRequest<Op>(std::move(ctx), std::move(path_values));
}

// Fills in the sender when the configuration has none.
APIClient NewAPIClient(Configuration cfg);

}  // namespace jorv_service::api
