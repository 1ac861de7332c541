// What the benchmark programs share: timing, medians, the server's command
// line, and the fake API with the "actions_list" call the benchmarks run
// against it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>

#include "tests/e2e/harness.h"

namespace bench {

using Clock = std::chrono::steady_clock;
inline constexpr const char* kOrg = "0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c";

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The server's command line and environment: Orlan mode against `url`,
// logging only errors, to stderr.
inline std::vector<std::string> ServerArgs(const std::string& url) {
  return {"stdio", "--url", url, "--organization-id", kOrg, "--logfile", "stderr"};
}
inline const e2e::Env kServerEnv = {{"TOLVERN_PERSONAL_ACCESS_TOKEN", "tlo_pat_bench"},
                                    {"TOLVERN_ORLAN_MCP_LOG_LEVEL", "error"}};

// The server in Orlan mode against `api`, initialized; null (with a message
// on stderr) when it does not start.
inline std::unique_ptr<e2e::ServerProcess> StartServer(const e2e::FakeHttpServer& api) {
  auto server = e2e::ServerProcess::Start(ServerArgs(api.localhost_url()), kServerEnv);
  if (!server || !server->Initialize().find("serverInfo")) {
    std::fprintf(stderr, "server did not start\n");
    return nullptr;
  }
  return server;
}

// The API request of an "actions_list" call, and the call itself.
inline const std::string kExtensionsPath = std::string("/v1/organizations/") + kOrg + "/extensions";
inline std::string ActionsListCall(int64_t id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"actions_list","arguments":{"organizationId":")" + kOrg +
         R"("}}})";
}

// A fake API on 127.0.0.1 that answers every request with `body`, after
// `delay_ms`; both are set while no request is under way.
struct FakeApi {
  std::string body;
  std::atomic<int> delay_ms{0};
  e2e::FakeHttpServer http;  // last: stops before what its answers read

  FakeApi() {
    http.SetFallback([this](const e2e::RecordedRequest&) {
      e2e::Reply r{200, body};
      r.delay = std::chrono::milliseconds(delay_ms.load());
      return r;
    });
  }

  // The fake's own answer time, ms: a direct request for the extensions on
  // a fresh connection, as the server opens one per tool call. The body is
  // counted, not kept, so the reader adds as little as it can to what is
  // subtracted.
  double Direct() {
    auto start = Clock::now();
    httplib::Client c("127.0.0.1", http.port());
    size_t got = 0;
    auto res = c.Get(kExtensionsPath, [&](const char*, size_t len) {
      got += len;
      return true;
    });
    if (!res || res->status != 200 || got != body.size()) {
      std::fprintf(stderr, "direct request to the fake API failed\n");
      std::exit(1);
    }
    return ms(Clock::now() - start);
  }
};

}  // namespace bench
