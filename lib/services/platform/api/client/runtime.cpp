// The REST client runtime: request building, URL forming, the exchange over
// the shared HTTP layer and the choice of the response consumer.
#include "lib/services/platform/api/client/runtime.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "lib/json/yaml.h"
#include "lib/support/path_template.h"
#include "lib/support/text.h"

namespace platform_service::client {

// Carries out one API call over HTTP, from collected parameters to the decoded reply. Submit lets
// the operation write its parameters into an OperationRequest, forms the path, adds body and
// credentials, sends the request, then picks a consumer by the reply's media type and hands both
// to the operation's reader. The order matters: parameters come before the path that uses them,
// and credentials before the headers are copied out. The format registry and the consumers are
// function-local statics, so references to them stay valid between calls.
const FormatRegistry& DefaultFormats() {
  static const FormatRegistry formats;
  return formats;
}

// OperationRequest -------------------------------------------------------------

support::Error OperationRequest::SetTimeout(std::chrono::nanoseconds timeout) {
  // Only recorded here; Submit applies it when it is above zero and shorter than the client's own
  // limit.
  timeout_ = timeout;
  return {};
}

support::Error OperationRequest::SetPathParam(const std::string& name, std::string value) {
  path_[name] = std::move(value);
  return {};
}

support::Error OperationRequest::SetQueryParam(const std::string& name, std::vector<std::string> values) {
  // Replaces earlier values of the name instead of adding to them, so a list has to be passed
  // whole.
  query_[name] = std::move(values);
  return {};
}

support::Error OperationRequest::SetBody(json::Value body) {
  body_ = std::move(body);
  return {};
}

void OperationRequest::SetHeaderParam(const std::string& name, std::vector<std::string> values) {
  // Names match without regard to case: writing "accept" replaces the values of an existing
  // "Accept", which keeps its place and spelling.
  for (auto& h : headers_) {
    if (support::EqualFold(h.first, name)) {
      h.second = std::move(values);
      return;
    }
  }
  headers_.emplace_back(name, std::move(values));
}

bool OperationRequest::HasHeader(std::string_view name) const {
  for (const auto& h : headers_) {
    // A header with an empty value list does not count, because Submit would send no line for it.
    if (support::EqualFold(h.first, name) && !h.second.empty()) return true;
  }
  return false;
}

// Consumers --------------------------------------------------------------------

bool IsEndOfInput(const support::Error& err) { return err.As<EndOfInputError>() != nullptr; }

namespace {

// A type of its own lets IsEndOfInput tell an empty body from a decoding failure without comparing
// texts.
support::Error endOfInput() { return support::Error(std::make_shared<EndOfInputError>()); }

bool onlySpace(std::string_view s) {
  // Also true for an empty string, so the callers need no separate check for it.
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// What a body read into records may take: four times its size and 32 MiB.
// Real replies take well under twice their size; a list of thousands of
// tiny or empty items, each a whole record, would take hundreds of times
// its size, and is refused before it exhausts the machine.
size_t readBudget(std::string_view body) { return 4 * body.size() + (size_t{32} << 20); }

// A body past its budget, named with its size.
support::Error tooLarge(std::string_view body, const support::Error& err) {
  return json::TooLarge("response body", body.size(), err);
}

class JSONConsumerImpl : public ResponseConsumer {
 public:
  support::Error Consume(std::string_view body, DecodeTarget& target) const override {
    if (onlySpace(body)) return endOfInput();
    auto src = json::SourceOfText(body, {}, /*first_only=*/true);
    // Must be set before SetSource, which passes it on to the payload's decoder. A body of 1 MiB
    // gets 4 + 32 = 36 MiB.
    target.budget = readBudget(body);
    auto err = target.SetSource(*src);
    // A value cut off by the end of the body.
    if (err && err.Text() == "unexpected end of JSON input") return support::Error::New("unexpected EOF");
    return tooLarge(body, err);
  }
};

class YAMLConsumerImpl : public ResponseConsumer {
 public:
  support::Error Consume(std::string_view body, DecodeTarget& target) const override {
    if (onlySpace(body)) return endOfInput();
    // Read as the workflow readers read YAML: the node limit bounds only what
    // aliases add, so a large reply without aliases is read whole.
    // The reader's events (a few hundred bytes a node) and the text's tree
    // get three times the body and 48 MiB, the records read from the tree
    // twice the body and 16 MiB: together they stay within the bound of a
    // JSON body's reading.
    auto value = json::ParseYAML(body, {.max_memory = json::YAMLMemoryLimit(body.size())});
    if (!value.ok()) return tooLarge(body, value.error());
    // Set before SetJSON, which reads it: a body of 1 MiB leaves 2 + 16 = 18 MiB for the records.
    target.budget = 2 * body.size() + (size_t{16} << 20);
    return tooLarge(body, target.SetJSON(*value));
  }
};

class TextConsumerImpl : public ResponseConsumer {
 public:
  support::Error Consume(std::string_view body, DecodeTarget& target) const override {
    // Unlike the JSON and YAML consumers, this one takes white space as content; only a body of
    // zero bytes counts as empty.
    if (body.empty()) return endOfInput();
    return target.SetText(body);
  }
};

}  // namespace

const ResponseConsumer& JSONConsumer() {
  static const JSONConsumerImpl consumer;
  return consumer;
}

const ResponseConsumer& YAMLConsumer() {
  static const YAMLConsumerImpl consumer;
  return consumer;
}

const ResponseConsumer& TextConsumer() {
  static const TextConsumerImpl consumer;
  return consumer;
}

// ApiStatusError ---------------------------------------------------------------

std::string ApiStatusError::Text() const {
  // For code 204 this reads "name (status 204): 'text'", or ends in an unquoted null when there is
  // no response.
  std::string out = operation_name_ + " (status " + std::to_string(code_) + "): ";
  if (response_) return out + "'" + response_.Text() + "'";
  return out + "null";
}

// Media types ------------------------------------------------------------------

namespace {

bool isTokenChar(unsigned char c) {
  // Refuses control characters, space, DEL and non-ASCII bytes. The unsigned parameter matters: as
  // a signed char, a byte above 0x7f would be negative.
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) == std::string_view::npos;
}

// The separators that a token may not hold; inside a quoted string, only these can be escaped with
// a backslash.
bool isTSpecial(unsigned char c) { return std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) != std::string_view::npos; }

// Returns the leading token, empty if there is none, and leaves the remainder in rest. Both are
// views into v's text, which must outlive them; v is a copy of the view, so rest may be the
// variable it came from.
std::string_view consumeToken(std::string_view v, std::string_view* rest) {
  size_t i = 0;
  while (i < v.size() && isTokenChar(static_cast<unsigned char>(v[i]))) ++i;
  *rest = v.substr(i);
  return v.substr(0, i);
}

std::string_view trimLeftSpace(std::string_view v) {
  size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == '\n' || v[i] == '\r' || v[i] == '\v' ||
                          v[i] == '\f'))
    ++i;
  return v.substr(i);
}

