// End-to-end table of every number argument of the Orlan mode's tools, each
// read in its tool's own order. runs_list's and logs_list's limit are
// truncated toward zero first and what that gives is what counts, so a
// fraction between -1 and 1 behaves as 0 does. endpoint_list's pageNo and
// pageLength and mcp_server_log_get's lines count the value given: only
// absent and 0 take the default, any other value is truncated (0.5 gives 0) and, for lines, a negative value
// (-0.5, -1e-9 included) gives an empty text.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/support/strings.h"
#include "tests/e2e/harness.h"

namespace e2e::number_arguments {
namespace {

constexpr const char* kToken = "tlo_pat_numbers-token";
constexpr const char* kSubOrg = "1c5b8d6f-4a3e-4f9b-8d2c-6e7f8a9b0c1d";
constexpr const char* kComponent = "2d6c9e7a-5b4f-4a0c-9e3d-7f8a9b0c1d2e";
constexpr const char* kRun = "3e7d0f8b-6c5a-4b1d-8f4e-8a9b0c1d2e3f";

const std::string kRunsPath = std::string("/v1/organizations/") + kSubOrg + "/components/" + kComponent + "/runs";
const std::string kEndpointsPath = std::string("/v3/resources/") + kOrg + "/endpoints";

// A step log of `n` entries, one JSON line each.
std::string stepLog(int n) {
  std::string body;
  for (int i = 1; i <= n; ++i) body += R"({"result":{"date":"d","log":"line )" + std::to_string(i) + "\"}}\n";
  return body;
}

// The value of `key` in a raw query, or "none".
std::string queryValue(const std::string& query, const std::string& key) {
  for (const auto& part : support::Split(query, "&")) {
    if (part.rfind(key + "=", 0) == 0) return part.substr(key.size() + 1);
  }
  return "none";
}

// One number argument: the other arguments its tool needs, and what a call
// shows of the number (from its one request, or from its answer).
struct Argument {
  json::Value others;
  std::function<std::string(const ToolAnswer&, const RecordedRequest&)> observe;
};

// The one text of an answer, marked when it is an error.
std::string answerText(const ToolAnswer& a) { return a.is_error ? "error: " + a.text() : a.text(); }

const std::map<std::string, Argument>& arguments() {
  static const std::map<std::string, Argument> table = {
      {"runs_list limit",
       {json::Value{{"subOrganizationId", kSubOrg}, {"componentId", kComponent}},
        [](const ToolAnswer&, const RecordedRequest& r) { return "last=" + queryValue(r.query, "last"); }}},
      {"endpoint_list pageNo",
       {json::Value{{"organizationId", kOrg}, {"contributionTypes", "zq.platform.endpoint-type"}},
        [](const ToolAnswer&, const RecordedRequest& r) { return "page=" + queryValue(r.query, "pagination.page"); }}},
      {"endpoint_list pageLength",
       {json::Value{{"organizationId", kOrg}, {"contributionTypes", "zq.platform.endpoint-type"}},
        [](const ToolAnswer&, const RecordedRequest& r) {
          return "pageLength=" + queryValue(r.query, "pagination.pageLength");
        }}},
      {"logs_list runAttempt",
       {json::Value{{"componentId", kComponent}, {"runId", kRun}, {"jobName", "build"}, {"stepId", "s1"}},
        [](const ToolAnswer& a, const RecordedRequest& r) {
          if (a.is_error) return answerText(a);
          size_t at = r.path.find("/attempts/");
          if (at == std::string::npos) return "path " + r.path;
          at += 10;
          return "attempt " + r.path.substr(at, r.path.find('/', at) - at);
        }}},
      {"logs_list limit",
       {json::Value{{"componentId", kComponent}, {"runId", kRun}, {"runAttempt", 1}, {"jobName", "build"},
                    {"stepId", "s1"}},
        [](const ToolAnswer& a, const RecordedRequest&) {
          auto answer = json::Parse(a.text());
          const json::Value* logs = answer.ok() ? answer->find("logs") : nullptr;
          if (a.is_error || !logs || !logs->is_array()) return answerText(a);
          return std::to_string(logs->size()) + " entries";
        }}},
      {"mcp_server_log_get lines",
       {json::Value::EmptyObject(),
        [](const ToolAnswer& a, const RecordedRequest&) {
          if (a.is_error) return answerText(a);
          const std::string& text = a.text();
          size_t lines = text.empty() ? 0 : std::count(text.begin(), text.end(), '\n') + 1;
          return std::to_string(lines) + " lines";
        }}},
  };
  return table;
}

TEST(OrlanNumberArguments, EachInItsOwnOrder) {
  const struct {
    const char* argument;  // tool and argument, a key of arguments()
    double value;
    const char* want;
  } cases[] = {
      // No limit: the request carries no "last".
      {"runs_list limit", 0.5, "last=none"},
      {"runs_list limit", -0.5, "last=none"},
      {"runs_list limit", 1e-9, "last=none"},
      {"runs_list limit", -1e-9, "last=none"},
      {"runs_list limit", 2.7, "last=2"},
      {"runs_list limit", -3.2, "last=-3"},
      // endpoint_list: only absent and 0 itself are the default page 1
      // and length 20; any other value is truncated and sent, a fraction
      // between -1 and 1 as 0, negative ones unchanged.
      {"endpoint_list pageNo", 0.5, "page=0"},
      {"endpoint_list pageNo", -0.5, "page=0"},
      {"endpoint_list pageNo", 1e-9, "page=0"},
      {"endpoint_list pageNo", -1e-9, "page=0"},
      {"endpoint_list pageNo", 0, "page=1"},
      {"endpoint_list pageNo", 2.7, "page=2"},
      {"endpoint_list pageNo", -3.2, "page=-3"},
      {"endpoint_list pageLength", 0.5, "pageLength=0"},
      {"endpoint_list pageLength", -0.5, "pageLength=0"},
      {"endpoint_list pageLength", 1e-9, "pageLength=0"},
      {"endpoint_list pageLength", -1e-9, "pageLength=0"},
      {"endpoint_list pageLength", 0, "pageLength=20"},
      {"endpoint_list pageLength", 2.7, "pageLength=2"},
      {"endpoint_list pageLength", -3.2, "pageLength=-3"},
      // Required and only 0 itself is missing; the path holds the
      // truncated attempt.
      {"logs_list runAttempt", 0.5, "attempt 0"},
      {"logs_list runAttempt", -0.5, "attempt 0"},
      {"logs_list runAttempt", 1e-9, "attempt 0"},
      {"logs_list runAttempt", 2.7, "attempt 2"},
      {"logs_list runAttempt", -3.2, "attempt -3"},
      // 0 is the default of 100 entries, a negative limit the most, 1000.
      {"logs_list limit", 0.5, "100 entries"},
      {"logs_list limit", -0.5, "100 entries"},
      {"logs_list limit", 1e-9, "100 entries"},
      {"logs_list limit", -1e-9, "100 entries"},
      {"logs_list limit", 2.7, "2 entries"},
      {"logs_list limit", -3.2, "1000 entries"},
      // mcp_server_log_get: only absent and 0 itself are the default of 5
      // lines; a negative number (before truncation) gives an empty text,
      // any other value its truncation, so 0.5 gives an empty text too.
      {"mcp_server_log_get lines", 0.5, "0 lines"},
      {"mcp_server_log_get lines", -0.5, "0 lines"},
      {"mcp_server_log_get lines", 1e-9, "0 lines"},
      {"mcp_server_log_get lines", -1e-9, "0 lines"},
      {"mcp_server_log_get lines", 0, "5 lines"},
      {"mcp_server_log_get lines", 2.7, "2 lines"},
      {"mcp_server_log_get lines", -3.2, "0 lines"},
  };

  FakeHttpServer api;
  api.On("GET", kRunsPath, Reply{200, R"({"runs":[]})"});
  api.On("GET", kEndpointsPath, Reply{200, R"({"endpoints":[]})"});
  // Every step log, whatever the attempt.
  const std::string log = stepLog(1100);
  api.SetFallback([log](const RecordedRequest&) { return Reply{200, log}; });
  // A log file of its own, so that the diagnostics tool has one to read;
  // the calls before its rows leave more than enough lines in it.
  std::string failure;
  auto server = StartInitialized(OrlanArgs(api.localhost_url(), kOrg, {}, TempDir() + "/numbers.log"),
                                 {{"TOLVERN_PERSONAL_ACCESS_TOKEN", kToken}}, &failure);
  ASSERT_TRUE(server && failure.empty()) << failure;

  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.argument) + " " + json::Write(json::Value(c.value)));
    const Argument& arg = arguments().at(c.argument);
    const std::string label = c.argument;
    const std::string tool = label.substr(0, label.find(' '));
    json::Value args = arg.others;
    args.set(label.substr(label.find(' ') + 1), json::Value(c.value));
    api.ClearRequests();
    ToolAnswer answer = CallToolAnswer(*server, tool, args);
    auto requests = api.Requests();
    const bool asks_api = tool != "mcp_server_log_get";
    ASSERT_EQ(requests.size(), asks_api ? 1u : 0u) << answerText(answer);
    EXPECT_EQ(arg.observe(answer, asks_api ? requests[0] : RecordedRequest{}), c.want);
  }
}

}  // namespace
}  // namespace e2e::number_arguments
