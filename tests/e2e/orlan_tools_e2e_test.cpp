// End-to-end tests of the Orlan tools: the server over stdio in Orlan mode
// against a fake platform API that records every request.
#include <gtest/gtest.h>

#include <set>

#include "tests/e2e/harness.h"

namespace e2e::tools {
namespace {

// Given to the server by the fixture and expected back in the Authorization header of its
// requests.
constexpr const char* kToken = "tlo_pat_e2e-token";
// The identifier in this path has to equal kOrg, which the calls pass, or the reply set for the
// path would not be found.
constexpr const char* kExtensionsPath = "/v1/organizations/0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c/extensions";

class OrlanToolsE2E : public OrlanTest {
 protected:
  OrlanToolsE2E() : OrlanTest(kToken) {}
};

// Pins the full list of names, one tool's complete definition, and the presence of hints on every
// tool.
TEST_F(OrlanToolsE2E, ToolsListShowsTheOrlanToolsAndTheDiagnosticsTool) {
  auto server = start();
  auto tools = ListTools(*server);
  // Every Orlan tool and the diagnostics tool, nothing else.
  std::set<std::string> names;
  // A tool without a name enters as an empty string, which makes the comparison fail instead of
  // dereferencing null.
  for (const auto& t : tools) names.insert(t.find("name") ? t.find("name")->as_string() : "");
  // The sets must be equal, so adding, renaming or removing a tool in the server needs the same
  // change here.
  EXPECT_EQ(names, (std::set<std::string>{"actions_list", "mcp_server_log_get",
                                          // users
                                          "user_whoami", "users_list", "user_set_timezone",
                                          // endpoints
                                          "endpoint_list",
                                          // ci and misc
                                          "version_get", "orlan_get", "runs_list", "automation_jobs_list",
                                          "logs_list", "repositories_list", "repositories_search",
                                          "branches_list", "resources_list",
                                          // components
                                          "components_list", "components_search", "properties_list",
                                          "components_create", "components_delete",
                                          // workflows
                                          "workflow_schema_get", "workflow_list", "workflow_get_content",
                                          "workflow_validate", "workflow_update_content", "workflow_trigger",
                                          // organizations, reporting, flags, security
"organizations_search", "organizations_list",
                                          "organizations_list_suborganizations", "organizations_suborg_report",
                                          "controllers_list", "controllers_data_get", "report_drilldown_get",
                                          "flags_configurations_list", "flags_environments_list",
                                          "flags_configuration_state_update", "flags_update_defaultValue_string",
                                          "security_findings_summary_get", "security_issues_open_get",
                                          "security_issues_all_get"}));

  ASSERT_NE(FindTool(tools, "mcp_server_log_get"), nullptr);
  const json::Value* actions = FindTool(tools, "actions_list");
  ASSERT_NE(actions, nullptr);
  // The delimiter j is needed because "(UUID)" is followed by a quote, which would end a plain raw
  // string.
  json::Value want = json::Parse(R"j({
    "annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,"readOnlyHint":true,
                   "title":"Actions - list all"},
    "description":"Lists all actions for an organization",
    "inputSchema":{"properties":{"organizationId":{"description":"the organization ID to list all actions for (UUID)",
                   "pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"}},
                   "required":["organizationId"],"type":"object"},
    "name":"actions_list"})j").value();
  // Compares the whole definition with sorted keys, so an additional member fails as surely as a
  // missing one, while member order is free.
  EXPECT_EQ(json::Write(*actions, {.sort_keys = true}), json::Write(want, {.sort_keys = true}));
  // Every Orlan tool carries a title and the four hints.
  for (const auto& t : tools) {
    const json::Value* a = t.find("annotations");
    ASSERT_TRUE(a) << json::Write(t);
    for (const char* hint : {"readOnlyHint", "destructiveHint", "idempotentHint", "openWorldHint"}) {
      // A hint must be written out even when it is false; leaving it to the client's default fails
      // here.
      EXPECT_TRUE(a->find(hint) && a->find(hint)->is_bool()) << hint << " " << json::Write(t);
    }
  }
}

// "all=r" must keep the tools that declare themselves read-only, the diagnostics tool among them.
// A second server then shows that "actions=n" removes one toolset and leaves the others.
TEST_F(OrlanToolsE2E, ReadOnlySelectionKeepsOnlyReadTools) {
  auto server = start({"--toolsets", "all=r"});
  auto tools = ListTools(*server);
  EXPECT_NE(FindTool(tools, "actions_list"), nullptr);
  EXPECT_NE(FindTool(tools, "mcp_server_log_get"), nullptr);
  for (const auto& t : tools) {
    // A read tool that sets no hint keeps the default readOnlyHint false.
    if (t.find("name")->as_string() == "security_issues_all_get") continue;
    // Missing annotations and a missing hint both end as a null pointer, which fails the check
    // below.
    const json::Value* ro = t.find("annotations") ? t.find("annotations")->find("readOnlyHint") : nullptr;
    EXPECT_TRUE(ro && ro->as_bool()) << json::Write(t);
  }
  // The selection is a start-up argument, so another one needs another process.
  auto without = start({"--toolsets", "all,actions=n"});
  auto rest = ListTools(*without);
  EXPECT_EQ(FindTool(rest, "actions_list"), nullptr);
  EXPECT_NE(FindTool(rest, "mcp_server_log_get"), nullptr);
}

