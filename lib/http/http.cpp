// The HTTP client over libcurl: one handle per exchange, redirects followed
// here (so headers and methods change as Go's client changes them), status
// texts and transport errors in Go's words.
#include "lib/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "lib/http/perform.h"
#include "lib/http/transport_error.h"
#include "lib/support/text.h"

namespace http {

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (support::EqualFold(k, name)) return v;
  }
  return "";
}

const char* StatusText(int code) {
  struct Row {
    int code;
    const char* text;
  };
  // net/http's status texts.
  static constexpr Row kRows[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const Row& r : kRows) {
    if (r.code == code) return r.text;
  }
  return "";
}

namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Connections kept between exchanges when the caller asks for reuse.
class SharedConnections {
 public:
  SharedConnections() {
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedConnections::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedConnections::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  }
  CURLSH* get() { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedConnections*>(self)->mutexes_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedConnections*>(self)->mutexes_[index(data)].unlock();
  }
  static size_t index(curl_lock_data data) {
    size_t i = static_cast<size_t>(data);
    return i < kLocks ? i : 0;
  }
  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share_;
  std::array<std::mutex, kLocks> mutexes_;
};

CURLSH* sharedConnections() {
  static SharedConnections* shared = new SharedConnections();  // lives for the process
  return shared->get();
}

// Go's url.Error op: "Get", "Post", "Put", "Delete".
std::string urlErrorOp(const std::string& method) {
  if (method.empty()) return "Get";
  return method.substr(0, 1) + support::ToLower(method.substr(1));
}

// Header token characters (RFC 7230).
bool isTokenChar(unsigned char c) {
  static const char* kSpecials = "!#$%&'*+-.^_`|~";
  return std::isalnum(c) || (c != 0 && std::strchr(kSpecials, c) != nullptr);
}

bool validHeaderName(const std::string& name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) { return isTokenChar(c); });
}

