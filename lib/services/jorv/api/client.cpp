// The JORV operation table and the generic request path (URL, query,
// headers, send, status check).
#include "lib/services/jorv/api/client.h"

#include <algorithm>
#include <map>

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

OperationSpec makeSpec(std::string_view name, std::string_view key, std::string_view method,
                       std::string_view path, std::string_view query, bool request_required) {
  return OperationSpec{name, key, method, path, splitWords(query), placeholders(path), request_required};
}

const std::vector<OperationSpec>& specs() {
  static const std::vector<OperationSpec> table = {
#define JORV_OPERATION(Name, Key, Method, Path, Query, RequestRequired) \
  makeSpec(#Name, Key, Method, Path, Query, RequestRequired),
#include "lib/services/jorv/api/operations.def"
  };
  return table;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size())) {
    s.replace(i, from.size(), to);
  }
}

// Go's url.Error operation name: "Get", "Put".
std::string methodOp(std::string_view method) {
  std::string op = support::ToLower(method);
  if (!op.empty()) op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return op;
}

}  // namespace

const OperationSpec& Spec(Operation op) { return specs()[static_cast<size_t>(op)]; }

void Configuration::AddDefaultHeader(const std::string& key, std::string value) {
  DefaultHeader[key] = std::move(value);
}

Configuration NewConfiguration() {
  Configuration cfg;
  cfg.Send = http::Do;
  return cfg;
}

std::string EncodeQuery(const std::vector<std::pair<std::string, std::string>>& values) {
  std::map<std::string, std::vector<std::string>> byKey;
  for (const auto& [k, v] : values) byKey[k].push_back(v);
  std::string encoded = support::EncodeQueryValues(byKey);
  if (encoded.empty()) return encoded;
  // Brackets come back in the key of each piece (filter[operand1]); values
  // keep their escapes.
  std::string out;
  for (const auto& piece : support::Split(encoded, "&")) {
    size_t eq = piece.find('=');
    std::string key = piece.substr(0, eq);
    replaceAll(key, "%5B", "[");
    replaceAll(key, "%5D", "]");
    if (!out.empty()) out += '&';
    out += key + piece.substr(eq);
  }
  return out;
}

OperationRequest::OperationRequest(const APIClient* client, Operation op, std::vector<std::string> path_values,
                                   mcp::RequestContext ctx)
    : client_(client), op_(op), path_values_(std::move(path_values)), ctx_(std::move(ctx)) {}

OperationRequest& OperationRequest::Set(std::string_view name, std::string value) {
  const auto& declared = Spec(op_).query;
  if (std::find(declared.begin(), declared.end(), name) == declared.end()) {
    if (bad_param_.empty()) bad_param_ = std::string(name);
    return *this;
  }
  query_.emplace_back(std::string(name), std::move(value));
  return *this;
}

support::Expected<http::Response> OperationRequest::Execute() const {
  const OperationSpec& spec = Spec(op_);
  const Configuration& cfg = client_->GetConfig();
  if (!bad_param_.empty()) {
    return support::Error::New("unknown query parameter " + bad_param_ + " of " + std::string(spec.key));
  }
  if (path_values_.size() != spec.path_params.size()) {
    return support::Error::New(std::string(spec.key) + " takes " + std::to_string(spec.path_params.size()) +
                               " path parameters, got " + std::to_string(path_values_.size()));
  }

  std::map<std::string, std::string> pathValues;
  for (size_t i = 0; i < spec.path_params.size(); ++i) pathValues[spec.path_params[i]] = path_values_[i];
  auto filled = support::FillPathTemplate(cfg.BasePath + std::string(spec.path), pathValues,
                                          support::PathValues::EscapeEach);
  if (!filled) return filled.error();
  const std::string& path = *filled;

  if (spec.request_required &&
      std::none_of(query_.begin(), query_.end(), [](const auto& kv) { return kv.first == "request"; })) {
    return support::Error::New("request is required and must be specified");
  }

  http::Request req;
  req.method = std::string(spec.method);
  if (!cfg.Scheme.empty()) req.url = cfg.Scheme + ":";
  if (!cfg.Host.empty()) req.url += "//" + cfg.Host;
  req.url += path;
  std::string query = EncodeQuery(query_);
  if (!query.empty()) req.url += "?" + query;
  // Go sends "Content-Length: 0" on a PUT or POST without a body.
  req.has_body = req.method == "PUT" || req.method == "POST";
  if (!cfg.UserAgent.empty()) req.headers.emplace_back("User-Agent", cfg.UserAgent);
  for (const auto& [k, v] : cfg.DefaultHeader) req.headers.emplace_back(k, v);

  if (ctx_.Cancelled()) {
    return support::Error::New(methodOp(req.method) + " " + support::Quote(support::RedactURLPasswords(req.url)) +
                               ": context canceled");
  }
  SendFn send = cfg.Send ? cfg.Send : SendFn(http::Do);
  http::ClientOptions options = cfg.HTTPClient;
  // A call's own context ends its request when the call is cancelled.
  options.cancelled = [ctx = ctx_] { return ctx.Cancelled(); };
  auto reply = send(req, options);
  if (!reply) return reply.error();
  if (reply->status >= 300) {
    return support::Error(std::make_shared<GenericOpenAPIError>(reply->status_text, reply->body));
  }
  return reply;
}

APIClient::APIClient(Configuration cfg) : cfg_(std::move(cfg)) {}

OperationRequest APIClient::NewRequest(Operation op, std::vector<std::string> path_values,
                                       mcp::RequestContext ctx) const {
  return OperationRequest(this, op, std::move(path_values), std::move(ctx));
}

APIClient NewAPIClient(Configuration cfg) {
  if (!cfg.Send) cfg.Send = http::Do;
  return APIClient(std::move(cfg));
}

}  // namespace jorv_service::api
