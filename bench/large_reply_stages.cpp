// Times the stages one large "actions_list" reply goes through inside the
// server, in process, with the heap in use after each (a profiling aid for
// bench/large_reply.sh; not a test).
// Usage: large_reply_stages BODY.json [RUNS [--no-tree]]
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "lib/json/json.h"
#include "lib/mcp/mcp.h"
#include "lib/services/platform/api/models/models.h"
#include "lib/services/toolsets/results.h"
#include "lib/support/heap.h"

namespace models = platform_service::models;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  support::KeepFreedMemoryForReuse();  // the heap as the server sets it up
  std::ifstream in(argv[1], std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), {});
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const bool tree = !(argc > 3 && std::string(argv[3]) == "--no-tree");
  const char* names[] = {"read records from the text", "records to text", "free the records",
                         "reply line",                 "(parse to a tree)", "(tree to records)"};
  constexpr int kStages = sizeof names / sizeof names[0];
  std::vector<double> t[kStages];
  size_t mem[kStages] = {};
  auto inUse = [] { return mallinfo2().uordblks + mallinfo2().hblkhd; };
  const size_t base = inUse();
  Clock::time_point at;
  auto lap = [&](int stage) {
    auto now = Clock::now();
    t[stage].push_back(std::chrono::duration<double, std::milli>(now - at).count());
    mem[stage] = inUse() - base;
    at = now;
  };
  size_t size = 0;
  for (int i = 0; i < runs; ++i) {
    at = Clock::now();
    // What the server does.
    auto read = records::Parse<models::ExtensionExtensionManifestsResponse>(body);
    if (!read.ok()) return 1;
    lap(0);
    auto result = toolsets::NewToolResultMulti();
    {
      models::ExtensionExtensionManifestsResponse r = std::move(*read);
      auto text = records::Marshal(r.Manifests);
      if (!text.ok()) return 1;
      result.content.push_back(mcp::Content{"text", std::move(*text)});
      lap(1);
    }
    lap(2);
    std::string line = json::Write(mcp::ToJSON(mcp::CallToolResult(std::move(result))), {true, true}, 96);
    line.insert(0, "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":");
    line += "}\n";
    size = line.size();
    lap(3);
    line = std::string();
    if (!tree) continue;
    // The tree way, for comparison.
    at = Clock::now();
    auto value = json::Parse(body, {.max_depth = records::kMaxDepth});
    lap(4);
    models::ExtensionExtensionManifestsResponse r;
    if (records::FromJSON(*value, r)) return 1;
    lap(5);
  }
  // Medians: on a shared machine a few runs take twice as long.
  double all = 0;
  for (int i = 0; i < kStages; ++i) {
    const double m = t[i].empty() ? 0 : bench::median(t[i]);
    std::printf("%-28s %8.2f ms, then %6.1f MB in use\n", names[i], m, mem[i] / 1e6);
    if (i < 4) all += m;
  }
  std::printf("%-28s %8.2f ms (body %.1f MB, reply line %.1f MB)\n", "the server's stages", all, body.size() / 1e6,
              size / 1e6);
}