// No control characters but horizontal tab: a CR or LF would start a new
// header line.
bool validHeaderValue(const std::string& value) {
  return std::none_of(value.begin(), value.end(),
                      [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

bool validMethod(const std::string& method) { return validHeaderName(method); }

struct Target {
  std::string scheme;
  std::string host;      // host[:port] as written
  std::string hostname;  // without port and brackets
  std::string port;      // explicit or the scheme's default
};

// The URL named in error texts: password hidden, and optionally without the
// query, which may carry a secret.
std::string errorURL(const std::string& raw, bool withoutQuery) {
  std::string text = raw;
  auto parsed = support::ParseURL(raw);
  if (parsed.ok()) {
    support::URL u = *parsed;
    if (withoutQuery) {
      u.raw_query.clear();
      u.force_query = false;
    }
    u.fragment.clear();
    text = u.Redacted();
  } else {
    text = support::DisplayURL(withoutQuery ? text.substr(0, text.find('?')) : text);
  }
  return text;
}


support::Expected<Target> parseTarget(const std::string& url) {
  auto parsed = support::ParseURL(url);
  if (!parsed.ok()) return parsed.error();
  Target t;
  t.scheme = parsed->scheme;
  t.host = parsed->host;
  t.hostname = parsed->Hostname();
  t.port = parsed->Port();
  if (t.port.empty()) t.port = t.scheme == "https" ? "443" : "80";
  return t;
}

// RFC 3986 reference resolution for Location headers.
std::string removeDotSegments(const std::string& path) {
  std::vector<std::string> out;
  bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> segs = support::Split(absolute ? path.substr(1) : path, "/");
  for (size_t k = 0; k < segs.size(); k++) {
    const std::string& s = segs[k];
    bool last = k + 1 == segs.size();
    if (s == ".") {
      if (last) out.emplace_back("");
    } else if (s == "..") {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back("");
    } else {
      out.push_back(s);
    }
  }
  std::string joined = absolute ? "/" : "";
  for (size_t k = 0; k < out.size(); k++) {
    if (k) joined += "/";
    joined += out[k];
  }
  return joined;
}

bool hasScheme(const std::string& ref) {
  if (ref.empty() || !std::isalpha(static_cast<unsigned char>(ref[0]))) return false;
  for (char c : ref) {
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

std::string resolveReference(const std::string& base, std::string ref) {
  ref = ref.substr(0, ref.find('#'));
  if (hasScheme(ref)) return ref;
  size_t schemeEnd = base.find("://");
  std::string scheme = base.substr(0, schemeEnd);
  size_t authStart = schemeEnd + 3;
  size_t pathStart = base.find_first_of("/?#", authStart);
  std::string authority = base.substr(authStart, pathStart == std::string::npos ? std::string::npos : pathStart - authStart);
  std::string rest = pathStart == std::string::npos ? "" : base.substr(pathStart);
  rest = rest.substr(0, rest.find('#'));
  std::string basePath = rest.substr(0, rest.find('?'));
  std::string baseQuery = rest.size() > basePath.size() ? rest.substr(basePath.size()) : "";
  if (ref.rfind("//", 0) == 0) return scheme + ":" + ref;
  if (ref.empty()) return scheme + "://" + authority + basePath + baseQuery;
  if (ref[0] == '?') return scheme + "://" + authority + basePath + ref;
  std::string refPath = ref.substr(0, ref.find('?'));
  std::string refQuery = ref.size() > refPath.size() ? ref.substr(refPath.size()) : "";
  std::string merged;
  if (refPath[0] == '/') {
    merged = refPath;
  } else {
    size_t slash = basePath.rfind('/');
    merged = (slash == std::string::npos ? "/" : basePath.substr(0, slash + 1)) + refPath;
  }
  return scheme + "://" + authority + removeDotSegments(merged) + refQuery;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

bool isLoopback(const std::string& hostname) {
  std::string h = support::ToLower(hostname);
  return h == "localhost" || support::HasSuffix(h, ".localhost") || h.rfind("127.", 0) == 0 || h == "::1";
}

const char* getEnvAny(const char* upper, const char* lower) {
  const char* v = std::getenv(upper);
  if (v == nullptr || *v == '\0') v = std::getenv(lower);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

// One exchange with one server, no redirects.
struct Hop {
  std::string method;
  std::string url;
  Headers headers;
  bool has_body = false;
  std::string body;
};

struct HopResult : TransportFailure {
  bool body_started = false;
  size_t max_body = 0;
  // The body was over max_body (announced or sent): the exchange was ended.
  bool body_too_large = false;
  // The header block broke a rule of the protocol (Go's words for it); the
  // exchange was ended before the body was read.
  std::string malformed;
  // A HEAD request: the reply has no body, whatever its Content-Length.
  bool head_request = false;
  Response response;
};

bool hasHeader(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return support::EqualFold(h.first, name); });
}

// Content-Length's value when it is one length as net/http reads it: decimal
// digits alone, below 2^63.
bool announcedLength(const std::string& value, unsigned long long* length) {
  if (value.empty() || value.size() > 19) return false;
  unsigned long long n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())) return false;
  *length = n;
  return true;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<HopResult*>(user);
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after 1xx or a proxy's CONNECT reply) starts over.
    r->response = Response();
    r->headers_done = false;
    size_t sp = line.find(' ');
    std::string proto = line.substr(0, sp);
    std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    std::string codeText = rest.substr(0, rest.find(' '));
    r->response.status = std::atoi(codeText.c_str());
    // HTTP/1: the code and the phrase as the server sent them ("404",
    // "404 ", "404 Gone Fishing"). HTTP/2 has no phrase on the wire, so the
    // standard one is put after the code, as Go's HTTP/2 client does.
    r->response.status_text = support::HasPrefix(proto, "HTTP/1")
                                  ? rest
                                  : codeText + " " + StatusText(r->response.status);
    return size * n;
  }
  // Trailer lines after a chunked body come here too: they are not headers
  // (Go keeps them apart), and their closing blank line changes nothing.
  if (r->headers_done) return size * n;
  if (line.empty()) {
    r->headers_done = r->response.status >= 200;
    if (r->headers_done) {
      // Two lengths that differ leave the body's end unknown (and are a
      // smuggling device): net/http refuses them, copies of one value pass.
      std::vector<std::string> lengths;
      for (const auto& [k, v] : r->response.headers) {
        if (support::EqualFold(k, "Content-Length")) lengths.push_back(v);
      }
      for (const std::string& v : lengths) {
        if (v == lengths.front()) continue;
        std::string got;
        for (const std::string& each : lengths) got += (got.empty() ? "" : " ") + support::Quote(each);
        r->malformed = "http: message cannot contain multiple Content-Length headers; got [" + got + "]";
        return 0;  // ends the exchange before the body is read
      }
      // libcurl reads the digits a value begins with ("2, 3" as 2, "12a"
      // as 12) and would end the body there; net/http refuses such a value,
      // except where no body is read by its length.
      unsigned long long length = 0;
      bool bodiless = r->head_request || r->response.status == 204 || r->response.status == 304 ||
                      hasHeader(r->response.headers, "Transfer-Encoding");
      if (!lengths.empty() && !bodiless && !announcedLength(lengths.front(), &length)) {
        r->malformed = (lengths.front().empty() ? "invalid empty Content-Length " : "bad Content-Length ") +
                       support::Quote(lengths.front());
        return 0;
      }
    }
    unsigned long long length = 0;
    if (r->headers_done && r->max_body > 0 && announcedLength(r->response.Header("Content-Length"), &length) &&
        length > r->max_body) {
      r->body_too_large = true;
      return 0;  // ends the exchange before the body is read
    }
    // One buffer of the announced size instead of regrowing (and copying)
    // a large body; an announcement is only believed within the limit.
    constexpr unsigned long long kReserveAtMost = 64ull << 20;
    if (r->headers_done && announcedLength(r->response.Header("Content-Length"), &length) &&
        length <= (r->max_body > 0 ? r->max_body : kReserveAtMost)) {
      r->response.body.reserve(static_cast<size_t>(length));
    }
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::string value = support::TrimSpace(line.substr(colon + 1));
    r->response.headers.emplace_back(support::CanonicalHeaderKey(name), value);
  }
  return size * n;
}

// Room for `need` bytes in `body`: at least twice the room it had, but
// never more than `limit` (0: none). std::string's own growth doubles past
// any limit (a body of 61 MiB had a 120 MiB buffer while the 60 MiB one was
// copied), and reserve() on a string that has room doubles too; a fresh
// string reserves exactly what it is asked for. Under a limit the room is
// the limit halved some times over, so that the last step goes from half
// the limit to the limit: never more than one and a half times the limit
// at once, and no copy of almost the limit for a few bytes more.
void growBody(std::string& body, size_t need, size_t limit) {
  size_t room = std::max(need, body.capacity() * 2);
  if (limit > 0) {
    size_t step = limit;
    while (step / 2 >= room) step /= 2;
    room = std::max(step, need);
  }
  std::string bigger;
  bigger.reserve(room);
  bigger.append(body);
  body.swap(bigger);
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<HopResult*>(user);
  r->body_started = true;
  std::string& body = r->response.body;
  const size_t len = size * n;
  if (r->max_body > 0 && len > r->max_body - body.size()) {
    r->body_too_large = true;
    return 0;
  }
  if (len > body.capacity() - body.size()) growBody(body, body.size() + len, r->max_body);
  body.append(data, len);
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const support::CancelToken*>(user)->Cancelled() ? 1 : 0;
}

HopResult runHop(const Hop& hop, const Target& target, const ClientOptions& options, long timeoutMs) {
  HopResult result;
  result.max_body = options.max_body_bytes;
  result.head_request = hop.method == "HEAD";
  CURL* curl = curl_easy_init();
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result);
  if (timeoutMs > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  if (options.insecure_skip_verify) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  }

  // Proxy: none unless asked; then Go's environment rules (loopback never
  // goes through one).
  std::string proxy;
  std::string noProxy;
  if (options.proxy_from_environment && !isLoopback(target.hostname)) {
    const char* p = target.scheme == "https" ? getEnvAny("HTTPS_PROXY", "https_proxy")
                                             : getEnvAny("HTTP_PROXY", "http_proxy");
    if (p) proxy = p;
    if (const char* np = getEnvAny("NO_PROXY", "no_proxy")) noProxy = np;
  }
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  if (!noProxy.empty()) curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());

  if (options.reuse_connections) {
    curl_easy_setopt(curl, CURLOPT_SHARE, sharedConnections());
  } else {
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  }

  // Method and body.
  const std::string& m = hop.method;
  bool bodyMethod = m == "POST" || m == "PUT" || m == "PATCH";
  bool sendBody = hop.has_body || bodyMethod;
  if (m == "GET" && !sendBody) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD" && !sendBody) {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    if (sendBody) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, hop.body.data());
    }
    if (m != "POST" || !sendBody) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  // Headers exactly as given; libcurl's own defaults switched off.
  curl_slist* list = nullptr;
  for (const auto& [name, value] : hop.headers) {
    std::string line = support::CanonicalHeaderKey(name) + (value.empty() ? ";" : ": " + value);
    list = curl_slist_append(list, line.c_str());
  }
  if (!hasHeader(hop.headers, "Accept")) list = curl_slist_append(list, "Accept:");
  list = curl_slist_append(list, "Expect:");
  if (sendBody && !hasHeader(hop.headers, "Content-Type")) list = curl_slist_append(list, "Content-Type:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // libcurl asks at least once a second; a non-zero answer aborts.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &options.cancel);

  result.code = PerformCancellable(curl, options.cancel);
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &result.os_errno);
  curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &result.ssl_verify);
  char* ip = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) result.primary_ip = ip;
  curl_easy_getinfo(curl, CURLINFO_PRIMARY_PORT, &result.primary_port);
  char* lip = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_LOCAL_IP, &lip) == CURLE_OK && lip) result.local_ip = lip;
  curl_easy_getinfo(curl, CURLINFO_LOCAL_PORT, &result.local_port);
  result.errbuf = errbuf;
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return result;
}