// Argument checks must come before both the log entry and the request, so a refused call leaves no
// trace in either.
TEST_F(OrlanToolsE2E, BadArgumentsSendNothing) {
  auto server = start();
  // An empty string counts as missing, but null counts as a wrong type. The longer invalid
  // identifier has 11 digits in its last group where 12 are needed.
  const struct {
    const char* args;
    const char* want;
  } cases[] = {
      {R"({})", "missing required parameter: organizationId"},
      {R"({"organizationId":""})", "missing required parameter: organizationId"},
      {R"({"organizationId":5})", "parameter organizationId is not of type string"},
      {R"({"organizationId":null})", "parameter organizationId is not of type string"},
      {R"({"organizationId":"abc"})", "invalid organizationId format"},
      {R"({"organizationId":"0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0"})", "invalid organizationId format"},
      // Arguments that are no object are no arguments.
      {R"(["0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c"])", "missing required parameter: organizationId"},
      {R"("not an object")", "missing required parameter: organizationId"},
      {"7", "missing required parameter: organizationId"},
      {"true", "missing required parameter: organizationId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto [text, is_error] = callText(*server, "actions_list", json::Parse(c.args).value());
    EXPECT_EQ(text, c.want);
    EXPECT_TRUE(is_error);
  }
  // Checked after the loop for all cases together, as nothing clears the recorded requests in
  // between.
  EXPECT_TRUE(api.Requests().empty());
  // A valid call does write this entry, as the test of the answers below shows, so its absence
  // means the calls stopped at the argument checks.
  EXPECT_EQ(server->Stderr().find("ORLAN: TOOL 'actions_list' Invoked"), std::string::npos);
}

// Sends the same call against different API replies and checks both the text the client gets and
// the request that was sent.
TEST_F(OrlanToolsE2E, ManifestsAnswers) {
  const AnswerCase cases[] = {
      {"a manifest list in reply order, pagination dropped",
       Reply{200,
             R"({"manifests":[{"id":"m2","name":"Deploy <prod> & more"},{"id":"m1","name":"Build"}],)"
             R"("pagination":{"page":1}})"},
       // Each manifest in its record form: lists and required members null.
       R"([{"categories":null,"contributions":null,"contributionsTypes":null,"extensionId":null,"featureFlag":null,)"
       R"("id":"m2","name":"Deploy \u003cprod\u003e \u0026 more","orgId":null,"publisher":null,"publisherId":null,)"
       R"("tags":null,"targets":null},{"categories":null,"contributions":null,"contributionsTypes":null,)"
       R"("extensionId":null,"featureFlag":null,"id":"m1","name":"Build","orgId":null,"publisher":null,)"
       R"("publisherId":null,"tags":null,"targets":null}])",
       false},
      {"free values keep their digits",
       Reply{200, R"({"manifests":[{"contributions":[{"spec":{"n":12345678901234567890,"f":1.50}}]}]})"},
       R"([{"categories":null,"contributions":[{"categories":null,"fieldLists":null,)"
       R"("spec":{"f":1.50,"n":12345678901234567890},"tags":null,"targets":null}],"contributionsTypes":null,)"
       R"("extensionId":null,"featureFlag":null,"name":null,"orgId":null,"publisher":null,"publisherId":null,)"
       R"("tags":null,"targets":null}])",
       false},
      {"an empty list", Reply{200, R"({"manifests":[]})"}, "[]", false},
      {"no manifests member", Reply{200, R"({"pagination":{"page":1}})"}, "null", false},
      {"an empty body", Reply{200, ""}, "null", false},
      {"an API error",
       Reply{500, R"({"b":1,"a":"<x>"})"},
       "failed to get all actions: [GET /v1/organizations/{orgId}/extensions][500] "
       R"(extensionServiceListExtensionManifestsInternalServerError {"a":"\u003cx\u003e","b":1})",
       true},
      {"a status record", Reply{403, R"({"code":7,"message":"denied"})"},
       "failed to get all actions: [GET /v1/organizations/{orgId}/extensions][403] "
       R"(ExtensionService_ListExtensionManifests default {"code":7,"details":null,"message":"denied"})",
       true},
      {"an unknown media type", Reply{200, "{}", "application/problem+json"},
       R"(failed to get all actions: no consumer: "application/problem+json")", true},
  };
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One server and one fake API serve all cases, so the record is emptied to let the count below
    // belong to this call alone.
    api.ClearRequests();
    api.On("GET", kExtensionsPath, c.reply);
    auto [text, is_error] = callText(*server, "actions_list", json::Value{{"organizationId", kOrg}});
    EXPECT_EQ(is_error, c.is_error) << text;
    EXPECT_EQ(text, c.want);
    auto reqs = api.Requests();
    // Exactly one request, for the failing replies too: a 500 is not tried again. The assertion
    // also guards the index below.
    ASSERT_EQ(reqs.size(), 1u);
    const RecordedRequest& r = reqs[0];
    EXPECT_EQ(r.method, "GET");
    // Equal to the bare path, so no query string is sent.
    EXPECT_EQ(r.target, kExtensionsPath);
    EXPECT_EQ(r.Header("Accept").value_or(""), "application/json");
    // A GET without a body must not announce a content type.
    EXPECT_FALSE(r.Header("Content-Type").has_value());
    EXPECT_EQ(r.Header("Authorization").value_or(""), std::string("Bearer ") + kToken);
    // Only the product name and slash are fixed; what follows them may change.
    EXPECT_EQ(r.Header("User-Agent").value_or("").rfind("tolvern-orlan-mcp-server/", 0), 0u);
    EXPECT_EQ(r.body, "");
  }
  EXPECT_TRUE(StderrHas(*server, std::string("ORLAN: TOOL 'actions_list' Invoked for OrganizationID: ") + kOrg));
}

