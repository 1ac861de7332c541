// The Sentry client: DSN parsing, event envelopes and a background sender.
#include "lib/sentry/sentry.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "lib/http/http.h"
#include "lib/json/json.h"
#include "lib/logging/logging.h"
#include "lib/support/text.h"

namespace sentry {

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
      {"sdk", json::Value{{"name", sdk_name}, {"version", sdk_version}}},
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

struct ErrorReporter::State {
  std::mutex mu;
  std::condition_variable cv;
  bool initialized = false;
  Options options;
  bool has_dsn = false;
  SentryDSN dsn;
  std::deque<std::string> queue;  // envelopes
  int in_flight = 0;
  bool stopping = false;
  std::thread sender;
};

ErrorReporter::ErrorReporter() : state_(std::make_shared<State>()) {}

ErrorReporter::~ErrorReporter() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  // A send in progress must not hold up the exit; the thread keeps the state.
  if (state_->sender.joinable()) state_->sender.detach();
}

support::Error ErrorReporter::Init(Options options) {
  SentryDSN dsn;
  bool hasDSN = !options.dsn.empty();
  if (hasDSN) {
    auto parsed = ParseSentryDSN(options.dsn);
    if (!parsed.ok()) return parsed.error();
    dsn = *parsed;
  }
  State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mu);
  s.options = std::move(options);
  s.dsn = std::move(dsn);
  s.has_dsn = hasDSN;
  s.initialized = true;
  return {};
}

void ErrorReporter::CaptureError(const support::Error& err) {
  if (!err) return;
  State& s = *state_;
  SentryEvent ev;
  std::function<bool(const SentryEvent&)> filter;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.initialized) return;
    ev.environment = s.options.environment;
    ev.release = s.options.release;
    ev.sdk_name = s.options.sdk_name;
    ev.sdk_version = s.options.sdk_version;
    filter = s.options.before_send;
  }
  ev.event_id = newEventID();
  ev.timestamp = utcNow();
  ev.exception_type = "error";
  ev.exception_value = err.Text();
  if (filter && !filter(ev)) return;
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.has_dsn) return;
  std::string event = ev.ToJSON();
  std::string header = json::Write(json::Value{{"event_id", ev.event_id}, {"sent_at", utcNow()}}, json::WriteOptions{.escape_html = false});
  std::string item = json::Write(json::Value{{"type", "event"}, {"length", static_cast<int64_t>(event.size())}},
                                 json::WriteOptions{.escape_html = false});
  s.queue.push_back(header + "\n" + item + "\n" + event + "\n");
  if (!s.sender.joinable()) s.sender = std::thread([state = state_] { senderLoop(state); });
  s.cv.notify_all();
}

bool ErrorReporter::Flush(std::chrono::milliseconds limit) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mu);
  return s.cv.wait_for(lock, limit, [&s] { return s.queue.empty() && s.in_flight == 0; });
}

void ErrorReporter::senderLoop(std::shared_ptr<State> state) {
  State& s = *state;
  for (;;) {
    std::string envelope;
    SentryDSN dsn;
    std::string client;
    {
      std::unique_lock<std::mutex> lock(s.mu);
      s.cv.wait(lock, [&s] { return s.stopping || !s.queue.empty(); });
      if (s.stopping) return;
      envelope = std::move(s.queue.front());
      s.queue.pop_front();
      ++s.in_flight;
      dsn = s.dsn;
      client = s.options.sdk_name + "/" + s.options.sdk_version;
    }
    http::Request req;
    req.method = "POST";
    req.url = dsn.EnvelopeURL();
    req.headers = {{"Content-Type", "application/x-sentry-envelope"},
                   {"User-Agent", client},
                   {"X-Sentry-Auth", dsn.AuthHeader(client)}};
    req.has_body = true;
    req.body = std::move(envelope);
    http::ClientOptions opts;
    opts.timeout = kSendTimeout;
    auto resp = http::Do(req, opts);
    if (!resp.ok()) logging::Debug("Error report could not be sent: " + resp.error().Text());
    {
      std::lock_guard<std::mutex> lock(s.mu);
      --s.in_flight;
    }
    s.cv.notify_all();
  }
}

}  // namespace sentry
