// Times the stages one large "actions_list" reply goes through inside the
// server, in process (a profiling aid for bench/large_reply.sh; not a test).
// Usage: large_reply_stages BODY.json [RUNS]
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "lib/json/json.h"
#include "lib/mcp/mcp.h"
#include "lib/services/platform/api/models/models.h"
#include "lib/services/toolsets/results.h"

namespace models = platform_service::models;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), {});
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  double t[7] = {};
  size_t mem[7] = {};
  auto inUse = [] { return mallinfo2().uordblks + mallinfo2().hblkhd; };
  size_t base = inUse();
  auto lap = [](Clock::time_point& since) {
    auto now = Clock::now();
    double ms = std::chrono::duration<double, std::milli>(now - since).count();
    since = now;
    return ms;
  };
  size_t size = 0;
  for (int i = 0; i < runs; ++i) {
    auto at = Clock::now();
    size_t used = 0;
    auto value = json::ParseFirst(body, &used, {.max_depth = models::kMaxDepth});
    t[0] += lap(at);
    mem[0] = inUse() - base;
    models::ExtensionExtensionManifestsResponse r;
    if (auto err = models::FromJSON(*value, r)) return 1;
    t[1] += lap(at);
    mem[1] = inUse() - base;
    { json::Value gone = std::move(*value); }
    t[2] += lap(at);
    mem[2] = inUse() - base;
    {
      auto text = models::Marshal(r.Manifests);
      if (!text.ok()) return 1;
      t[6] += lap(at);
      mem[6] = inUse() - base;
    }
    at = Clock::now();
    auto tree = models::ToJSON(r.Manifests);
    t[3] += lap(at);
    mem[3] = inUse() - base;
    auto result = toolsets::NewToolResultMulti();
    if (result.AddJSONTextContent(tree)) return 1;
    mcp::CallToolResult call(std::move(result));
    t[4] += lap(at);
    mem[4] = inUse() - base;
    std::string line = json::Write(mcp::ToJSON(call), {true, true});
    size = line.size();
    t[5] += lap(at);
    mem[5] = inUse() - base;
  }
  const char* names[] = {"parse body", "read records", "free body tree", "records to tree",
                         "tree to text (tool result)", "result to reply text",
                         "records to text (Marshal)"};
  double all = 0;
  for (int i = 0; i < 7; ++i) {
    std::printf("%-28s %8.2f ms, then %6.1f MB in use\n", names[i], t[i] / runs, mem[i] / 1e6);
    if (i < 6) all += t[i] / runs;
  }
  std::printf("%-28s %8.2f ms (body %.1f MB, reply %.1f MB)\n", "all", all, body.size() / 1e6, size / 1e6);
}
