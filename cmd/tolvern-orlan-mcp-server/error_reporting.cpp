// The Sentry client: DSN parsing, event envelopes, a background sender and
// the start-up texts of error reporting.
#include "cmd/tolvern-orlan-mcp-server/error_reporting.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

#include "lib/http/http.h"
#include "lib/json/json.h"
#include "lib/logging/logging.h"
#include "lib/support/text.h"
#include "lib/version/version.h"

namespace server_cmd {

namespace {

constexpr auto kSendTimeout = std::chrono::seconds(30);

support::Error dsnError(const char* what) { return support::Error::New(std::string("[Sentry] DsnParseError: ") + what); }

std::string newEventID() {
  std::random_device rd;
  unsigned char b[16];
  for (auto& c : b) c = static_cast<unsigned char>(rd());
  b[6] = (b[6] & 0x0f) | 0x40;  // version 4
  b[8] = (b[8] & 0x3f) | 0x80;
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += hex[c >> 4];
    out += hex[c & 0xf];
  }
  return out;
}

std::string utcNow() {
  auto now = std::chrono::system_clock::now();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(micros / 1000000);
  struct tm tm {};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros % 1000000));
  return buf;
}

std::string clientName() { return std::string("tolvern-orlan-mcp-server/") + version::AppVersion; }

}  // namespace

std::string SentryEvent::ToJSON() const {
  json::Value v{
      {"event_id", event_id},
      {"timestamp", timestamp},
      {"level", level},
      {"platform", platform},
      {"environment", environment},
      {"release", release},
      {"exception", json::Value{{"values", json::Array{json::Value{{"type", exception_type}, {"value", exception_value}}}}}},
      {"sdk", json::Value{{"name", "tolvern-orlan-mcp-server"}, {"version", version::AppVersion}}},
  };
  return json::Write(v, json::WriteOptions{.escape_html = false});
}

std::string SentryEvent::Describe() const {
  return "&{EventID:" + event_id + " Level:" + level + " Platform:" + platform + " Environment:" + environment +
         " Release:" + release + " Exception:[{Type:" + exception_type + " Value:" + exception_value +
         "}] Timestamp:" + timestamp + "}";
}

support::Expected<SentryDSN> ParseSentryDSN(const std::string& text) {
  auto u = support::ParseURL(text);
  if (!u.ok()) return dsnError("invalid url");
  SentryDSN d;
  d.scheme = u->scheme;
  if (d.scheme != "http" && d.scheme != "https") return dsnError("invalid scheme");
  d.public_key = u->user;
  if (d.public_key.empty()) return dsnError("empty username");
  if (u->password) d.secret_key = *u->password;
  if (u->Hostname().empty()) return dsnError("empty host");
  std::string port = u->Port();
  if (!port.empty() && port.find_first_not_of("0123456789") != std::string::npos) return dsnError("invalid port");
  d.host = u->host;
  std::string path = u->path;
  size_t slash = path.rfind('/');
  d.project_id = slash == std::string::npos ? path : path.substr(slash + 1);
  if (d.project_id.empty()) return dsnError("empty project id");
  d.path = slash == std::string::npos ? "" : path.substr(0, slash);
  return d;
}

std::string SentryDSN::EnvelopeURL() const { return scheme + "://" + host + path + "/api/" + project_id + "/envelope/"; }

std::string SentryDSN::AuthHeader(const std::string& client) const {
  std::string h = "Sentry sentry_version=7, sentry_client=" + client + ", sentry_key=" + public_key;
  if (!secret_key.empty()) h += ", sentry_secret=" + secret_key;
  return h;
}

ErrorReporter::~ErrorReporter() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (sender_.joinable()) sender_.detach();  // a send in progress must not hold up the exit
}

support::Error ErrorReporter::Init(Options options) {
  SentryDSN dsn;
  bool hasDSN = !options.dsn.empty();
  if (hasDSN) {
    auto parsed = ParseSentryDSN(options.dsn);
    if (!parsed.ok()) return parsed.error();
    dsn = *parsed;
  }
  std::lock_guard<std::mutex> lock(mu_);
  options_ = std::move(options);
  dsn_ = std::move(dsn);
  has_dsn_ = hasDSN;
  initialized_ = true;
  return {};
}