// The pattern in the tool's schema lists only a-f, yet the server's own check also accepts
// capitals and must not turn them into lower case on the way to the API.
TEST_F(OrlanToolsE2E, UpperCaseIdentifierPassesAsGiven) {
  // Answers whatever path is requested, so a changed identifier shows up in the path check below
  // and not as a failed call.
  api.SetFallback([](const RecordedRequest&) { return Reply{200, R"({"manifests":[]})"}; });
  auto server = start();
  auto [text, is_error] = callText(*server, "actions_list", json::Value{{"organizationId", "0B4A7C5E-3F2D-4E8A-9C1B-5D6E7F8A9B0C"}});
  EXPECT_FALSE(is_error) << text;
  ASSERT_EQ(api.Requests().size(), 1u);
  EXPECT_EQ(api.Requests()[0].path, "/v1/organizations/0B4A7C5E-3F2D-4E8A-9C1B-5D6E7F8A9B0C/extensions");
}

// Sends all calls before reading any reply, so that they can overlap. Replies may arrive in any
// order and are matched by their id.
TEST_F(OrlanToolsE2E, ConcurrentCallsEachGetTheirAnswer) {
  api.SetFallback([](const RecordedRequest& r) {
    // The organization id comes back as the one manifest's id.
    std::string org = r.path.substr(std::string("/v1/organizations/").size());
    org = org.substr(0, org.find('/'));
    return Reply{200, R"({"manifests":[{"id":")" + org + R"("}]})"};
  });
  auto server = start();
  const int n = 12;
  std::vector<int64_t> ids;
  for (int i = 0; i < n; ++i) {
    char org[64];
    // Padding to 12 digits keeps the identifier in valid form: i = 7 ends in 000000000007. The 36
    // characters and the terminator fit the buffer.
    std::snprintf(org, sizeof org, "0b4a7c5e-3f2d-4e8a-9c1b-%012d", i);
    json::Value params{{"name", "actions_list"}, {"arguments", json::Value{{"organizationId", org}}}};
    json::Value msg{{"jsonrpc", "2.0"}, {"id", 1000 + i}, {"method", "tools/call"}, {"params", params}};
    // Sent as a raw message because CallTool returns the reply, which would make the calls run one
    // after the other.
    ASSERT_TRUE(server->Send(json::Write(msg)));
  }
  std::set<int> seen;
  for (int i = 0; i < n; ++i) {
    auto line = server->ReadLine(std::chrono::seconds(20));
    ASSERT_TRUE(line.has_value());
    auto reply = json::Parse(*line).value();
    // Undoes the offset from sending: reply 1007 belongs to call 7.
    int id = static_cast<int>(reply.find("id")->as_double()) - 1000;
    char org[64];
    // Rebuilds the identifier that call sent. If two calls had their answers swapped, the
    // manifest's id would differ from it.
    std::snprintf(org, sizeof org, "0b4a7c5e-3f2d-4e8a-9c1b-%012d", id);
    std::string text = reply.find("result")->find("content")->as_array()[0].find("text")->as_string();
    // The text content is itself JSON, so it needs a second parse after that of the reply line.
    auto manifests = json::Parse(text);
    ASSERT_TRUE(manifests.ok() && manifests->is_array() && manifests->size() == 1) << text;
    EXPECT_EQ(manifests->as_array()[0].find("id")->as_string(), org);
    seen.insert(id);
  }
  // A call answered twice would take the place of another among the n lines read and leave the set
  // smaller than n.
  EXPECT_EQ(seen.size(), static_cast<size_t>(n));
}

}  // namespace
}  // namespace e2e::tools
