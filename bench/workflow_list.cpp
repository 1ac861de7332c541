// "workflow_list" with a trigger filter against a local fake API whose every
// YAML answer takes 50 ms (built and run by bench/workflow_list.sh; not a
// test): the median wall time of one call over 30 automations, and the most
// YAML requests the fake saw under way at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/e2e/harness.h"

namespace {

using bench::Clock;
using bench::kOrg;
using bench::median;
constexpr const char* kComponent = "6f1d2e3c-4b5a-4978-8695-a4b3c2d1e0f9";
constexpr int kAutomations = 30;

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  const std::string base = std::string("/v1/organizations/") + kOrg + "/services/" + kComponent + "/automations";
  std::string list = R"({"automations":[)";
  for (int i = 0; i < kAutomations; ++i) {
    list += (i ? "," : "") + std::string(R"({"id":"w)") + std::to_string(i) + R"(","name":"wf )" + std::to_string(i) +
            R"("})";
  }
  list += "]}";
  e2e::FakeHttpServer api;
  std::atomic<int> running{0}, peak{0};
  api.SetFallback([&](const e2e::RecordedRequest& r) {
    if (r.path == base) return e2e::Reply{200, list};
    int now = ++running;
    for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --running;
    return e2e::Reply{200, R"({"yamlContent":"on:\n  push:\n"})"};
  });
  auto server = bench::StartServer(api);
  if (!server) return 1;
  json::Value args{{"organizationId", kOrg}, {"componentId", kComponent}, {"triggerFilter", "push"}};
  std::vector<double> times;
  for (int i = 0; i < rounds + 2; ++i) {
    auto start = Clock::now();
    json::Value result = server->CallTool("workflow_list", args, std::chrono::seconds(30));
    double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const json::Value* is_error = result.find("isError");
    if (!result.find("content") || (is_error && is_error->as_bool())) {
      std::fprintf(stderr, "tool call failed: %s\n", json::Write(result).c_str());
      return 1;
    }
    if (i >= 2) times.push_back(took);  // the first two warm up
  }
  double m = median(times);
  std::printf("workflow_list over %d automations, 50 ms per YAML answer, median of %d: %.1f ms (target < 500 ms): %s\n",
              kAutomations, rounds, m, m < 500 ? "ok" : "MISSED");
  std::printf("most YAML requests under way at once: %d (bound 10)\n", peak.load());
  server->CloseStdin();
  server->Wait();
  return 0;
}
