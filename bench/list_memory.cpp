// Peak memory and time of one tool call whose API replies are long: one
// long list, or YAML texts (built and run by bench/list_memory.sh; not a
// test).
//
// Per row a fresh server, in its mode, against a fake API on 127.0.0.1 that
// answers every request with the row's body in one write (workflow_list's
// YAML requests each with its automation's own); after a warm-up call on
// empty replies, one call of the row's tool over stdio. Measured: the bytes
// of all the call's API replies and of its arguments, the answer's (the
// tool result's text items, and the whole reply line), the server's peak
// resident size above its size before the call (VmHWM after clear_refs, and
// VmRSS polled every 5 ms), and the call's wall time. The bound: 6 x
// (replies + arguments + answer) + 64 MB, an answer within 30 s, and an
// answer to a ping after it. A timed row's call runs once more, in a server
// of its own, on an ordinary text of the same size, and must answer within
// three times that and at least 2 s. A server past 8 GB or 60 s is killed
// and its row fails.
// Usage: list_memory [--list] [ROW ...]   (rows whose name holds any ROW;
// default every row)
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "lib/json/json.h"

namespace {

constexpr double kMB = 1e6;
constexpr long kKillKiB = 8L << 20;  // 8 GiB resident
constexpr double kKillMs = 60000;
constexpr double kAnswerMs = 30000;
// A timed row's call may take this many times the ordinary text's, and
// never less than kLeastMostMs.
constexpr double kMostRatio = 3, kLeastMostMs = 2000;
constexpr rlim_t kAddressSpace = rlim_t{16} << 30;  // a backstop for the watchdog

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
// the reply body to every request, of `content_type`. A row with YAML
// texts: with `automations`, the body is the list of that many automations
// (workflow_list's), each of whose YAML replies carries `yaml` (the odd
// ones' `odd_yaml`, when that has items); without, `yaml` is the "content"
// argument, added to the others. With `items`, the answer must list that
// many; with `must_answer`, an error result fails the row. When `ordinary`
// has items, the same call on it in place of the row's text (`yaml`, or the
// body when there is none) is timed too, and the row's call must answer
// within three times that and at least 2 s.
struct Row {
  std::string name;
  bool jorv;
  const char* tool;
  const char* arguments;
  bench::Text body;
  const char* content_type = "application/json";
  int automations = 0;
  bench::Text yaml = {};
  bench::Text odd_yaml = {};
  int items = -1;
  bool must_answer = false;
  bench::Text ordinary = {};
};

constexpr size_t k1 = 1000000, k4 = 4000000, k16 = 16000000, k33 = 33500000, k60 = 60000000;
#define ORG "\"0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c\""
#define COMPONENT "1b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c"
#define UUID_B "\"" COMPONENT "\""
#define UUID_C "\"2b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c\""
#define UUID_D "\"3b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c\""
constexpr const char* kActionsArgs = R"({"organizationId":)" ORG "}";
constexpr const char* kRunsArgs = R"({"subOrganizationId":)" ORG R"(,"componentId":)" UUID_B "}";
constexpr const char* kJobsArgs =
    R"({"subOrganizationId":)" ORG R"(,"componentId":)" UUID_B R"(,"runId":)" UUID_C R"(,"automationId":)" UUID_D "}";
constexpr const char* kWorkflowsArgs = R"({"organizationId":)" ORG R"(,"componentId":)" UUID_B R"(,"triggerFilter":"push"})";
constexpr const char* kUpdateArgs =
    R"({"organizationId":)" ORG R"(,"componentId":)" UUID_B R"(,"automationId":)" UUID_D R"(,"commitSha":"c0ffee"})";
const std::string kAutomationsPath = std::string("/v1/organizations/") + bench::kOrg + "/services/" COMPONENT "/automations";

// A YAML text through the three tools that read it: the content
// workflow_validate checks, one automation's YAML for workflow_list, a YAML
// reply to actions_list (`reply`, when it differs). With `must_read`, each
// call must read the text and answer with what it holds; with `timed`, each
// must answer within three times what an ordinary text of its size takes
// (a workflow, or a reply of manifests).
void throughEachTool(std::vector<Row>& rows, const std::string& name, const bench::Text& workflow,
                     const bench::Text& reply, bool must_read, bool timed) {
  const bench::Text& body = reply.has_items() ? reply : workflow;
  const bench::Text ordinary_workflow = timed ? bench::OrdinaryWorkflow(workflow.bytes) : bench::Text{};
  rows.push_back({.name = "orlan-validate-" + name, .tool = "workflow_validate", .arguments = "{}",
                  .yaml = workflow, .must_answer = must_read, .ordinary = ordinary_workflow});
  rows.push_back({.name = "orlan-workflows-" + name, .tool = "workflow_list", .arguments = kWorkflowsArgs,
                  .automations = 1, .yaml = workflow, .items = must_read ? 1 : -1, .ordinary = ordinary_workflow});
  rows.push_back({.name = "orlan-actions-yaml-" + name, .tool = "actions_list", .arguments = kActionsArgs,
                  .body = body, .content_type = "application/x-yaml", .must_answer = must_read,
                  .ordinary = timed ? bench::YAMLManifestsWithin(body.bytes) : bench::Text{}});
}

// Rows of YAML texts whose cost is easily misjudged before they are read
// (bench/texts.h), each through the three tools.
std::vector<Row> withMisjudgedTexts(std::vector<Row> rows) {
  const struct {
    const char* name;
    bench::Text workflow, reply = {};
    bool must_read = false;
  } texts[] = {
      {"run-block-1mb", bench::FlowListAfter(bench::kAfterRunBlock, k1)},
      {"greater-1mb", bench::FlowListAfter(bench::kAfterGreater, k1)},
      {"quote-1mb", bench::FlowListAfter(bench::kAfterQuote, k1)},
      {"open-brackets-1m", bench::OpenBrackets(1000000)},
      {"plain-brackets-800kb", bench::PlainBrackets(bench::kPlainInStep, 800000),
       bench::PlainBrackets(bench::kPlainInManifest, 800000), true},
  };
  for (const auto& t : texts) throughEachTool(rows, t.name, t.workflow, t.reply, t.must_read, false);
  return rows;
}

// Rows of texts crafted to take libyaml long or to grow what it is handed
// (bench/texts.h), each through the three tools and timed against an
// ordinary text of its size: directives by the thousand, and block texts
// dense with NEL or U+2028, or of ASCII, with lone carriage returns or line
// feeds.
std::vector<Row> withCraftedTexts(std::vector<Row> rows) {
  constexpr size_t k2 = 2000000, k5 = 5000000, k20 = 20000000;
  const struct {
    const char* name;
    bench::Text text;
  } texts[] = {
      {"tag-directives-1mb", bench::Directives(bench::TagDirective, k1)},
      {"tag-directives-2mb", bench::Directives(bench::TagDirective, k2)},
      {"tag-directives-5mb", bench::Directives(bench::TagDirective, k5)},
      {"tag-directives-20mb", bench::Directives(bench::TagDirective, k20)},
      {"directives-then-tags-5mb", bench::DirectivesThenTagged(k5)},
      {"one-handle-5mb", bench::Directives(bench::OneHandleDirective, k5)},
      {"reserved-directives-5mb", bench::Directives(nullptr, k5, "%FOO bar")},
      {"nel-lone-cr-19mb", bench::BlockLines(bench::kNelLine, "\r", 19300000)},
      {"nel-lone-cr-31mb", bench::BlockLines(bench::kNelLine, "\r", 30900000)},
      {"nel-lone-cr-39mb", bench::BlockLines(bench::kNelLine, "\r", 38600000)},
      {"nel-lone-cr-62mb", bench::BlockLines(bench::kNelLine, "\r", 61800000)},
      {"nel-line-feeds-39mb", bench::BlockLines(bench::kNelLine, "\n", 38600000)},
      {"u2028-lone-cr-19mb", bench::BlockLines(bench::kLineSeparatorLine, "\r", 19300000)},
      {"u2028-lone-cr-39mb", bench::BlockLines(bench::kLineSeparatorLine, "\r", 38600000)},
      {"ascii-lone-cr-64mb", bench::BlockLines(bench::kLettersLine, "\r", 64000000)},
  };
  for (const auto& t : texts) throughEachTool(rows, t.name, t.text, {}, false, true);
  return rows;
}

const std::vector<Row>& rows() {
  static const std::vector<Row> all = withCraftedTexts(withMisjudgedTexts({
      // JORV: tiny jobs and realistic ones.
      {"jorv-jobs-empty-1mb", true, "jorv_jobs_list", "{}", {R"({"job":[)", "{}", "]}", k1}},
      {"jorv-jobs-empty-4mb", true, "jorv_jobs_list", "{}", {R"({"job":[)", "{}", "]}", k4}},
      {"jorv-jobs-empty-33mb", true, "jorv_jobs_list", "{}", {R"({"job":[)", "{}", "]}", k33}},
      {"jorv-jobs-16mb", true, "jorv_jobs_list", "{}", {R"({"job":[)", nullptr, "]}", k16, jorvJob}},
      {"jorv-jobs-60mb", true, "jorv_jobs_list", "{}", {R"({"job":[)", nullptr, "]}", k60, jorvJob}},
      // Orlan: manifests, tiny and realistic.
      {"orlan-actions-empty-4mb", false, "actions_list", kActionsArgs, {R"({"manifests":[)", "{}", "]}", k4}},
      {"orlan-actions-empty-33mb", false, "actions_list", kActionsArgs, {R"({"manifests":[)", "{}", "]}", k33}},
      {"orlan-actions-16mb", false, "actions_list", kActionsArgs,
       {bench::kManifestsHead, nullptr, bench::kManifestsTail, k16, bench::ManifestItem}},
      // A nested list of records: one manifest with many empty contributions.
      {"orlan-actions-contributions-33mb", false, "actions_list", kActionsArgs,
       {R"({"manifests":[{"contributions":[)", "{}", "]}]}", k33}},
      // Free values (json::Value trees) in a contribution's spec: numbers,
      // empty objects, empty lists, and one object of many members.
      {"orlan-actions-spec-zeros-60mb", false, "actions_list", kActionsArgs,
       {R"({"manifests":[{"contributions":[{"spec":[)", "0", "]}]}]}", k60}},
      {"orlan-actions-spec-objects-60mb", false, "actions_list", kActionsArgs,
       {R"({"manifests":[{"contributions":[{"spec":[)", "{}", "]}]}]}", k60}},
      {"orlan-actions-spec-lists-60mb", false, "actions_list", kActionsArgs,
       {R"({"manifests":[{"contributions":[{"spec":[)", "[]", "]}]}]}", k60}},
      {"orlan-actions-spec-members-33mb", false, "actions_list", kActionsArgs,
       {R"({"manifests":[{"contributions":[{"spec":{)", nullptr, "}}]}]}", k33, numberMember}},
      // Tools whose answer leaves most of the list out.
      {"orlan-runs-empty-33mb", false, "runs_list", kRunsArgs, {R"({"runs":[)", "{}", "]}", k33}},
      // A member the run does not have: skipped, not kept (a control).
      {"orlan-runs-unknown-member-33mb", false, "runs_list", kRunsArgs, {R"({"runs":[{"jobs":[)", "{}", "]}]}", k33}},
      {"orlan-automation-jobs-empty-33mb", false, "automation_jobs_list", kJobsArgs, {R"({"jobs":[)", "{}", "]}", k33}},
      {"orlan-automation-jobs-children-33mb", false, "automation_jobs_list", kJobsArgs,
       {R"({"jobs":[{"childJobs":[)", "{}", "]}]}", k33}},
      {"orlan-repositories-search-none-33mb", false, "repositories_search", R"({"query":"nomatch"})",
       {R"({"repository":[)", "{}", "]}", k33}},
      {"orlan-repositories-list-empty-33mb", false, "repositories_list", kActionsArgs,
       {R"({"repository":[)", "{}", "]}", k33}},
      // A map of records inside a record.
      {"orlan-organizations-metadata-33mb", false, "organizations_list", R"({"userId":)" ORG R"(,"nested":false})",
       {R"({"organizations":[{"metadata":{)", nullptr, "}}]}", k33, objectMember}},
      // YAML texts: the automations' YAML that workflow_list reads to filter
      // by trigger (a text past the call's YAML memory is left out), ...
      {.name = "orlan-workflows-flow-6mb", .tool = "workflow_list", .arguments = kWorkflowsArgs, .automations = 1,
       .yaml = bench::FlowEmpties(2000000)},
      {.name = "orlan-workflows-block-12mb", .tool = "workflow_list", .arguments = kWorkflowsArgs, .automations = 1,
       .yaml = bench::BlockEmpties(12000000)},
      {.name = "orlan-workflows-flow-8x3mb", .tool = "workflow_list", .arguments = kWorkflowsArgs, .automations = 8,
       .yaml = bench::FlowEmpties(1000000)},
      {.name = "orlan-workflows-100x100-jobs", .tool = "workflow_list", .arguments = kWorkflowsArgs,
       .automations = 100, .yaml = bench::PushWorkflow(100), .odd_yaml = bench::PullRequestWorkflow(100),
       .items = 50, .must_answer = true},
      // ... the content argument that validate and update read (a text past
      // its bound is refused; update then sends nothing), ...
      {.name = "orlan-validate-flow-3mb", .tool = "workflow_validate", .arguments = "{}",
       .yaml = bench::FlowEmpties(1000000)},
      {.name = "orlan-validate-block-3mb", .tool = "workflow_validate", .arguments = "{}",
       .yaml = bench::BlockEmpties(3000000)},
      {.name = "orlan-validate-flow-9mb", .tool = "workflow_validate", .arguments = "{}",
       .yaml = bench::FlowEmpties(3000000)},
      {.name = "orlan-validate-block-9mb", .tool = "workflow_validate", .arguments = "{}",
       .yaml = bench::BlockEmpties(9000000)},
      {.name = "orlan-update-flow-3mb", .tool = "workflow_update_content", .arguments = kUpdateArgs,
       .body = {.head = R"({"commitSha":"beef"})"}, .yaml = bench::FlowEmpties(1000000)},
      // ... and a YAML reply of manifests, read into the same records as JSON.
      {.name = "orlan-actions-yaml-15500", .tool = "actions_list", .arguments = kActionsArgs,
       .body = bench::YAMLManifests(15500), .content_type = "application/x-yaml", .must_answer = true},
      {.name = "orlan-actions-yaml-40000", .tool = "actions_list", .arguments = kActionsArgs,
       .body = bench::YAMLManifests(40000), .content_type = "application/x-yaml"},
      // Texts whose cost is easily misjudged (more of them follow): a
      // larger one, and several read at once.
      {.name = "orlan-validate-greater-5mb", .tool = "workflow_validate", .arguments = "{}",
       .yaml = bench::FlowListAfter(bench::kAfterGreater, 5000000)},
      {.name = "orlan-workflows-run-block-8x1mb", .tool = "workflow_list", .arguments = kWorkflowsArgs,
       .automations = 8, .yaml = bench::FlowListAfter(bench::kAfterRunBlock, k1)},
  }));
  return all;
}

// What the fake answers and the arguments, for one call of a row.
struct Exchange {
  std::string arguments;
  std::string body;
  std::map<std::string, std::string> bodies;  // by path
};

std::string yamlReply(const std::string& yaml) { return R"({"yamlContent":)" + json::Write(json::Value(yaml)) + "}"; }

std::string withContent(const char* arguments, const std::string& content) {
  const std::string rest = arguments + 1;
  return R"({"content":)" + json::Write(json::Value(content)) + (rest == "}" ? "" : ",") + rest;
}

// The call measured, or (`warm_up`) the call before it: the row's tool on
// "{}" replies and, for a content argument, "{}" content.
Exchange exchange(const Row& row, bool warm_up) {
  const bool content = row.yaml.has_items() && !row.automations;
  if (warm_up) return {content ? withContent(row.arguments, "{}") : row.arguments, "{}", {}};
  if (content) return {withContent(row.arguments, row.yaml.Make()), row.body.Make(), {}};
  Exchange e{row.arguments, row.body.Make(), {}};
  if (!row.automations) return e;
  const std::string even = yamlReply(row.yaml.Make());
  const std::string odd = row.odd_yaml.has_items() ? yamlReply(row.odd_yaml.Make()) : even;
  e.body = R"({"automations":[)";
  for (int i = 0; i < row.automations; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "a0000000-0000-4000-8000-%012d", i);
    e.body += (i ? "," : "") + std::string(R"({"id":")") + id + R"(","name":"workflow )" + std::to_string(i) + R"("})";
    e.bodies[kAutomationsPath + "/" + id + "/yaml"] = i % 2 ? odd : even;
  }
  e.body += "]}";
  return e;
}

std::string toolCall(int id, const Row& row, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
         row.tool + R"(","arguments":)" + arguments + "}}";
}