// A token, or a quoted string with backslash escapes. Empty when neither.
std::string consumeValue(std::string_view v, std::string_view* rest) {
  if (v.empty()) {
    *rest = v;
    return {};
  }
  if (v[0] != '"') return std::string(consumeToken(v, rest));
  std::string out;
  for (size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') {
      *rest = v.substr(i + 1);
      return out;
    }
    // A backslash before any other character is kept as text: "a\"b" gives a"b, while "C:\dev"
    // keeps its backslash.
    if (c == '\\' && i + 1 < v.size() && isTSpecial(static_cast<unsigned char>(v[i + 1]))) {
      out += v[++i];
      continue;
    }
    // A line break or a missing closing quote ends the scan; rest is then set back to the whole
    // input, which marks the failure.
    if (c == '\r' || c == '\n') break;
    out += c;
  }
  *rest = v;
  return {};
}

// One "; key=value"; an empty key when there is none.
bool consumeParam(std::string_view v, std::string* key, std::string* value, std::string_view* rest) {
  std::string_view r = trimLeftSpace(v);
  // The outputs are written only after the whole parameter has been read, so a false return leaves
  // them untouched.
  if (r.empty() || r[0] != ';') return false;
  r = trimLeftSpace(r.substr(1));
  std::string_view after;
  std::string_view k = consumeToken(r, &after);
  if (k.empty()) return false;
  r = trimLeftSpace(after);
  if (r.empty() || r[0] != '=') return false;
  r = trimLeftSpace(r.substr(1));
  std::string_view after_value;
  std::string val = consumeValue(r, &after_value);
  // An empty value alone is no failure. With a="" the scan moves past the quotes and the parameter
  // is accepted; with a= nothing is consumed and it is refused.
  if (val.empty() && after_value == r) return false;
  *key = support::ToLower(k);
  *value = std::move(val);
  *rest = after_value;
  return true;
}

}  // namespace