std::string hostPort(const std::string& host, const std::string& port) {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + port;
}

std::string errnoText(long err, const char* fallback) {
  if (err == 0) return fallback;
  return support::ErrnoText(static_cast<int>(err));
}

// Go's words for headers over libcurl's limit of the whole header block,
// with the limit libcurl names ("Too large response headers: 307957 >
// 307200").
std::string headersTooLarge(const std::string& errbuf) {
  size_t gt = errbuf.rfind("> ");
  if (gt != std::string::npos) {
    std::string limit = errbuf.substr(gt + 2);
    if (!limit.empty() && std::all_of(limit.begin(), limit.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return "net/http: server response headers exceeded " + limit + " bytes; aborted";
    }
  }
  return "net/http: server response headers too large; aborted";
}

// A receive failure that libcurl raised over the reply's bytes (no socket
// error): Go's words for it, or empty when it is none of these.
std::string malformedReply(const TransportFailure& r) {
  const std::string& e = r.errbuf;
  if (contains(e, "Too large response headers") || contains(e, "Header size exceeded")) {
    return headersTooLarge(e);
  }
  // The chunked reader's failures, in net/http's words.
  if (contains(e, "chunked-encoding")) {
    if (contains(e, "Illegal or missing hexadecimal")) return "invalid byte in chunk length";
    if (contains(e, "Too long hexadecimal")) return "http chunk length too large";
    return "malformed chunked encoding";
  }
  return "";
}

}  // namespace

