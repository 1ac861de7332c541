// Test helpers of the platform tests: unsigned JWTs, a settable clock and a
// recording fake HTTP service on 127.0.0.1.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/json/json.h"
#include "lib/platform/auth.h"
#include "lib/support/base64.h"

namespace platform::testing_support {

inline std::string base64URL(const std::string& in) {
  return support::Base64Encode(in, support::Base64Encoding::RawURL);
}

// header.payload.signature with the payload's JSON text; the signature is
// not a real one (nothing checks it).
inline std::string MakeJWT(const std::string& payloadJSON) {
  return base64URL(R"({"alg":"RS256","typ":"JWT"})") + "." + base64URL(payloadJSON) + ".c2lnbmF0dXJl";
}

// A clock the test moves by hand.
class FakeClock {
 public:
  explicit FakeClock(int64_t unixSeconds) { SetSeconds(unixSeconds); }
  void SetSeconds(int64_t s) { nanos_ = s * 1000000000; }
  void SetNanos(int64_t n) { nanos_ = n; }
  Clock clock() {
    return [this] { return std::chrono::system_clock::time_point(std::chrono::nanoseconds(nanos_.load())); };
  }

 private:
  std::atomic<int64_t> nanos_{0};
};

// One request as the fake service saw it.
struct Seen {
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // without httplib's own entries
  std::string body;
  bool has(const std::string& name) const {
    for (const auto& h : headers) {
      if (h.first == name) return true;
    }
    return false;
  }
  std::string header(const std::string& name) const {
    for (const auto& h : headers) {
      if (h.first == name) return h.second;
    }
    return "";
  }
};

struct Scripted {
  int status = 200;
  std::string body;
  // Promise the whole body but send only its first half, then hang up.
  bool cut_body = false;
};

// Records every request and answers with the script's reply.
class FakeService {
 public:
  using Script = std::function<Scripted(const Seen&)>;
  explicit FakeService(Script script) : script_(std::move(script)) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Seen seen;
      seen.method = req.method;
      seen.path = req.path;
      seen.body = req.body;
      for (const auto& [k, v] : req.headers) {
        if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
        seen.headers.emplace_back(k, v);
      }
      Scripted reply;
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back(seen);
        reply = script_(seen);
      }
      res.status = reply.status;
      if (reply.cut_body) {
        std::string body = reply.body;
        res.set_content_provider(body.size(), "application/json",
                                 [body](size_t, size_t, httplib::DataSink& sink) {
                                   sink.write(body.data(), body.size() / 2);
                                   return false;
                                 });
        return;
      }
      res.set_content(reply.body, "application/json");
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the loop runs would be lost.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FakeService() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  Script script_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

}  // namespace platform::testing_support