support::Expected<std::string> ParseMediaType(std::string_view content_type) {
  size_t semi = content_type.find(';');
  std::string_view base = content_type.substr(0, semi);
  // "Application/JSON ; charset=utf-8" gives "application/json". The views type and rest point
  // into this string, so it must not change while they are in use.
  std::string media_type = support::TrimSpace(support::ToLower(base));
  std::string_view rest;
  std::string_view type = consumeToken(media_type, &rest);
  if (type.empty()) return support::Error::New("mime: no media type");
  // A type without a subtype, such as "text", is accepted; after a slash the subtype is required.
  if (!rest.empty()) {
    if (rest[0] != '/') return support::Error::New("mime: expected slash after first token");
    std::string_view sub = consumeToken(rest.substr(1), &rest);
    if (sub.empty()) return support::Error::New("mime: expected token after slash");
    if (!rest.empty()) return support::Error::New("mime: unexpected content after media subtype");
  }
  // Keeps the semicolon, since consumeParam expects each parameter to begin with one.
  std::string_view params = semi == std::string_view::npos ? std::string_view() : content_type.substr(semi);
  std::vector<std::string> seen;
  // The parameters are checked but not returned; a malformed one still fails the whole media type.
  while (!params.empty()) {
    params = trimLeftSpace(params);
    if (params.empty()) break;
    std::string key, value;
    std::string_view after;
    if (!consumeParam(params, &key, &value, &after)) {
      if (support::TrimSpace(params) == ";") break;  // a trailing semicolon is allowed
      return support::Error::New("mime: invalid media parameter");
    }
    // Keys are already in lower case, so "Charset" and "charset" count as the same name.
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
      return support::Error::New("mime: duplicate parameter name");
    }
    seen.push_back(key);
    params = after;
  }
  return media_type;
}

// URL --------------------------------------------------------------------------

support::Expected<std::string> BuildPath(std::string_view base_path, std::string_view pattern,
                                         const std::map<std::string, std::string>& params) {
  // Join and clean the pattern before filling it, so that an empty value
  // stays an empty segment.
  std::string joined(base_path);
  // Base "/api/" and pattern "/v1/x" join to "/api//v1/x", which the loop below reduces to
  // "/api/v1/x".
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += pattern;
  std::string cleaned;
  for (char c : joined) {
    if (c == '/' && !cleaned.empty() && cleaned.back() == '/') continue;
    cleaned += c;
  }
  // Drops a final slash that the pattern did not ask for: base "/api" with an empty pattern gives
  // "/api", not "/api/". A lone "/" stays.
  if (cleaned.size() > 1 && cleaned.back() == '/' && (pattern.empty() || pattern.back() != '/')) cleaned.pop_back();

  return support::FillPathTemplate(cleaned, params, support::PathValues::EscapeEach);
}

// Runtime ----------------------------------------------------------------------

Runtime::Runtime(std::string host, std::string base_path, std::vector<std::string> schemes)
    : host_(std::move(host)), base_path_(base_path.empty() ? "/" : std::move(base_path)),
      schemes_(std::move(schemes)) {}

void Runtime::SetConsumer(const std::string& media_type, const ResponseConsumer* consumer) {
  // ParseMediaType returns lower case, so the keys must be in lower case too or the lookup in
  // Submit would miss them. Only the pointer is kept: the consumer has to outlive its use by this
  // runtime.
  consumers_[support::ToLower(media_type)] = consumer;
}