void ErrorReporter::CaptureError(const support::Error& err) {
  if (!err) return;
  SentryEvent ev;
  std::function<bool(const SentryEvent&)> filter;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!initialized_) return;
    ev.environment = options_.environment;
    filter = options_.before_send;
  }
  ev.event_id = newEventID();
  ev.timestamp = utcNow();
  ev.release = std::string("tolvern-orlan-mcp-server@") + version::AppVersion;
  ev.exception_type = "error";
  // Error texts can carry a URL the user typed; no password leaves the process.
  ev.exception_value = support::RedactURLPasswords(err.Text());
  if (filter && !filter(ev)) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (!has_dsn_) return;
  std::string event = ev.ToJSON();
  std::string header = json::Write(json::Value{{"event_id", ev.event_id}, {"sent_at", utcNow()}}, json::WriteOptions{.escape_html = false});
  std::string item = json::Write(json::Value{{"type", "event"}, {"length", static_cast<int64_t>(event.size())}},
                                 json::WriteOptions{.escape_html = false});
  queue_.push_back(header + "\n" + item + "\n" + event + "\n");
  if (!sender_.joinable()) sender_ = std::thread([this] { senderLoop(); });
  cv_.notify_all();
}

void ErrorReporter::senderLoop() {
  for (;;) {
    std::string envelope;
    SentryDSN dsn;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      envelope = std::move(queue_.front());
      queue_.pop_front();
      ++in_flight_;
      dsn = dsn_;
    }
    http::Request req;
    req.method = "POST";
    req.url = dsn.EnvelopeURL();
    req.headers = {{"Content-Type", "application/x-sentry-envelope"},
                   {"User-Agent", clientName()},
                   {"X-Sentry-Auth", dsn.AuthHeader(clientName())}};
    req.has_body = true;
    req.body = std::move(envelope);
    http::ClientOptions opts;
    opts.timeout = kSendTimeout;
    auto resp = http::Do(req, opts);
    if (!resp.ok()) logging::Debug("Error report could not be sent: " + resp.error().Text());
    {
      std::lock_guard<std::mutex> lock(mu_);
      --in_flight_;
    }
    cv_.notify_all();
  }
}

bool ErrorReporter::Flush(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, limit, [this] { return queue_.empty() && in_flight_ == 0; });
}

ErrorReporter& Reporter() {
  static ErrorReporter* r = new ErrorReporter();  // outlives exit-time destructors
  return *r;
}

void logErrorReporting(bool enabled) {
  if (enabled) {
    logging::Info("Error reporting is enabled. Errors will be reported to the Tolvern error reporting service.");
  } else {
    logging::Info("Error reporting is disabled. Errors will NOT be reported to the Tolvern error reporting service.");
  }
}

void configureSentryWithDSN(bool enabled, const std::string& dsn) {
  if (enabled && dsn.empty()) {
    logging::Warn("Sentry DSN is not set. Error reporting will NOT be reported.");
    enabled = false;
  }
  logging::Debug("Configuring error reporting", {logging::F("Environment", kSentryEnvironment)});
  ErrorReporter::Options opts;
  opts.dsn = dsn;
  opts.environment = kSentryEnvironment;
  if (!enabled) {
    opts.before_send = [](const SentryEvent& ev) {
      logging::Debug("Error reporting suppressed for: " + ev.Describe());
      return false;
    };
  }
  if (auto err = Reporter().Init(std::move(opts))) {
    logging::Error("Error reporting initialization failed: " + err.Text());
  } else {
    logging::Debug("Error reporting initialized successfully");
  }
  logErrorReporting(enabled);
}

void configureSentry(bool enabled) { configureSentryWithDSN(enabled, BuildSentryDSN()); }

}  // namespace server_cmd
