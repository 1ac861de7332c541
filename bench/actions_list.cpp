// Round-trip benchmark of the "actions_list" tool against a local fake API
// (built and run by bench/actions_list.sh; not a test).
//
// In one run: the fake's own answer time (a direct request on a fresh
// connection, as the server opens one per tool call) against one tool call
// over stdio, both medians of N interleaved samples; then, with the fake
// answering after 20 ms, one call against five calls sent at once.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/e2e/harness.h"

namespace {

using bench::Clock;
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
  for (int i = 0; i < n; ++i) server.Send(bench::ActionsListCall(next_id++));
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
  bench::FakeApi api;
  api.body = manifests();
  auto server = bench::StartServer(api.http);
  if (!server) return 1;
  int64_t next_id = 1000;
  auto one = [&](int n) {
    auto start = Clock::now();
    callMany(*server, n, next_id);
    return ms(Clock::now() - start);
  };

  for (int i = 0; i < 20; ++i) {  // warm up both paths
    api.Direct();
    one(1);
  }
  std::vector<double> d, t;
  for (int i = 0; i < calls; ++i) {  // interleaved: both see the same machine load
    d.push_back(api.Direct());
    t.push_back(one(1));
  }
  double dm = median(d), tm = median(t);
  std::printf("fake API direct request, median of %d: %.3f ms\n", calls, dm);
  std::printf("actions_list round trip, median of %d: %.3f ms\n", calls, tm);
  std::printf("server adds per call: %.3f ms (target < 1 ms): %s\n", tm - dm, tm - dm < 1 ? "ok" : "MISSED");

  api.delay_ms = 20;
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