namespace {

std::string pickScheme(const std::vector<std::string>& own, const std::vector<std::string>& operation) {
  // The runtime's own list replaces the operation's, with no merging: {"http"} here wins over an
  // operation's {"https"}.
  const auto& list = own.empty() ? operation : own;
  if (list.empty()) return "http";
  // https wins wherever it stands in the list: {"http", "https"} gives https. Without it the first
  // entry is used.
  for (const auto& s : list) {
    if (s == "https") return s;
  }
  return list.front();
}

std::string join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

void dump(const std::string& text) {
  // One lock for all runtimes keeps dumps from different threads from mixing; a failed write is
  // ignored so that debugging cannot fail a call.
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  std::string line = text + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

std::string dumpRequest(const http::Request& req, const std::string& target, const std::string& host) {
  std::string out = req.method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  for (const auto& [k, v] : req.headers) {
    // The same mask is printed whatever scheme the header used, and the name is matched without
    // regard to case.
    out += k + ": " + (support::EqualFold(k, "Authorization") ? std::string("Bearer ********") : v) + "\r\n";
  }
  out += "\r\n";
  if (req.has_body) out += req.body;
  return out;
}

std::string dumpResponse(const http::Response& resp, bool with_body) {
  std::string out = "HTTP/1.1 " + resp.status_text + "\r\n";
  for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
  out += "\r\n";
  if (with_body) out += resp.body;
  return out;
}

}  // namespace

support::Expected<std::any> Runtime::Submit(const ApiOperation& op) const {
  OperationRequest request;
  // Set before the parameter writer runs, so that an operation can replace it.
  request.SetHeaderParam("Accept", {join(op.produces, ", ")});
  if (op.params) {
    if (auto err = op.params(request, DefaultFormats())) return err;
  }
  // The path first: a refused value must stop the call before credentials
  // are fetched or anything is sent.
  auto path = BuildPath(base_path_, op.path_pattern, request.path_params());
  if (!path.ok()) return path.error();

  http::Request req;
  req.method = op.method;
  if (request.body()) {
    std::string content_type;
    // The first non-empty media type names the body, with the runtime's default as fallback. It
    // only sets the header: the body is written as JSON either way.
    for (const auto& c : op.consumes) {
      if (!c.empty()) {
        content_type = c;
        break;
      }
    }
    if (content_type.empty()) content_type = default_media_type_;
    request.SetHeaderParam("Content-Type", {content_type});
    req.has_body = true;
    // Here < > and & are sent as they are, unlike in the response texts, where they are escaped.
    req.body = json::Write(*request.body(), json::WriteOptions{.escape_html = false});
    req.body += '\n';
  }
  // The operation's writer takes precedence. The default is also skipped when the parameters have
  // already written an Authorization header, so it cannot overwrite that.
  if (op.auth_writer) {
    if (auto err = op.auth_writer(request, DefaultFormats())) return err;
  } else if (default_auth_ && !request.HasHeader("Authorization")) {
    if (auto err = default_auth_(request, DefaultFormats())) return err;
  }
  // Copied only now because the credential writers add to request, not to req. A header with
  // several values becomes one entry per value.
  for (const auto& [name, values] : request.headers()) {
    for (const auto& v : values) req.headers.emplace_back(name, v);
  }

  // Kept apart from the full URL because the debug dump prints it in the request line.
  std::string target = *path;
  std::string query = support::EncodeQueryValues(request.query());
  if (!query.empty()) target += "?" + query;
  req.url = pickScheme(schemes_, op.schemes) + "://" + host_ + target;

  // An operation's client options replace the runtime's as a whole; the two are not merged field
  // by field.
  http::ClientOptions options = op.http_client ? *op.http_client : client_;
  auto timeout = request.timeout();
  // Zero in the options means no limit is set. A request's 30 s applies then, but against a client
  // limit of 10 s the 10 s stay: a request can only shorten the time.
  if (timeout.count() > 0 && (options.timeout.count() == 0 || timeout < options.timeout)) options.timeout = timeout;

  // Without a context of its own, the call follows the runtime client's cancellation, even when
  // the operation brought its own client options.
  options.cancel = op.context ? *op.context : client_.cancel;
  // Worded as the HTTP layer words the same stop, and before the debug dump.
  if (options.cancel.Cancelled()) return http::URLError(req.method, req.url, options, "context canceled");
  if (debug_) dump(dumpRequest(req, target, host_));

  auto resp = http::Do(req, options);
  if (!resp.ok()) return resp.error();

  std::string content_type = resp->Header("Content-Type");
  // Used when the reply names no type; a Content-Type that cannot be parsed ends the call,
  // whatever the status.
  std::string media_type = default_media_type_;
  if (!content_type.empty()) {
    auto parsed = ParseMediaType(content_type);
    if (!parsed.ok()) return support::Error::New("parse content type: " + parsed.error().Text());
    media_type = *parsed;
  }
  // Comes after the media type is known, because the body of an application/octet-stream reply is
  // left out of the dump.
  if (debug_) dump(dumpResponse(*resp, media_type != "application/octet-stream"));
  const ResponseConsumer* consumer = nullptr;
  if (auto it = consumers_.find(media_type); it != consumers_.end()) {
    consumer = it->second;
  } else if (auto any = consumers_.find("*/*"); any != consumers_.end()) {
    consumer = any->second;
  }
  if (!consumer) return support::Error::New("no consumer: " + support::Quote(content_type));
  OperationResponse response(*resp);
  // Submit does not look at the status itself, so error replies also come this way and the reader
  // sorts them.
  return op.reader(response, *consumer);
}

}  // namespace platform_service::client
