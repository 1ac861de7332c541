// What the benchmark programs share: timing, medians, and the server started
// over stdio against a fake API as the benchmarks run it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace bench {

using Clock = std::chrono::steady_clock;
inline constexpr const char* kOrg = "0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c";

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The server in Orlan mode against `api`, initialized; null (with a message
// on stderr) when it does not start.
inline std::unique_ptr<e2e::ServerProcess> StartServer(const e2e::FakeHttpServer& api) {
  auto server = e2e::ServerProcess::Start(
      {"stdio", "--url", api.localhost_url(), "--organization-id", kOrg, "--logfile", "stderr"},
      {{"TOLVERN_PERSONAL_ACCESS_TOKEN", "tlo_pat_bench"}, {"TOLVERN_ORLAN_MCP_LOG_LEVEL", "error"}});
  if (!server || !server->Initialize().find("serverInfo")) {
    std::fprintf(stderr, "server did not start\n");
    return nullptr;
  }
  return server;
}

}  // namespace bench
