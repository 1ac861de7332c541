// The JORV operation table and the generic request path (URL, query,
// headers, send, status check).
#include "lib/services/jorv/api/client.h"

#include <algorithm>
#include <map>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "lib/support/path_template.h"
#include "lib/support/text.h"

namespace jorv_service::api {

namespace {

std::vector<std::string> splitWords(std::string_view s) {
  std::vector<std::string> out;
  for (auto& w : support::Split(s, " ")) {
    if (!w.empty()) out.push_back(std::move(w));
  }
  return out;
}

std::vector<std::string> placeholders(std::string_view path) {
  std::vector<std::string> out;
  for (size_t i = path.find('{'); i != std::string_view::npos; i = path.find('{', i + 1)) {
    size_t end = path.find('}', i);
    out.emplace_back(path.substr(i + 1, end - i - 1));
  }
  return out;
}

const std::vector<QueryParamSpec>& queryParams() {
  static const std::vector<QueryParamSpec> table = {
#define JORV_QUERY_PARAM(Setter, Key, Type, Collection) {Key, GoType<Type>::Name(), Collection},
#include "lib/services/jorv/api/query.def"
  };
  return table;
}

OperationSpec makeSpec(std::string_view name, std::string_view key, std::string_view method,
                       std::string_view path, std::string_view query, bool request_required) {
  std::vector<QueryParamSpec> params;
  for (const auto& word : splitWords(query)) {
    auto it = std::find_if(queryParams().begin(), queryParams().end(),
                           [&](const QueryParamSpec& p) { return p.name == word; });
    if (it == queryParams().end()) std::abort();  // an operations.def parameter without a query.def line
    params.push_back(*it);
  }
  return OperationSpec{name, key, method, path, std::move(params), placeholders(path), request_required};
}

const std::vector<OperationSpec>& specs() {
  static const std::vector<OperationSpec> table = {
#define JORV_OPERATION(Name, Key, Method, Path, Query, RequestRequired) \
  makeSpec(#Name, Key, Method, Path, Query, RequestRequired),
#include "lib/services/jorv/api/operations.def"
  };
  return table;
}

// An HTTP method is a token.
bool validMethod(std::string_view method) {
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return !method.empty() && std::all_of(method.begin(), method.end(), [](unsigned char c) {
    return std::isalnum(c) || kSpecials.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

}  // namespace

const OperationSpec& Spec(Operation op) { return specs()[static_cast<size_t>(op)]; }

void Configuration::AddDefaultHeader(const std::string& key, std::string value) {
  DefaultHeader[key] = std::move(value);
}

ServerConfigurations DefaultServers() {
  return {ServerConfiguration{std::string(kBasePath), "No description provided", {}}};
}

Configuration NewConfiguration() {
  Configuration cfg;
  cfg.Send = http::Do;
  return cfg;
}

std::string EncodeQuery(const std::vector<std::pair<std::string, std::string>>& values) {
  QueryValues byKey;
  for (const auto& [k, v] : values) byKey[k].push_back(v);
  return EncodeQuery(byKey);
}

std::string EncodeQuery(const QueryValues& values) {
  std::string encoded = support::EncodeQueryValues(values);
  if (encoded.empty()) return encoded;
  // Brackets come back in the key of each piece (filter[operand1]); values
  // keep their escapes.
  std::string out;
  for (const auto& piece : support::Split(encoded, "&")) {
    size_t eq = piece.find('=');
    std::string key = piece.substr(0, eq);
    key = support::ReplaceAll(key, "%5B", "[");
    key = support::ReplaceAll(key, "%5D", "]");
    if (!out.empty()) out += '&';
    out += key + piece.substr(eq);
  }
  return out;
}

OperationRequest::OperationRequest(const APIClient* client, Operation op, std::vector<std::string> path_values,
                                   Context ctx)
    : client_(client), op_(op), path_values_(std::move(path_values)), ctx_(std::move(ctx)) {}

OperationRequest& OperationRequest::SetValue(std::string_view name, Value value) {
  const OperationSpec& spec = Spec(op_);
  auto param = std::find_if(spec.query.begin(), spec.query.end(),
                            [&](const QueryParamSpec& p) { return p.name == name; });
  if (param == spec.query.end() || value.type() != param->type) {
    if (bad_param_.empty()) {
      bad_param_ = param == spec.query.end()
                       ? "unknown query parameter " + std::string(name) + " of " + std::string(spec.key)
                       : "query parameter " + std::string(name) + " of " + std::string(spec.key) + " takes " +
                             param->type + ", not " + value.type();
    }
    return *this;
  }
  auto set = std::find_if(query_.begin(), query_.end(), [&](const auto& kv) { return kv.first == name; });
  if (set != query_.end()) {
    set->second = std::move(value);
  } else {
    query_.emplace_back(std::string(name), std::move(value));
  }
  return *this;
}

support::Expected<http::Response> OperationRequest::Execute() const {
  const OperationSpec& spec = Spec(op_);
  const Configuration& cfg = client_->GetConfig();
  auto base = cfg.ServerURLWithContext(ctx_, spec.key);
  if (!base) return support::Error(std::make_shared<GenericOpenAPIError>(base.error().Text(), ""));
  if (!bad_param_.empty()) return support::Error::New(bad_param_);
  if (path_values_.size() != spec.path_params.size()) {
    return support::Error::New(std::string(spec.key) + " takes " + std::to_string(spec.path_params.size()) +
                               " path parameters, got " + std::to_string(path_values_.size()));
  }

  std::map<std::string, std::string> pathValues;
  for (size_t i = 0; i < spec.path_params.size(); ++i) pathValues[spec.path_params[i]] = path_values_[i];
  auto filled = support::FillPathTemplate(base.value() + std::string(spec.path), pathValues,
                                          support::PathValues::EscapeEach);
  if (!filled) return filled.error();
  const std::string& path = *filled;

  HeaderParams headers;
  QueryValues query;
  QueryValues form;
  auto valueOf = [this](std::string_view name) -> const Value* {
    for (const auto& [k, v] : query_) {
      if (k == name) return &v;
    }
    return nullptr;
  };
  if (spec.request_required && !valueOf("request")) {
    return support::Error::New("request is required and must be specified");
  }
  for (const QueryParamSpec& param : spec.query) {
    const Value* value = valueOf(param.name);
    if (!value) continue;
    if (param.collection != "multi") {
      parameterAddToHeaderOrQuery(query, param.name, *value, "", "");
    } else if (value->kind() == Value::Kind::List) {
      for (const Value& elem : value->elems()) parameterAddToHeaderOrQuery(query, param.name, elem, "form", "multi");
    } else {
      parameterAddToHeaderOrQuery(query, param.name, *value, "form", "multi");
    }
  }
  // No operation declares a request or reply media type, so neither adds a header.
  if (auto type = selectHeaderContentType({}); !type.empty()) headers["Content-Type"] = type;
  if (auto type = selectHeaderAccept({}); !type.empty()) headers["Accept"] = type;

  auto request =
      client_->prepareRequest(ctx_, path, std::string(spec.method), Value(), std::move(headers), query, form, {});
  if (!request) return request.error();
  auto reply = client_->callAPI(request.value());
  if (!reply) return reply.error();
  if (reply->status >= 300) {
    return support::Error(std::make_shared<GenericOpenAPIError>(reply->status_text, reply->body));
  }
  return reply;
}

support::Expected<PreparedRequest> APIClient::prepareRequest(const Context& ctx, const std::string& path,
                                                             const std::string& method, const Value& body,
                                                             HeaderParams headerParams, const QueryValues& queryParams,
                                                             const QueryValues& formParams,
                                                             const std::vector<FormFile>& formFiles) const {
  auto header = [&headerParams](const char* name) {
    auto it = headerParams.find(name);
    return it == headerParams.end() ? std::string() : it->second;
  };
  std::optional<std::string> payload;
  if (body.kind() != Value::Kind::Nil) {
    std::string contentType = header("Content-Type");
    if (contentType.empty()) headerParams["Content-Type"] = contentType = detectContentType(body);
    auto bytes = setBody(body, contentType);
    if (!bytes) return bytes.error();
    payload = std::move(bytes.value());
  }

  if ((support::HasPrefix(header("Content-Type"), "multipart/form-data") && !formParams.empty()) ||
      !formFiles.empty()) {
    if (payload) return support::Error::New("Cannot specify postBody and multipart form at the same time.");
    MultipartWriter writer;
    for (const auto& [name, values] : formParams) {
      for (const auto& value : values) {
        if (support::HasPrefix(name, "@")) {
          if (auto err = addFile(writer, name.substr(1), value)) return err;
        } else {
          writer.WriteField(name, value);
        }
      }
    }
    for (const FormFile& file : formFiles) {
      if (file.fileBytes.empty() || file.fileName.empty()) continue;
      writer.CreateFormFile(file.formFileName, support::PathBase(file.fileName));
      writer.Write(file.fileBytes);
    }
    headerParams["Content-Type"] = writer.FormDataContentType();
    payload = writer.Close();
    headerParams["Content-Length"] = std::to_string(payload->size());
  }

  if (support::HasPrefix(header("Content-Type"), "application/x-www-form-urlencoded") && !formParams.empty()) {
    if (payload) return support::Error::New("Cannot specify postBody and x-www-form-urlencoded form at the same time.");
    payload = support::EncodeQueryValues(formParams);
    headerParams["Content-Length"] = std::to_string(payload->size());
  }

  auto url = support::ParseURL(path);
  if (!url) return url.error();
  if (!cfg_.Host.empty()) url->host = cfg_.Host;
  if (!cfg_.Scheme.empty()) url->scheme = cfg_.Scheme;
  QueryValues query = support::ParseQuery(url->raw_query);
  for (const auto& [key, values] : queryParams) {
    auto& all = query[key];
    all.insert(all.end(), values.begin(), values.end());
  }
  url->raw_query = EncodeQuery(query);

  PreparedRequest out;
  out.ctx = ctx;
  http::Request& req = out.request;
  req.method = method.empty() ? "GET" : method;
  if (!validMethod(req.method)) return support::Error::New("net/http: invalid method " + support::Quote(req.method));
  req.url = url->String();
  // Go sends "Content-Length: 0" on a PUT or POST without a body.
  req.has_body = payload.has_value() || req.method == "PUT" || req.method == "POST" || req.method == "PATCH";
  if (payload) req.body = std::move(*payload);

  // The request's header map: the header parameters as given, then
  // User-Agent, then the default headers under their canonical names, each
  // a further value of its header.
  std::map<std::string, std::vector<std::string>> headers;
  for (const auto& [name, value] : headerParams) headers[name] = {value};
  headers["User-Agent"].push_back(cfg_.UserAgent);
  for (const auto& [name, value] : cfg_.DefaultHeader) headers[support::CanonicalHeaderKey(name)].push_back(value);
  // Written as Go's client writes them: User-Agent first (its first value,
  // none when empty), then the others by name; the length of the body and
  // the host are the transport's own.
  if (const auto& agent = headers["User-Agent"]; !agent.front().empty()) req.headers.emplace_back("User-Agent", agent.front());
  for (const auto& [name, values] : headers) {
    if (name == "User-Agent" || name == "Host" || name == "Content-Length" || name == "Transfer-Encoding" ||
        name == "Trailer")
      continue;
    for (const auto& value : values) req.headers.emplace_back(name, value);
  }
  return out;
}

support::Expected<http::Response> APIClient::callAPI(const PreparedRequest& prepared) const {
  const http::Request& req = prepared.request;
  if (prepared.ctx.Cancelled()) return http::URLError(req.method, req.url, cfg_.HTTPClient, "context canceled");
  SendFn send = cfg_.Send ? cfg_.Send : SendFn(http::Do);
  http::ClientOptions options = cfg_.HTTPClient;
  // A call's own context ends its request when the call is cancelled.
  options.cancel = prepared.ctx.Call();
  return send(req, options);
}

APIClient::APIClient(Configuration cfg) : cfg_(std::move(cfg)) {}

OperationRequest APIClient::NewRequest(Operation op, std::vector<std::string> path_values, Context ctx) const {
  return OperationRequest(this, op, std::move(path_values), std::move(ctx));
}

APIClient NewAPIClient(Configuration cfg) {
  if (!cfg.Send) cfg.Send = http::Do;
  return APIClient(std::move(cfg));
}

}  // namespace jorv_service::api