support::Error BodyTooLargeError(size_t limit) {
  std::string size = limit % (1u << 20) == 0 ? std::to_string(limit >> 20) + " MiB" : std::to_string(limit) + " bytes";
  return support::Error::New("http: response body too large: over the limit of " + size + ", not read");
}

support::Error URLError(const std::string& method, const std::string& url, const ClientOptions& options,
                        const std::string& cause) {
  return support::Error::New(urlErrorOp(method) + " " + support::Quote(errorURL(url, options.query_holds_credential)) +
                             ": " + cause);
}

support::Error TransportError(const std::string& method, const std::string& url, const TransportFailure& r,
                              const ClientOptions& options) {
  auto withURL = [&](const std::string& cause) { return URLError(method, url, options, cause); };
  Target target;
  if (auto parsed = parseTarget(url); parsed.ok()) target = *parsed;
  std::string remote = r.primary_ip.empty() ? target.hostname : r.primary_ip;
  std::string remotePort = r.primary_port > 0 ? std::to_string(r.primary_port) : target.port;
  std::string remoteAddr = hostPort(remote, remotePort);
  std::string localAddr = hostPort(r.local_ip, std::to_string(r.local_port));
  switch (r.code) {
    case CURLE_ABORTED_BY_CALLBACK:
      return withURL("context canceled");
    case CURLE_COULDNT_RESOLVE_HOST:
      return withURL("dial tcp: lookup " + target.hostname + ": no such host");
    case CURLE_COULDNT_CONNECT:
      return withURL("dial tcp " + remoteAddr + ": connect: " + errnoText(r.os_errno, "connection refused"));
    case CURLE_OPERATION_TIMEDOUT:
      if (r.headers_done) {
        return support::Error::New("context deadline exceeded (Client.Timeout or context cancellation while reading body)");
      }
      return withURL("context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
    case CURLE_PEER_FAILED_VERIFICATION: {
      std::string why;
      switch (r.ssl_verify) {
        case 9:
        case 10:
          why = "x509: certificate has expired or is not yet valid";
          break;
        case 18:
        case 19:
        case 20:
        case 21:
        case 2:
          why = "x509: certificate signed by unknown authority";
          break;
        case 0:
          why = "x509: certificate is not valid for " + target.hostname;
          break;
        default:
          why = "x509: " + (r.errbuf.empty() ? std::string("certificate verification failed") : r.errbuf);
      }
      return withURL("tls: failed to verify certificate: " + why);
    }
    case CURLE_SSL_CONNECT_ERROR:
      if (r.errbuf.find("wrong version number") != std::string::npos) {
        return withURL("http: server gave HTTP response to HTTPS client");
      }
      return withURL("tls: " + (r.errbuf.empty() ? std::string("handshake failure") : r.errbuf));
    case CURLE_GOT_NOTHING:
      return withURL("EOF");
    case CURLE_PARTIAL_FILE:
      // libcurl says so also when the connection ends inside the header
      // block after a Content-Length: no response had come then.
      if (!r.headers_done) return withURL("unexpected EOF");
      return support::Error::New("unexpected EOF");
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: {
      bool reading = r.code == CURLE_RECV_ERROR;
      // What libcurl found wrong in the reply's bytes, with no socket error.
      if (reading && r.os_errno == 0) {
        if (std::string why = malformedReply(r); !why.empty()) {
          return r.headers_done ? support::Error::New(why) : withURL(why);
        }
      }
      std::string op = reading ? "read" : "write";
      // Without a socket error the reset is named only when libcurl saw one.
      std::string why = r.os_errno != 0 || r.errbuf.empty() || contains(support::ToLower(r.errbuf), "reset by peer")
                            ? errnoText(r.os_errno, "connection reset by peer")
                            : r.errbuf;
      std::string cause = op + " tcp " + localAddr + "->" + remoteAddr + ": " + op + ": " + why;
      if (r.headers_done) return support::Error::New(cause);
      return withURL(cause);
    }
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Do refuses other schemes before sending: for http and https this is
      // a reply that does not begin with an HTTP/1 status line (libcurl
      // takes it for HTTP/0.9) or whose status line does not read.
      if (target.scheme == "http" || target.scheme == "https") return withURL("malformed HTTP response");
      return withURL("unsupported protocol scheme " + support::Quote(target.scheme));
    case CURLE_WEIRD_SERVER_REPLY:
      if (contains(r.errbuf, "Content-Length")) return withURL("bad Content-Length");
      if (contains(r.errbuf, "without colon")) return withURL("malformed MIME header line");
      return withURL("malformed HTTP response");
    case CURLE_OUT_OF_MEMORY:
      // libcurl refuses one header line over CURL_MAX_HTTP_HEADER with this
      // code, whatever memory there is.
      if (!r.headers_done) {
        return withURL("net/http: server response header line exceeded " + std::to_string(CURL_MAX_HTTP_HEADER) +
                       " bytes; aborted");
      }
      return support::Error::New("out of memory");
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:
      if (!r.headers_done) return withURL(headersTooLarge(r.errbuf));
      return support::Error::New("http: response too large");
#endif
    default:
      return withURL(r.errbuf.empty() ? curl_easy_strerror(static_cast<CURLcode>(r.code)) : r.errbuf);
  }
}

namespace {

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The same scheme, host name (letter case aside) and port (the scheme's
// default when none is written).
bool sameOrigin(const Target& a, const Target& b) {
  return a.scheme == b.scheme && a.port == b.port && support::EqualFold(a.hostname, b.hostname);
}

bool sensitiveOnRedirect(const std::string& name) {
  return support::EqualFold(name, "Authorization") || support::EqualFold(name, "Www-Authenticate") ||
         support::EqualFold(name, "Cookie") || support::EqualFold(name, "Cookie2");
}

}  // namespace

support::Expected<Response> Do(const Request& request, const ClientOptions& options) {
  globalInit();
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // A time-out too long to add to the clock (the environment's duration
  // text allows 292 years) waits as if it had no limit.
  const bool limited = options.timeout.count() > 0 && options.timeout < Clock::time_point::max() - start;
  const auto deadline = limited ? start + options.timeout : Clock::time_point::max();

  std::string method = request.method.empty() ? "GET" : request.method;
  if (!validMethod(method)) return support::Error::New("net/http: invalid method " + support::Quote(method));

  Hop hop{method, request.url, request.headers, request.has_body, request.body};
  Target firstOrigin;
  bool bodyMayHoldCredential = false;
  int redirects = 0;
  bool bodyDropped = false;
  bool keepSensitive = true;
  for (;;) {
    auto target = parseTarget(hop.url);
    if (!target.ok()) return target.error();
    if (target->scheme != "http" && target->scheme != "https") {
      return URLError(request.method, hop.url, options, "unsupported protocol scheme " + support::Quote(target->scheme));
    }
    if (target->hostname.empty()) return URLError(request.method, hop.url, options, "http: no Host in request URL");
    if (redirects == 0) firstOrigin = *target;
    for (const auto& [name, value] : hop.headers) {
      if (!validHeaderName(name)) {
        return URLError(request.method, hop.url, options, "net/http: invalid header field name " + support::Quote(name));
      }
      if (!validHeaderValue(value)) {
        return URLError(request.method, hop.url, options,
                        "net/http: invalid header field value for " + support::Quote(support::CanonicalHeaderKey(name)));
      }
    }

    if (options.cancel.Cancelled()) {
      return URLError(request.method, hop.url, options, "context canceled");
    }
    long timeoutMs = 0;
    if (limited) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        return URLError(request.method, hop.url, options,
                        "context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
      }
      timeoutMs = static_cast<long>((left + 999) / 1000);
    }

    HopResult r = runHop(hop, *target, options, timeoutMs);
    if (r.body_too_large) {
      Response partial = std::move(r.response);
      partial.body.clear();
      partial.body.shrink_to_fit();
      return support::Error(std::make_shared<BodyReadError>(std::move(partial), BodyTooLargeError(options.max_body_bytes)));
    }
    if (!r.malformed.empty()) return URLError(request.method, hop.url, options, r.malformed);
    // libcurl reports "nothing" when the connection ends after an interim
    // (1xx) reply: a status line had come, so the reply was cut short.
    if (r.code == CURLE_GOT_NOTHING && r.response.status > 0) {
      return URLError(request.method, hop.url, options, "unexpected EOF");
    }
    if (r.code != CURLE_OK) {
      // Go names the first request's method.
      support::Error err = TransportError(request.method, hop.url, r, options);
      if (r.headers_done) {
        Response partial = std::move(r.response);
        partial.body.clear();
        return support::Error(std::make_shared<BodyReadError>(std::move(partial), err));
      }
      return err;
    }
    // The connection ended before the blank line that closes the header
    // block (libcurl then reports success with what came): Go's reader
    // fails the request, whatever status line had come.
    if (!r.headers_done) return URLError(request.method, hop.url, options, "unexpected EOF");
    Response resp = std::move(r.response);
    if (!isRedirect(resp.status)) return resp;
    std::string location = resp.Header("Location");
    if (location.empty()) return resp;

    std::string next = resolveReference(hop.url, location);
    if (options.max_redirects <= 0) return resp;
    auto nextTarget = parseTarget(next);
    if (!nextTarget.ok()) {
      return URLError(request.method, hop.url, options,
                      "failed to parse Location header " + support::Quote(location) + ": " + nextTarget.error().Text());
    }
    // A credential outside the headers never leaves the origin first asked:
    // a body may hold one (the token exchange's refresh token) and goes
    // along on 307 and 308, a query that holds one may be copied into the
    // Location. The error names where the redirect pointed, without a query.
    // (A body is sent when has_body is set or the method is POST, PUT or
    // PATCH; one set without either is not sent, and counts all the same.)
    bodyMayHoldCredential = bodyMayHoldCredential || !hop.body.empty();
    if ((bodyMayHoldCredential || options.query_holds_credential) && !sameOrigin(*nextTarget, firstOrigin)) {
      ClientOptions shown = options;
      shown.query_holds_credential = true;
      return URLError(request.method, next, shown,
                      std::string("redirect to another host not followed (the request's ") +
                          (bodyMayHoldCredential ? "body" : "query") + " may hold a credential)");
    }
    if (redirects + 1 >= options.max_redirects) {
      // Go's default check: the 10th redirect is refused.
      return URLError(request.method, next, options,
                      "stopped after " + std::to_string(options.max_redirects) + " redirects");
    }
    redirects++;

    Hop follow;
    follow.url = next;
    if (resp.status == 307 || resp.status == 308) {
      follow.method = hop.method;
      follow.has_body = hop.has_body;
      follow.body = hop.body;
    } else {
      follow.method = (hop.method == "GET" || hop.method == "HEAD") ? hop.method : "GET";
      bodyDropped = bodyDropped || hop.has_body;
    }
    // Once dropped they stay dropped: the other host may send the request
    // back to the first one, at a path of its choosing.
    keepSensitive = keepSensitive && support::ToLower(nextTarget->hostname) == support::ToLower(firstOrigin.hostname);
    for (const auto& h : request.headers) {
      if (!keepSensitive && sensitiveOnRedirect(h.first)) continue;
      if (bodyDropped && (support::EqualFold(h.first, "Content-Type") || support::EqualFold(h.first, "Content-Length"))) {
        continue;
      }
      follow.headers.push_back(h);
    }
    hop = std::move(follow);
  }
}

}  // namespace http
