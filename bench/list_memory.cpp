// Peak memory and time of one tool call whose API reply is one long list
// (built and run by bench/list_memory.sh; not a test).
//
// Per row a fresh server, in its mode, against a fake API on 127.0.0.1 that
// answers every request with the row's body in one write; after a warm-up
// call on an empty reply, one call of the row's tool over stdio. Measured:
// the reply's bytes, the answer's (the tool result's text items, and the
// whole reply line), the server's peak resident size above its size before
// the call (VmHWM after clear_refs, and VmRSS polled every 5 ms), and the
// call's wall time. The bound: 6 x (reply + answer) + 64 MB, and an answer
// within 30 s. A server past 8 GB or 60 s is killed and its row fails.
// Usage: list_memory [--list] [ROW ...]   (rows whose name holds any ROW;
// default every row)
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "lib/json/json.h"

namespace {

constexpr double kMB = 1e6;
constexpr long kKillKiB = 8L << 20;  // 8 GiB resident
constexpr double kKillMs = 60000;
constexpr double kAnswerMs = 30000;
constexpr rlim_t kAddressSpace = rlim_t{16} << 30;  // a backstop for the watchdog

// `head`, then `item` repeated with commas up to about `bytes`, then `tail`.
std::string repeated(const char* head, const char* item, const char* tail, size_t bytes) {
  std::string body = head;
  const size_t item_size = std::strlen(item), tail_size = std::strlen(tail);
  body.reserve(bytes + item_size);
  for (bool first = true; body.size() + item_size + 1 + tail_size <= bytes; first = false) {
    if (!first) body += ',';
    body += item;
  }
  return body + tail;
}

// A JORV job as the job list gives it: about 109 bytes.
void jorvJob(char* buf, size_t size, int i) {
  std::snprintf(buf, size,
                R"({"jobId":"%08d-4d5e-8f90","jobName":"job_%d_20260101","status":"completed",)"
                R"("outcome":"success","start":"2026-01-%02dT%02d:%02d:00.000Z"})",
                i, i, 1 + i % 28, i % 24, i % 60);
}

// Members of an object, each of its own name: a number, an empty object.
void numberMember(char* buf, size_t size, int i) { std::snprintf(buf, size, R"("k%d":0)", i); }
void objectMember(char* buf, size_t size, int i) { std::snprintf(buf, size, R"("k%d":{})", i); }

// A row: a name to select it by, the mode, the tool and its arguments, and
// the reply body for about `bytes`.
struct Row {
  const char* name;
  bool jorv;
  const char* tool;
  const char* arguments;
  // The body: `item` repeated between `head` and `tail`, or, without an
  // item, printed by `printer` between them.
  const char* head;
  const char* item;
  const char* tail;
  size_t bytes;
  bench::ItemPrinter printer = nullptr;
};

constexpr size_t k1 = 1000000, k4 = 4000000, k16 = 16000000, k33 = 33500000, k60 = 60000000;
#define ORG "\"0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c\""
#define UUID_B "\"1b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c\""
#define UUID_C "\"2b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c\""
#define UUID_D "\"3b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c\""
constexpr const char* kActionsArgs = R"({"organizationId":)" ORG "}";
constexpr const char* kRunsArgs = R"({"subOrganizationId":)" ORG R"(,"componentId":)" UUID_B "}";
constexpr const char* kJobsArgs =
    R"({"subOrganizationId":)" ORG R"(,"componentId":)" UUID_B R"(,"runId":)" UUID_C R"(,"automationId":)" UUID_D "}";

const std::vector<Row>& rows() {
  static const std::vector<Row> all = {
      // JORV: tiny jobs and realistic ones.
      {"jorv-jobs-empty-1mb", true, "jorv_jobs_list", "{}", R"({"job":[)", "{}", "]}", k1},
      {"jorv-jobs-empty-4mb", true, "jorv_jobs_list", "{}", R"({"job":[)", "{}", "]}", k4},
      {"jorv-jobs-empty-33mb", true, "jorv_jobs_list", "{}", R"({"job":[)", "{}", "]}", k33},
      {"jorv-jobs-16mb", true, "jorv_jobs_list", "{}", R"({"job":[)", nullptr, "]}", k16, jorvJob},
      {"jorv-jobs-60mb", true, "jorv_jobs_list", "{}", R"({"job":[)", nullptr, "]}", k60, jorvJob},
      // Orlan: manifests, tiny and realistic.
      {"orlan-actions-empty-4mb", false, "actions_list", kActionsArgs, R"({"manifests":[)", "{}", "]}", k4},
      {"orlan-actions-empty-33mb", false, "actions_list", kActionsArgs, R"({"manifests":[)", "{}", "]}", k33},
      {"orlan-actions-16mb", false, "actions_list", kActionsArgs, bench::kManifestsHead, nullptr,
       bench::kManifestsTail, k16, bench::ManifestItem},
      // A nested list of records: one manifest with many empty contributions.
      {"orlan-actions-contributions-33mb", false, "actions_list", kActionsArgs,
       R"({"manifests":[{"contributions":[)", "{}", "]}]}", k33},
      // Free values (json::Value trees) in a contribution's spec: numbers,
      // empty objects, empty lists, and one object of many members.
      {"orlan-actions-spec-zeros-60mb", false, "actions_list", kActionsArgs,
       R"({"manifests":[{"contributions":[{"spec":[)", "0", "]}]}]}", k60},
      {"orlan-actions-spec-objects-60mb", false, "actions_list", kActionsArgs,
       R"({"manifests":[{"contributions":[{"spec":[)", "{}", "]}]}]}", k60},
      {"orlan-actions-spec-lists-60mb", false, "actions_list", kActionsArgs,
       R"({"manifests":[{"contributions":[{"spec":[)", "[]", "]}]}]}", k60},
      {"orlan-actions-spec-members-33mb", false, "actions_list", kActionsArgs,
       R"({"manifests":[{"contributions":[{"spec":{)", nullptr, "}}]}]}", k33, numberMember},
      // Tools whose answer leaves most of the list out.
      {"orlan-runs-empty-33mb", false, "runs_list", kRunsArgs, R"({"runs":[)", "{}", "]}", k33},
      // A member the run does not have: skipped, not kept (a control).
      {"orlan-runs-unknown-member-33mb", false, "runs_list", kRunsArgs, R"({"runs":[{"jobs":[)", "{}", "]}]}", k33},
      {"orlan-automation-jobs-empty-33mb", false, "automation_jobs_list", kJobsArgs, R"({"jobs":[)", "{}", "]}", k33},
      {"orlan-automation-jobs-children-33mb", false, "automation_jobs_list", kJobsArgs,
       R"({"jobs":[{"childJobs":[)", "{}", "]}]}", k33},
      {"orlan-repositories-search-none-33mb", false, "repositories_search", R"({"query":"nomatch"})",
       R"({"repository":[)", "{}", "]}", k33},
      {"orlan-repositories-list-empty-33mb", false, "repositories_list", kActionsArgs, R"({"repository":[)", "{}",
       "]}", k33},
      // A map of records inside a record.
      {"orlan-organizations-metadata-33mb", false, "organizations_list",
       R"({"userId":)" ORG R"(,"nested":false})", R"({"organizations":[{"metadata":{)", nullptr, "}}]}", k33, objectMember},
  };
  return all;
}

std::string body(const Row& row) {
  if (row.item) return repeated(row.head, row.item, row.tail, row.bytes);
  return bench::Generated(row.head, row.tail, INT32_MAX, row.printer, row.bytes);
}

std::string toolCall(int id, const Row& row) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
         row.tool + R"(","arguments":)" + row.arguments + "}}";
}