uint64_t fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

struct Measure {
  size_t reply = 0, arguments = 0, text = 0, line = 0;
  bool answered = false, text_known = false, is_error = false;
  bool serving = false;  // a ping after the call is answered
  std::string note;  // why there is no answer, or the error result's text
  std::string shown;  // a short answer, its text
  long items = -1;    // of an answer that is a list
  int left_out = 0;   // workflow YAML texts the server logged as unread
  std::string left_out_why;
  double peak_mb = 0, ms = 0;
  uint64_t hash = 0;
};

// What the server logged of the texts it left out.
void readLeftOut(const std::string& path, Measure& m) {
  std::ifstream log(path);
  constexpr std::string_view kLeftOut = "Failed to unmarshal workflow YAML for ";
  for (std::string line; std::getline(log, line);) {
    const size_t at = line.find(kLeftOut);
    if (at == std::string::npos) continue;
    if (m.left_out++ == 0) {
      const size_t why = line.find(": ", at + kLeftOut.size());
      m.left_out_why = line.substr(why == std::string::npos ? at : why + 2, 120);
      if (m.left_out_why.ends_with('"')) m.left_out_why.pop_back();  // the end of msg="..."
    }
  }
  std::remove(path.c_str());
}

// Whether the server answers a ping within 30 s.
bool pinged(bench::PipedServer& server) {
  server.Send(R"({"jsonrpc":"2.0","id":4,"method":"ping"})");
  const auto start = bench::Clock::now();
  auto line = server.ReadLine([&] { return bench::ms(bench::Clock::now() - start) <= kAnswerMs; });
  if (!line) return false;
  auto reply = json::Parse(*line);
  const json::Value* id = reply.ok() ? reply->find("id") : nullptr;
  return id && json::Write(*id) == "4" && reply->find("result");
}

