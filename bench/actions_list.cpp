// Round-trip benchmark of the "actions_list" tool against a local fake API
// (built and run by bench/actions_list.sh; not a test).
//
// In one run: the fake's own answer time (a direct request on a fresh
// connection, as the server opens one per tool call) against one tool call
// over stdio, both medians of N interleaved samples; then, with the fake
// answering after 20 ms, one call against five calls sent at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <httplib.h>

#include "bench/bench_support.h"
#include "tests/e2e/harness.h"

namespace {

using bench::Clock;
using bench::kOrg;
using bench::median;
using bench::ms;

std::string manifests() {
  std::string body = R"({"manifests":[)";
  for (int i = 0; i < 5; ++i) {
    if (i) body += ",";
    body += R"({"id":"m)" + std::to_string(i) + R"(","name":"Action )" + std::to_string(i) + R"(","version":"1.0"})";
  }
  return body + R"(],"pagination":{"page":1}})";
}

// Sends `n` calls at once and waits for all their replies.
void callMany(e2e::ServerProcess& server, int n, int64_t& next_id) {
  for (int i = 0; i < n; ++i) {
    std::string msg = R"({"jsonrpc":"2.0","id":)" + std::to_string(next_id++) +
                      R"(,"method":"tools/call","params":{"name":"actions_list","arguments":{"organizationId":")" +
                      kOrg + R"("}}})";
    server.Send(msg);
  }
  for (int i = 0; i < n; ++i) {
    auto line = server.ReadLine(std::chrono::seconds(30));
    if (!line || line->find("\"isError\":true") != std::string::npos) {
      std::fprintf(stderr, "tool call failed: %s\n", line ? line->c_str() : "(no reply)");
      std::exit(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  std::string body = manifests();
  e2e::FakeHttpServer api;
  std::atomic<int> delay_ms{0};
  api.SetFallback([&](const e2e::RecordedRequest&) {
    e2e::Reply r{200, body};
    r.delay = std::chrono::milliseconds(delay_ms.load());
    return r;
  });
  auto server = bench::StartServer(api);
  if (!server) return 1;
  int64_t next_id = 1000;
  const std::string path = std::string("/v1/organizations/") + kOrg + "/extensions";
  auto direct = [&] {
    auto start = Clock::now();
    httplib::Client c("127.0.0.1", api.port());  // a fresh connection each time
    auto res = c.Get(path, {{"Accept", "application/json"}});
    if (!res || res->status != 200) std::exit(1);
    return ms(Clock::now() - start);
  };
  auto one = [&](int n) {
    auto start = Clock::now();
    callMany(*server, n, next_id);
    return ms(Clock::now() - start);
  };

  for (int i = 0; i < 20; ++i) {  // warm up both paths
    direct();
    one(1);
  }
  std::vector<double> d, t;
  for (int i = 0; i < calls; ++i) {  // interleaved: both see the same machine load
    d.push_back(direct());
    t.push_back(one(1));
  }
  double dm = median(d), tm = median(t);
  std::printf("fake API direct request, median of %d: %.3f ms\n", calls, dm);
  std::printf("actions_list round trip, median of %d: %.3f ms\n", calls, tm);
  std::printf("server adds per call: %.3f ms (target < 1 ms): %s\n", tm - dm, tm - dm < 1 ? "ok" : "MISSED");

  delay_ms = 20;
  const int rounds = 20;
  std::vector<double> singles, fives;
  for (int i = 0; i < rounds; ++i) {
    singles.push_back(one(1));
    fives.push_back(one(5));
  }
  double s = median(singles), f = median(fives);
  std::printf("with a 20 ms API: one call %.3f ms, five concurrent calls %.3f ms (median of %d)\n", s, f, rounds);
  std::printf("ratio five/one: %.3f (target < 1.2): %s\n", f / s, f / s < 1.2 ? "ok" : "MISSED");
  server->CloseStdin();
  server->Wait();
  return 0;
}