uint64_t fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

struct Measure {
  size_t reply = 0, text = 0, line = 0;
  bool answered = false, text_known = false, is_error = false;
  std::string note;  // why there is no answer, or the error result's text
  double peak_mb = 0, ms = 0;
  uint64_t hash = 0;
};

Measure run(const Row& row) {
  Measure m;
  bench::FakeApi api;
  api.http.On("POST", "/rest/v1.0/sessions", e2e::Reply{200, "bench-session", "text/plain"});
  api.body = "{}";
  std::vector<std::string> args =
      row.jorv ? std::vector<std::string>{"stdio", "--mode", "jorv", "--url", api.http.localhost_url(), "--logfile",
                                          "stderr"}
               : bench::ServerArgs(api.http.localhost_url());
  e2e::Env env = row.jorv ? e2e::Env{{"TOLVERN_JORV_PERSONAL_ACCESS_TOKEN", "bench"},
                                     {"TOLVERN_ORLAN_MCP_LOG_LEVEL", "error"}}
                          : bench::kServerEnv;
  bench::PipedServer server;
  if (!server.Start(e2e::ServerBinary(), args, env, kAddressSpace)) std::exit(1);
  server.Send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
              R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
  server.ReadLine();
  server.Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  server.Send(toolCall(2, row));  // warm-up on an empty reply
  server.ReadLine();

  api.body = body(row);
  m.reply = api.body.size();

  bench::ResetPeak(server.pid);
  const long idle = bench::StatusKB(server.pid, "VmRSS:");
  long peak = idle;
  const auto start = bench::Clock::now();
  server.Send(toolCall(3, row));
  auto line = server.ReadLine([&] {
    peak = std::max(peak, bench::StatusKB(server.pid, "VmRSS:"));
    if (peak > kKillKiB) m.note = "killed: past 8 GB";
    if (bench::ms(bench::Clock::now() - start) > kKillMs) m.note = "killed: past 60 s";
    return m.note.empty();
  });
  m.ms = bench::ms(bench::Clock::now() - start);
  peak = std::max({peak, bench::StatusKB(server.pid, "VmHWM:"), bench::StatusKB(server.pid, "VmRSS:")});
  m.peak_mb = static_cast<double>(peak - idle) * 1024 / kMB;
  if (!line) {
    if (m.note.empty()) m.note = "server ended without an answer";
    server.Kill();
    return m;
  }
  m.answered = true;
  m.line = server.line_bytes;
  m.hash = server.line_kept ? fnv1a(*line) : 0;
  if (server.line_kept) {
    auto reply = json::Parse(*line);
    if (reply.ok()) {
      const json::Value* result = reply->find("result");
      const json::Value* content = result ? result->find("content") : nullptr;
      if (content && content->is_array()) {
        m.text_known = true;
        for (const auto& item : content->as_array()) {
          if (const json::Value* t = item.find("text"); t && t->is_string()) m.text += t->as_string().size();
        }
        const json::Value* is_error = result->find("isError");
        m.is_error = is_error && is_error->as_bool();
        if (m.is_error) m.note = content->as_array()[0].find("text")->as_string().substr(0, 120);
      } else if (const json::Value* error = reply->find("error")) {
        m.is_error = true;
        m.note = "JSON-RPC error: " + json::Write(*error).substr(0, 120);
      }
    }
  } else {
    m.note = "reply line too long for the reader to keep";
  }
  server.Stop();
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--list") == 0) {
      for (const Row& row : rows()) std::printf("%s\n", row.name);
      return 0;
    }
    wanted.push_back(argv[i]);
  }
  std::printf("%-38s %-21s %10s %10s %10s %10s %10s %9s %-4s %s\n", "row", "tool", "reply MB", "text MB", "line MB",
              "peak MB", "bound MB", "time s", "ok", "answer");
  bool all_ok = true;
  int ran = 0;
  for (const Row& row : rows()) {
    bool selected = wanted.empty();
    for (const auto& w : wanted) selected = selected || std::strstr(row.name, w.c_str());
    if (!selected) continue;
    ++ran;
    Measure m = run(row);
    // Without the text's size the line's stands for it.
    const double answer = static_cast<double>(m.text_known ? m.text : m.line);
    const double bound = 6 * (static_cast<double>(m.reply) + answer) / kMB + 64;
    const bool ok = m.answered && m.peak_mb <= bound && m.ms <= kAnswerMs;
    all_ok = all_ok && ok;
    char hash[32];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(m.hash));
    std::string what = !m.answered ? m.note : m.is_error ? "error: " + m.note : std::string("result ") + hash;
    if (m.answered && !m.is_error && !m.note.empty()) what += " (" + m.note + ")";
    std::printf("%-38s %-21s %10.1f %10.1f %10.1f %10.1f %10.1f %9.2f %-4s %s\n", row.name, row.tool,
                static_cast<double>(m.reply) / kMB, m.text_known ? static_cast<double>(m.text) / kMB : -1.0,
                static_cast<double>(m.line) / kMB, m.peak_mb, bound, m.ms / 1000, ok ? "yes" : "NO", what.c_str());
    std::fflush(stdout);
  }
  if (ran == 0) {
    std::fprintf(stderr, "no row selected (--list shows them)\n");
    return 2;
  }
  return all_ok ? 0 : 3;
}