Measure run(const Row& row) {
  Measure m;
  bench::FakeApi api;
  api.http.On("POST", "/rest/v1.0/sessions", e2e::Reply{200, "bench-session", "text/plain"});
  api.content_type = row.content_type;
  const Exchange warm_up = exchange(row, true);
  api.body = warm_up.body;
  std::vector<std::string> args =
      row.jorv ? std::vector<std::string>{"stdio", "--mode", "jorv", "--url", api.http.localhost_url(), "--logfile",
                                          "stderr"}
               : bench::ServerArgs(api.http.localhost_url());
  e2e::Env env = row.jorv ? e2e::Env{{"TOLVERN_JORV_PERSONAL_ACCESS_TOKEN", "bench"},
                                     {"TOLVERN_ORLAN_MCP_LOG_LEVEL", "error"}}
                          : bench::kServerEnv;
  bench::PipedServer server;
  server.stderr_path = "/tmp/list_memory." + std::to_string(getpid()) + "." + row.name + ".log";
  if (!server.Start(e2e::ServerBinary(), args, env, kAddressSpace)) std::exit(1);
  server.Send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
              R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
  server.ReadLine();
  server.Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  server.Send(toolCall(2, row, warm_up.arguments));
  server.ReadLine();

  Exchange call = exchange(row, false);
  api.body = std::move(call.body);
  api.bodies = std::move(call.bodies);
  const std::string request = toolCall(3, row, call.arguments);
  m.arguments = call.arguments.size();
  call.arguments = {};

  api.served = 0;
  bench::ResetPeak(server.pid);
  const long idle = bench::StatusKB(server.pid, "VmRSS:");
  long peak = idle;
  const auto start = bench::Clock::now();
  server.Send(request);
  auto line = server.ReadLine([&] {
    peak = std::max(peak, bench::StatusKB(server.pid, "VmRSS:"));
    if (peak > kKillKiB) m.note = "killed: past 8 GB";
    if (bench::ms(bench::Clock::now() - start) > kKillMs) m.note = "killed: past 60 s";
    return m.note.empty();
  });
  m.ms = bench::ms(bench::Clock::now() - start);
  peak = std::max({peak, bench::StatusKB(server.pid, "VmHWM:"), bench::StatusKB(server.pid, "VmRSS:")});
  m.peak_mb = static_cast<double>(peak - idle) * 1024 / kMB;
  m.reply = api.served;
  if (!line) {
    if (m.note.empty()) m.note = "server ended without an answer";
    server.Kill();
    readLeftOut(server.stderr_path, m);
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
        const json::Value* first = content->as_array().empty() ? nullptr : content->as_array()[0].find("text");
        if (m.is_error && first && first->is_string()) m.note = first->as_string().substr(0, 120);
        if (!m.is_error && first && first->is_string()) {
          if (first->as_string().size() <= 60) m.shown = first->as_string();
          if (auto answer = json::Parse(first->as_string()); answer.ok() && answer->is_array()) {
            m.items = static_cast<long>(answer->size());
          }
        }
      } else if (const json::Value* error = reply->find("error")) {
        m.is_error = true;
        m.note = "JSON-RPC error: " + json::Write(*error).substr(0, 120);
      }
    }
  } else {
    m.note = "reply line too long for the reader to keep";
  }
  m.serving = pinged(server);
  server.Stop();
  readLeftOut(server.stderr_path, m);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--list") == 0) {
      for (const Row& row : rows()) std::printf("%s\n", row.name.c_str());
      return 0;
    }
    wanted.push_back(argv[i]);
  }
  std::printf("%-38s %-23s %10s %10s %10s %10s %10s %10s %9s %10s %9s %-4s %s\n", "row", "tool", "reply MB",
              "args MB", "text MB", "line MB", "peak MB", "bound MB", "time s", "ordinary s", "most s", "ok", "answer");
  bool all_ok = true;
  int ran = 0;
  for (const Row& row : rows()) {
    bool selected = wanted.empty();
    for (const auto& w : wanted) selected = selected || row.name.find(w) != std::string::npos;
    if (!selected) continue;
    ++ran;
    // The same call on an ordinary text in the row's text's place: how long
    // the row's call may take.
    double ordinary_ms = -1, most_ms = kAnswerMs;
    std::string ordinary_note;
    if (row.ordinary.has_items()) {
      Row plain = row;
      (row.yaml.has_items() ? plain.yaml : plain.body) = row.ordinary;
      plain.ordinary = {};
      const Measure o = run(plain);
      ordinary_ms = o.ms;
      most_ms = std::min(kAnswerMs, std::max(kMostRatio * o.ms, kLeastMostMs));
      if (!o.answered) ordinary_note = " (the ordinary text got no answer: " + o.note + ")";
    }
    Measure m = run(row);
    // Without the text's size the line's stands for it.
    const double answer = static_cast<double>(m.text_known ? m.text : m.line);
    const double bound = 6 * (static_cast<double>(m.reply + m.arguments) + answer) / kMB + 64;
    const bool items_ok = row.items < 0 || m.items == row.items;
    const bool ok = m.answered && m.serving && m.peak_mb <= bound && m.ms <= most_ms && items_ok &&
                    !(row.must_answer && m.is_error) && ordinary_note.empty();
    all_ok = all_ok && ok;
    char hash[32];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(m.hash));
    std::string what = !m.answered ? m.note : m.is_error ? "error: " + m.note : std::string("result ") + hash;
    if (!m.shown.empty()) what += " " + m.shown;
    if (m.items >= 0) what += " (" + std::to_string(m.items) + " items" + (items_ok ? "" : ", not " + std::to_string(row.items)) + ")";
    if (m.answered && !m.is_error && !m.note.empty()) what += " (" + m.note + ")";
    if (m.left_out) what += " (" + std::to_string(m.left_out) + " left out: " + m.left_out_why + ")";
    if (m.answered && !m.serving) what += " (no answer to a ping after it)";
    what += ordinary_note;
    std::replace(what.begin(), what.end(), '\n', ' ');  // one line a row
    char ordinary[16] = "-";
    if (ordinary_ms >= 0) std::snprintf(ordinary, sizeof ordinary, "%.2f", ordinary_ms / 1000);
    std::printf("%-38s %-23s %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %9.2f %10s %9.2f %-4s %s\n", row.name.c_str(),
                row.tool, static_cast<double>(m.reply) / kMB, static_cast<double>(m.arguments) / kMB,
                m.text_known ? static_cast<double>(m.text) / kMB : -1.0, static_cast<double>(m.line) / kMB, m.peak_mb,
                bound, m.ms / 1000, ordinary, most_ms / 1000, ok ? "yes" : "NO", what.c_str());
    std::fflush(stdout);
  }
  if (ran == 0) {
    std::fprintf(stderr, "no row selected (--list shows them)\n");
    return 2;
  }
  return all_ok ? 0 : 3;
}
