// End-to-end tests of the Orlan tools of the toolsets "misc" and "ci": the
// server over stdio in Orlan mode against a fake platform API that records
// every request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e::ci {
namespace {

// Starts the server as a child process, calls its tools as a client would and compares the answer
// texts whole, so member order, escapes and blanks count. Most tests walk a table of cases against
// one server: the recorded requests are cleared, a canned reply is set for the path, the tool is
// called, and then the single recorded request is checked. That order matters, because the request
// check expects exactly one request since the last clearing. Log lines gather over a server's
// life, so they are looked for after the loop or right after a call. The status line test swaps
// the fake API for a raw server, which can send what an HTTP library would not.
constexpr const char* kToken = "tlo_pat_ci-e2e-token";
// These ids all have the lower-case 8-4-4-4-12 hex form that the schemas ask for, so a case that
// spoils one argument fails on that argument alone. They differ from one another, so two ids
// swapped in a request path would show.
constexpr const char* kSubOrg = "1c5b8d6f-4a3e-4f9b-8d2c-6e7f8a9b0c1d";
constexpr const char* kComponent = "2d6c9e7a-5b4f-4a0c-9e3d-7f8a9b0c1d2e";
constexpr const char* kRun = "3e7d0f8b-6c5a-4b1d-8f4e-8a9b0c1d2e3f";
constexpr const char* kAutomation = "4f8e1a9c-7d6b-4c2e-9a5f-9b0c1d2e3f4a";

// The refusal of a path value that would change the request path.
#define DOT_REFUSAL(name, value) "path parameter " name " must not be \"" value "\": it would change the request path"

// Test bodies derive from this fixture, so a plain onlyRequest() in them finds the version below
// and not the one of the base class.
class CiToolsE2E : public OrlanTest {
 protected:
  // The token goes to the base class; AutomationJobsListRequestAndAnswers expects it back as the
  // Bearer value of its requests.
  CiToolsE2E() : OrlanTest(kToken) {}

  // The one request since the last ClearRequests, checked for what every
  // request of these tools carries.
  RecordedRequest onlyRequest() {
    // The qualified name is needed: a plain onlyRequest() here would call itself without end.
    RecordedRequest r = OrlanTest::onlyRequest();
    // The tools tested here only read, so a method other than GET or a body is a failure. These
    // are EXPECTs, so the record is still returned and the caller can go on to compare path and
    // query.
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.body, "");
    return r;
  }
};

// The definitions as tools/list gives them.
const std::map<std::string, std::string>& definitions() {
  // Built on the first call and kept until the program ends, so pointers into its texts stay
  // valid. The raw strings use the delimiter j because descriptions such as "the componentId
  // (UUID)" hold a parenthesis followed by a quote, which would end a plain raw string early.
  static const std::map<std::string, std::string> defs = {
      {"version_get", R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,
          "readOnlyHint":true,"title":"Version - Get"},"description":"Get get the version of this MCP",
          "inputSchema":{"properties":{},"type":"object"},"name":"version_get"})j"},
      {"orlan_get", R"j({"annotations":{"destructiveHint":true,"idempotentHint":true,"openWorldHint":true,
          "readOnlyHint":true,"title":"Orlan - Get"},
          "description":"Get information about Tolvern Orlan (including base URLs)",
          "inputSchema":{"properties":{},"type":"object"},"name":"orlan_get"})j"},
      {"runs_list", R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,
          "readOnlyHint":true,"title":"Runs - List"},"description":"List runs",
          "inputSchema":{"properties":{
            "subOrganizationId":{"description":"the sub organization ID (UUID) to retrieve runs for",
              "pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"},
            "componentId":{"description":"the component ID (UUID) to retrieve runs for",
              "pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"},
            "limit":{"default":100,"description":"the maximum number of runs to retrieve","type":"number"}},
          "required":["subOrganizationId","componentId"],"type":"object"},"name":"runs_list"})j"},
      {"automation_jobs_list", R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,
          "openWorldHint":true,"readOnlyHint":true,"title":"Automation - List Jobs"},
          "description":"List jobs for a specific automation run",
          "inputSchema":{"properties":{
            "subOrganizationId":{"description":"the subOrganizationId from the component (UUID)",
              "pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"},
            "componentId":{"description":"the component ID (UUID) to retrieve runs for",
              "pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"},
            "runId":{"description":"the run ID (UUID) to retrieve jobs for",
              "pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"},
            "automationId":{"description":"the automation ID (UUID) to retrieve jobs for",
              "pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"}},
          "required":["subOrganizationId","componentId","runId","automationId"],"type":"object"},
          "name":"automation_jobs_list"})j"},
      {"logs_list", R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,
          "readOnlyHint":true,"title":"Logs - List"},"description":"List logs for a step in a component run",
          "inputSchema":{"properties":{
            "componentId":{"description":"the componentId (UUID)",
              "pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"},
            "runId":{"description":"the runId (UUID)",
              "pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"},
            "runAttempt":{"description":"the runAttempt (number)","type":"number"},
            "jobName":{"description":"the jobName","type":"string"},
            "stepId":{"description":"the stepId","type":"string"},
            "limit":{"description":"maximum number of logs to retrieve (0 for default max, max is 1000)",
              "type":"number"}},
          "required":["componentId","runId","runAttempt","jobName","stepId"],"type":"object"},
          "name":"logs_list"})j"},
      {"repositories_list", R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,
          "readOnlyHint":true,"title":"Repositories - List"},"description":"List repositories for an organization",
          "inputSchema":{"properties":{
            "organizationId":{"description":"the organization ID to retrieve runs for (UUID)",
              "pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"},
            "nameFilter":{"description":"Filter by name - uses basic glob pattern matching","type":"string"}},
          "required":["organizationId"],"type":"object"},"name":"repositories_list"})j"},
      {"repositories_search", R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,
          "readOnlyHint":true,"title":"Repositories - Search"},"description":"Search repositories",
          "inputSchema":{"properties":{
            "organizationId":{"description":
              "the organization ID to search repositories for (defaults to the top level organization)","type":"string"},
            "query":{"description":"repository search query - use * as wildcard - do not use spaces","type":"string"}},
          "required":["query"],"type":"object"},"name":"repositories_search"})j"},
      {"branches_list", R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,
          "readOnlyHint":true,"title":"Branches - List"},"description":"List branches for a component",
          "inputSchema":{"properties":{
            "componentId":{"description":"the component ID (UUID)",
              "pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"}},
          "required":["componentId"],"type":"object"},"name":"branches_list"})j"},
      {"resources_list", R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,
          "readOnlyHint":true,"title":"Resources - List"},"description":"List resources for an entity",
          "inputSchema":{"properties":{
            "entityId":{"description":"the entityId (UUID)","type":"string"},
            "filterType":{"description":"the filterType - e.g. RESOURCE_TYPE_BRANCH","type":"string"}},
          "required":["entityId","filterType"],"type":"object"},"name":"resources_list"})j"},
  };
  return defs;
}

TEST_F(CiToolsE2E, DefinitionsAndReadOnlySelection) {
  std::vector<DefinitionCase> cases;
  // The pair is bound by reference, so c_str() points into the static map. Pointers into a copy
  // would dangle after each turn of the loop.
  for (const auto& [name, want] : definitions()) cases.push_back({name.c_str(), want.c_str()});
  // All of them are read tools: the read-only selection keeps them.
  for (const char* selection : {"", "all=r"}) {
    SCOPED_TRACE(selection);
    // An empty selection leaves the --toolsets option out altogether instead of passing an empty
    // value, so the first turn checks what a server lists by default.
    auto server = *selection ? start({"--toolsets", selection}) : start();
    CheckDefinitions(ListTools(*server), cases);
  }
}

// The facts the version command prints, by label.
std::map<std::string, std::string> versionFacts() {
  // Reads the facts from the program's own version command, so the expected tool answer follows
  // the build under test and needs no edit when the version changes.
  auto run = Run({"version"}, {});
  std::map<std::string, std::string> facts;
  size_t pos = 0;
  while (pos < run.out.size()) {
    // Without a final line feed `end` is npos; the length is then far too large and substr cuts it
    // to the rest of the text.
    size_t end = run.out.find('\n', pos);
    std::string line = run.out.substr(pos, end - pos);
    // The npos case must be caught here: npos + 1 wraps to 0 and the loop would begin again at the
    // first line, without end.
    pos = end == std::string::npos ? run.out.size() : end + 1;
    // A label fills 22 columns and the value starts right after them. A line of 22 characters or
    // fewer has no value and is passed over.
    if (line.size() > 22) {
      std::string label = line.substr(0, 22);
      // Cuts the padding: "Tolvern MCP Version" has 19 characters and three blanks after it, the
      // last non-blank is at 18, so erasing starts at 19. For a label of blanks alone, npos + 1
      // gives 0 and the label becomes empty.
      label.erase(label.find_last_not_of(' ') + 1);
      // A label printed twice keeps its last value.
      facts[label] = line.substr(22);
    }
  }
  return facts;
}

TEST_F(CiToolsE2E, VersionAnswersTheBuildFactsWithoutARequest) {
  auto facts = versionFacts();
  // Indexing the map with a label that was not printed adds it with an empty text, so this check
  // also covers a missing line.
  ASSERT_FALSE(facts["Tolvern MCP Version"].empty());
  std::string compiler = facts["Toolchain Version"];
  // rfind from position 0 is a prefix test. It must stop the test on failure, because the expected
  // answer below takes substr(4) to drop "g++ ", and substr throws on a text shorter than that.
  ASSERT_EQ(compiler.rfind("g++ ", 0), 0u) << compiler;
  // An unset and an empty MCP_PLATFORM both give "native"; other text, here "docker", is passed
  // on.
  const struct {
    const char* name;
    Env env;
    const char* platform;
  } cases[] = {
      {"label unset", {}, "native"},
      {"label empty", {{"MCP_PLATFORM", ""}}, "native"},
      {"label set", {{"MCP_PLATFORM", "docker"}}, "docker"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The label comes from the environment of the server process, so each case starts a server of
    // its own.
    auto server = startAt(api.localhost_url(), c.env);
    // Arguments are not looked at.
    auto a = call(*server, "version_get", json::Value{{"anything", 1}});
    EXPECT_FALSE(a.is_error);
    // The expected text is pieced together in the tool's member order, which is not alphabetical,
    // with build_id fixed as "undefined". The compiler fact goes in without its "g++ " prefix,
    // under "cpp".
    EXPECT_EQ(a.text(), R"({"version":")" + facts["Tolvern MCP Version"] + R"(","branch":")" +
                            facts["Tolvern MCP Branch"] + R"(","build":")" + facts["Tolvern MCP Build"] +
                            R"(","build_id":"undefined","mcp_platform":")" + c.platform + R"(","cpp":{"version":")" +
                            compiler.substr(4) + R"(","os":")" + facts["Operating System"] + R"(","arch":")" +
                            facts["Architecture"] + R"("}})");
    EXPECT_TRUE(StderrHas(*server, "ORLAN: TOOL 'version_get' Invoked"));
  }
  // Nothing clears the recorded requests in this test, so one check after the loop covers all the
  // cases.
  EXPECT_TRUE(api.Requests().empty());
}

TEST_F(CiToolsE2E, OrlanGetAnswersTheConfiguredAddressesWithoutARequest) {
  // The fake API's port is known only at run time, so it is put into the configured addresses and
  // the expected ones alike.
  const std::string port = std::to_string(api.port());
  const struct {
    const char* name;
    std::string url;
    std::string want;
  } cases[] = {
      {"plain http with a path", "http://localhost:" + port + "/ui/home?x=1",
       R"({"web_url":"http://localhost:)" + port + R"(","api_url":"http://api.localhost:)" + port + R"("})"},
      {"a blank in the path", "http://localhost:" + port + "/a b",
       R"({"web_url":"http://localhost:)" + port + R"(","api_url":"http://api.localhost:)" + port + R"("})"},
      {"no scheme", "orlan.example.test/some/path",
       R"({"web_url":"https://orlan.example.test","api_url":"https://api.orlan.example.test"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The address is fixed when the server starts, hence one server per case.
    auto server = startAt(c.url, {});
    auto a = call(*server, "orlan_get", json::Value::EmptyObject());
    EXPECT_FALSE(a.is_error);
    EXPECT_EQ(a.text(), c.want);
    EXPECT_TRUE(StderrHas(*server, "ORLAN: TOOL 'orlan_get' Invoked"));
  }
  EXPECT_TRUE(api.Requests().empty());
}

// Argument failures of every tool: the reader's message, nothing sent.
TEST_F(CiToolsE2E, ArgumentFailuresSendNothing) {
  // Complete and valid arguments for three of the tools. The cases below change one member at a
  // time, so the message can only come from that member.
  const json::Value runs{{"subOrganizationId", kSubOrg}, {"componentId", kComponent}};
  const json::Value jobs{{"subOrganizationId", kSubOrg}, {"componentId", kComponent}, {"runId", kRun},
                         {"automationId", kAutomation}};
  const json::Value logs{{"componentId", kComponent}, {"runId", kRun}, {"runAttempt", 1}, {"jobName", "build"},
                         {"stepId", "s1"}};
  // `args` is taken by value, so the change stays in the copy and the base arguments serve the
  // next case. It also adds members the base lacks, such as "limit".
  auto with = [](json::Value args, const std::string& key, json::Value v) {
    args.set(key, std::move(v));
    return args;
  };
  // Drops a member from a copy. An object is held as a sequence of name and value pairs, so the
  // name is searched for among them.
  auto without = [](json::Value args, const std::string& key) {
    std::erase_if(args.as_object(), [&](const json::Member& m) { return m.first == key; });
    return args;
  };
  // A required argument that is empty, or 0 for runAttempt, counts as missing; then come type and
  // UUID form. A wrong type in an optional argument names the type found, as in "limit (string)",
  // and a whole number such as 5 is called float64. The organization of repositories_search is not
  // held to the UUID form, so "." and ".." get as far as building the path and are refused there,
  // with the prefix of a failed listing.
  const struct {
    const char* tool;
    json::Value args;
    const char* want;
  } cases[] = {
      {"runs_list", json::Value(), "missing required parameter: subOrganizationId"},
      // Arguments that are no object are no arguments.
      {"runs_list", json::Value("not an object"), "missing required parameter: subOrganizationId"},
      {"runs_list", without(runs, "subOrganizationId"), "missing required parameter: subOrganizationId"},
      {"runs_list", with(runs, "subOrganizationId", 7), "parameter subOrganizationId is not of type string"},
      {"runs_list", with(runs, "subOrganizationId", "abc"), "invalid subOrganizationId format"},
      {"runs_list", with(runs, "componentId", ""), "missing required parameter: componentId"},
      {"runs_list", with(runs, "componentId", "2d6c9e7a"), "invalid componentId format"},
      {"runs_list", with(runs, "limit", "10"), "parameter limit (string) is not of type float64"},
      {"automation_jobs_list", without(jobs, "subOrganizationId"), "missing required parameter: subOrganizationId"},
      {"automation_jobs_list", with(jobs, "componentId", "x"), "invalid componentId format"},
      {"automation_jobs_list", without(jobs, "runId"), "missing required parameter: runId"},
      {"automation_jobs_list", with(jobs, "runId", true), "parameter runId is not of type string"},
      {"automation_jobs_list", with(jobs, "automationId", "not-a-uuid"), "invalid automationId format"},
      {"logs_list", without(logs, "componentId"), "missing required parameter: componentId"},
      {"logs_list", with(logs, "runId", "x"), "invalid runId format"},
      {"logs_list", without(logs, "runAttempt"), "missing required parameter: runAttempt"},
      {"logs_list", with(logs, "runAttempt", 0), "missing required parameter: runAttempt"},
      {"logs_list", with(logs, "runAttempt", "2"), "parameter runAttempt is not of type float64"},
      {"logs_list", with(logs, "jobName", ""), "missing required parameter: jobName"},
      {"logs_list", with(logs, "jobName", 3), "parameter jobName is not of type string"},
      {"logs_list", without(logs, "stepId"), "missing required parameter: stepId"},
      {"logs_list", with(logs, "limit", false), "parameter limit (bool) is not of type float64"},
      {"repositories_list", json::Value::EmptyObject(), "missing required parameter: organizationId"},
      {"repositories_list", json::Value{{"organizationId", "org-1"}}, "invalid organizationId format"},
      {"repositories_list", json::Value{{"organizationId", kOrg}, {"nameFilter", 5}},
       "parameter nameFilter (float64) is not of type string"},
      {"repositories_search", json::Value::EmptyObject(), "missing required parameter: query"},
      {"repositories_search", json::Value{{"query", ""}}, "missing required parameter: query"},
      {"repositories_search", json::Value{{"query", 3}}, "parameter query is not of type string"},
      {"repositories_search", json::Value{{"organizationId", true}, {"query", "api"}},
       "parameter organizationId (bool) is not of type string"},
      {"branches_list", json::Value::EmptyObject(), "missing required parameter: componentId"},
      {"branches_list", json::Value{{"componentId", "main"}}, "invalid componentId format"},
      {"resources_list", json::Value{{"filterType", "RESOURCE_TYPE_TAG"}}, "missing required parameter: entityId"},
      {"resources_list", json::Value{{"entityId", "entity-1"}, {"filterType", "RESOURCE_TYPE_TAG"}},
       "invalid entityId format"},
      {"resources_list", json::Value{{"entityId", kComponent}}, "missing required parameter: filterType"},
      {"resources_list", json::Value{{"entityId", kComponent}, {"filterType", 1}},
       "parameter filterType is not of type string"},
      // An organization id that would change the request path.
      {"repositories_search", json::Value{{"organizationId", ".."}, {"query", "api"}},
       "error retrieving repositories: " DOT_REFUSAL("orgId", "..")},
      {"repositories_search", json::Value{{"organizationId", "."}, {"query", "api"}},
       "error retrieving repositories: " DOT_REFUSAL("orgId", ".")},
      // A job name or step id that would change the request path.
      {"logs_list", with(logs, "jobName", "."), "error calling logs endpoint: " DOT_REFUSAL("jobName", ".")},
      {"logs_list", with(logs, "jobName", ".."), "error calling logs endpoint: " DOT_REFUSAL("jobName", "..")},
      {"logs_list", with(logs, "stepId", ".."), "error calling logs endpoint: " DOT_REFUSAL("stepId", "..")},
  };
  // One server takes all the cases in turn, which also shows that a refused call leaves it able to
  // answer the next.
  auto server = start();
  for (const auto& c : cases) {
    // Tool names repeat in the table, so the arguments are needed to tell the cases apart.
    SCOPED_TRACE(std::string(c.tool) + " " + json::Write(c.args));
    auto a = call(*server, c.tool, c.args);
    EXPECT_TRUE(a.is_error);
    EXPECT_EQ(a.text(), c.want);
  }
  // The requests are not cleared between the cases, so a single one sent by any case fails here.
  EXPECT_TRUE(api.Requests().empty());
  // These tools log their invocation only once the arguments have been accepted. As the server saw
  // nothing but refused calls, the lines must be missing from its whole log.
  for (const char* line : {"Searching runs for", "ORLAN: TOOL 'automation_jobs_list' Invoked",
                           "ORLAN: TOOL 'branches_list' Invoked",
                           "ORLAN: TOOL 'resources_list' Invoked"}) {
    EXPECT_EQ(server->Stderr().find(line), std::string::npos) << line;
  }
}

// The runs are listed under "components", while the jobs of an automation run are fetched under
// "services" with the same id.
const std::string kRunsPath = std::string("/v1/organizations/") + kSubOrg + "/components/" + kComponent + "/runs";

TEST_F(CiToolsE2E, RunsListRequestsAndAnswers) {
  // The first run carries members the answer leaves out, a time with six decimals and a zone, and
  // a name with angle brackets. The second lacks everything but id, number and status, to show
  // what stands in for absent members.
  const std::string runs_reply = R"({"runs":[
      {"id":"r2","runNumber":"42","status":"SUCCEEDED","runAttempt":"1","startedAt":"2026-03-04T05:06:07.891234+02:00",
       "source":"scm","automation":{"id":"a1","name":"Build <main>","fileName":".orlan/build.yaml","source":"x"}},
      null,
      {"id":"r1","runNumber":"41","status":"QUEUED"}]})";
  // A run becomes one text of the answer, so no runs means no texts. The id is repeated as
  // endpointId, the time is given in milliseconds with its zone kept, and an absent time becomes
  // year 1. The limit is sent as "last": 2.9 becomes 2, 0 sends no query, and 3e10, which no
  // 32-bit integer can hold, becomes the lowest one, -2147483648. A 404 has a message of its own,
  // while the 403 record is written under "default" with a null "details" added.
  const struct {
    const char* name;
    json::Value limit;  // null: not given
    Reply reply;
    std::string query;
    std::vector<std::string> want;
    bool is_error;
  } cases[] = {
      {"two runs, a null entry skipped", json::Value(), Reply{200, runs_reply}, "",
       {R"({"id":"r2","runNumber":"42","status":"SUCCEEDED","endpointId":"r2",)"
        R"("startedAt":"2026-03-04T05:06:07.891+02:00","runAttempt":"1","automation":{"id":"a1",)"
        R"("name":"Build \u003cmain\u003e","fileName":".orlan/build.yaml"}})",
        R"({"id":"r1","runNumber":"41","status":"QUEUED","endpointId":"r1","startedAt":"0001-01-01T00:00:00.000Z",)"
        R"("runAttempt":"","automation":{"id":"","name":"","fileName":""}})"},
       false},
      {"a limit is truncated", json::Value(2.9), Reply{200, R"({"runs":[]})"}, "last=2", {}, false},
      {"a limit of 0 is none", json::Value(0), Reply{200, R"({})"}, "", {}, false},
      {"a limit out of range", json::Value(3e10), Reply{200, R"({"runs":null})"}, "last=-2147483648", {}, false},
      {"a status record", json::Value(5), Reply{403, R"({"code":7,"message":"denied"})"}, "last=5",
       {"failure listing runs: [GET /v1/organizations/{orgId}/components/{componentId}/runs][403] "
        R"(AutomationService_ListServiceRuns2 default {"code":7,"details":null,"message":"denied"})"},
       true},
      {"not found", json::Value(), Reply{404, R"("no such component")"}, "",
       {"failure listing runs: [GET /v1/organizations/{orgId}/components/{componentId}/runs][404] "
        R"(automationServiceListServiceRuns2NotFound "no such component")"},
       true},
  };
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the call: onlyRequest() would otherwise count the requests of earlier cases
    // too.
    api.ClearRequests();
    // The cases share one path, so the reply set here has to take the place of the one before.
    api.On("GET", kRunsPath, c.reply);
    json::Value args{{"subOrganizationId", kSubOrg}, {"componentId", kComponent}};
    // Null stands for an argument left out, which keeps that case apart from an explicit 0.
    if (!c.limit.is_null()) args.set("limit", c.limit);
    auto a = call(*server, "runs_list", args);
    EXPECT_EQ(a.is_error, c.is_error);
    // The list of texts is compared, not one joined text, so the split into one text per run is
    // checked as well.
    EXPECT_EQ(a.texts, c.want);
    RecordedRequest r = onlyRequest();
    EXPECT_EQ(r.path, kRunsPath);
    EXPECT_EQ(r.query, c.query);
  }
  // Left by the case with 2.9: the limit is logged after it has been cut to a whole number.
  EXPECT_TRUE(StderrHas(*server, std::string("Searching runs for organizationId : ") + kSubOrg +
                                  ", componentId : " + kComponent + " with limit : 2"));
}

TEST_F(CiToolsE2E, AutomationJobsListRequestAndAnswers) {
  // The automation comes before the run in the path, the reverse of the argument order, and the
  // fixed reply is bound to exactly this path.
  const std::string path = std::string("/v1/organizations/") + kSubOrg + "/services/" + kComponent +
                           "/automations/" + kAutomation + "/runs/" + kRun;
  // Jobs keep the reply's order, with members sorted by name. The gate is dropped, child jobs
  // become null even where the reply has some, absent lists are null and absent times are year 1,
  // also within a step. A status that is absent is left out, as for j2. An empty list stays "[]",
  // while a reply without one gives "null".
  const std::vector<AnswerCase> cases = {
      {"gate and child jobs left out, null entries kept",
       Reply{200, R"({"run":{"id":"x"},"jobs":[{"id":"j1","name":"build","status":"SUCCEEDED",
           "manualGate":{"approvers":["a"]},"childJobs":[{"id":"j1a"}],"steps":[{"step":{"id":"s1"}}]},
           null,{"id":"j2","name":"deploy"}]})"},
       R"([{"childJobs":null,"dependencies":null,"id":"j1","name":"build","outputs":null,"services":null,)"
       R"("startedAt":"0001-01-01T00:00:00.000Z","status":"SUCCEEDED","steps":[{"step":{"id":"s1",)"
       R"("startedAt":"0001-01-01T00:00:00.000Z","updatedAt":"0001-01-01T00:00:00.000Z"}}],)"
       R"("updatedAt":"0001-01-01T00:00:00.000Z"},null,{"childJobs":null,"dependencies":null,"id":"j2",)"
       R"("name":"deploy","outputs":null,"services":null,"startedAt":"0001-01-01T00:00:00.000Z","steps":null,)"
       R"("updatedAt":"0001-01-01T00:00:00.000Z"}])",
       false},
      {"an empty job list", Reply{200, R"({"jobs":[]})"}, "[]", false},
      {"no job list", Reply{200, R"({"run":{"id":"x"}})"}, "null", false},
      {"an API error", Reply{500, R"({"error":"boom"})"},
       "failed to retrieve jobs: [GET /v1/organizations/{orgId}/services/{serviceId}/automations/{automationId}/"
       R"(runs/{runId}][500] automationServiceGetAutomationRunInternalServerError {"error":"boom"})",
       true},
  };
  auto server = start();
  // The helper goes through the cases and hands back the requests, so what it is not told about,
  // the token, can be checked afterwards.
  auto reqs = CheckAnswers(*server, api, "automation_jobs_list",
                                json::Value{{"subOrganizationId", kSubOrg}, {"componentId", kComponent},
                                            {"runId", kRun}, {"automationId", kAutomation}},
                                "GET", path, cases);
  for (const auto& r : reqs) EXPECT_EQ(r.Header("Authorization").value_or(""), std::string("Bearer ") + kToken);
  EXPECT_TRUE(StderrHas(*server, std::string("ORLAN: TOOL 'automation_jobs_list' Invoked for subOrganizationId : ") +
                                  kSubOrg + ", componentId : " + kComponent + ", runId : " + kRun +
                                  " and automationId : " + kAutomation));
  // The count takes in the null entry: j1, null and j2 make 3.
  EXPECT_TRUE(StderrHas(*server, std::string("Retrieved 3 jobs for automation run ") + kRun));
}

// A log line of the platform's stream and the entry the tool makes of it.
std::string logLine(int i) {
  return R"({"result":{"date":"2026-01-01T00:00:)" + std::to_string(i) + R"(Z","log":"line )" + std::to_string(i) +
         R"("},"offset":)" + std::to_string(i) + "}";
}
std::string logEntry(int i) {
  // Must match logLine in date and text: the entry is the "result" object alone, without the
  // offset.
  return R"({"date":"2026-01-01T00:00:)" + std::to_string(i) + R"(Z","log":"line )" + std::to_string(i) + R"("})";
}
// Lines first..last joined by line feeds, with a trailing one.
std::string logBody(int first, int last) {
  std::string body;
  // Gives an empty body when `first` is greater than `last`.
  for (int i = first; i <= last; ++i) body += logLine(i) + "\n";
  return body;
}
// The answer holding the entries first..last.
std::string logsAnswer(int first, int last) {
  std::string out = R"({"logs":[)";
  // The comma goes before every entry but the first, so the list has none at its end.
  for (int i = first; i <= last; ++i) out += (i == first ? "" : ",") + logEntry(i);
  return out + "]}";
}

// The attempt 2 in this path is what the runAttempt of 2.7 used below is cut to.
const std::string kLogPath = std::string("/v1/resources/") + kComponent + "/runs/" + kRun + "/attempts/2/jobs/build/steps/s1/log";

TEST_F(CiToolsE2E, LogsListWalksTheLogFromTheEnd) {
  // The limit counts entries from the end, yet the answer keeps log order: with 150 lines and no
  // limit it holds 51 to 150, and with 10 lines and 3.9 it holds 8 to 10. None or 0 means 100; a
  // negative limit or one above 1000 means 1000, so 1100 lines give 101 to 1100. A broken line
  // matters only if it is reached: ahead of the last 100 it goes unnoticed, among three lines it
  // fails the whole call.
  const struct {
    const char* name;
    json::Value limit;  // null: not given
    Reply reply;
    std::string want;
    bool is_error;
  } cases[] = {
      {"empty lines skipped, log order kept", json::Value(),
       Reply{200, logLine(1) + "\n" + logLine(2) + "\n\n" + logLine(3) + "\n" + logLine(4) + "\n" + logLine(5) + "\n",
             "application/x-ndjson"},
       logsAnswer(1, 5), false},
      {"no limit: the last 100; lines before them are never read", json::Value(),
       Reply{200, "not json\n" + logBody(2, 150)}, logsAnswer(51, 150), false},
      {"a limit of 0 is the default", json::Value(0), Reply{200, logBody(1, 150)}, logsAnswer(51, 150), false},
      {"a limit bounds the entries", json::Value(3.9), Reply{200, logBody(1, 10)}, logsAnswer(8, 10), false},
      {"a limit above 1000 is 1000", json::Value(5000), Reply{200, logBody(1, 1100)}, logsAnswer(101, 1100), false},
      {"a negative limit is 1000", json::Value(-1), Reply{200, logBody(1, 1100)}, logsAnswer(101, 1100), false},
      {"an empty body", json::Value(), Reply{200, ""}, R"({"logs":[]})", false},
      {"lines without an entry give empty texts", json::Value(),
       Reply{200, R"({"offset":1})" "\n" R"({"result":null})" "\n"},
       R"({"logs":[{"date":"","log":""},{"date":"","log":""}]})", false},
      {"a line that is not JSON", json::Value(), Reply{200, logLine(1) + "\nnot json\n" + logLine(3) + "\n"},
       "error parsing log line: invalid character 'o' in literal null (expecting 'u')", true},
      {"a line that is not an object", json::Value(), Reply{200, "[1,2]\n"},
       "error parsing log line: json: cannot unmarshal array into Go value of type platform_service.LogWrapper",
       true},
      {"a job or step that is not there", json::Value(), Reply{404, R"({"code":5,"message":"not found"})"},
       "error calling logs endpoint: bad response: 404 Not Found", true},
      {"access denied", json::Value(), Reply{403, ""}, "error calling logs endpoint: access denied: 403 Forbidden",
       true},
  };
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.ClearRequests();
    api.On("GET", kLogPath, c.reply);
    // The fraction in runAttempt is deliberate: the path must show 2, and the log line checked at
    // the end 2.700000.
    json::Value args{{"componentId", kComponent}, {"runId", kRun}, {"runAttempt", 2.7}, {"jobName", "build"},
                     {"stepId", "s1"}};
    if (!c.limit.is_null()) args.set("limit", c.limit);
    auto a = call(*server, "logs_list", args);
    EXPECT_EQ(a.is_error, c.is_error);
    EXPECT_EQ(a.text(), c.want);
    RecordedRequest r = onlyRequest();
    // The target includes a query if there is one, so this also shows that the limit is not sent
    // to the platform but applied by the tool.
    EXPECT_EQ(r.target, kLogPath);
  }
  // Comes from the case with a limit of 3.9: the attempt is logged as it was given, the limit
  // after being cut to 3. The two blanks before the 3 are part of the text.
  EXPECT_TRUE(StderrHas(*server, std::string("ORLAN: TOOL 'logs_list' Invoked for componentId : ") + kComponent +
                                       ", runId : " + kRun +
                                       ", runAttempt : 2.700000, jobName : build, stepId : s1 and limit  3"));
}

// Status lines that the fake API's HTTP library never sends: the platform
// client's errors carry the code and the phrase as the server sent them.
TEST_F(CiToolsE2E, LogsListStatusTextsAsSent) {
  // The text after the protocol version is repeated exactly: no blank is added when the phrase is
  // absent, and one at the end of the phrase is kept. A 403 reads "access denied", other codes
  // "bad response", and even 201 counts as a failure.
  const struct {
    const char* status_line;
    std::string want;
  } cases[] = {
      {"HTTP/1.1 404", "error calling logs endpoint: bad response: 404"},
      {"HTTP/1.1 404 No Such Step", "error calling logs endpoint: bad response: 404 No Such Step"},
      {"HTTP/1.1 201", "error calling logs endpoint: bad response: 201"},
      {"HTTP/1.1 403", "error calling logs endpoint: access denied: 403"},
      {"HTTP/1.1 403 Not Yours ", "error calling logs endpoint: access denied: 403 Not Yours "},
  };
  // Tells the reply function which case is running. It is atomic so that the raw server may read
  // it from another thread, and declared before that server so that it is destroyed after it.
  std::atomic<size_t> at{0};
  // Both `cases` and `at` are captured by reference, so a single raw server can send a different
  // status line for each call.
  RawHttpServer raw([&](const std::string&) { return RawJSONReply(cases[at.load()].status_line); });
  auto server = startAt(raw.localhost_url(), {});
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].status_line);
    // Has to be set before the call, since the request arrives while the call is running.
    at = i;
    auto a = call(*server, "logs_list",
                  json::Value{{"componentId", kComponent}, {"runId", kRun}, {"runAttempt", 2}, {"jobName", "build"},
                              {"stepId", "s1"}});
    EXPECT_TRUE(a.is_error);
    EXPECT_EQ(a.text(), cases[i].want);
  }
}

// Outside text goes into the path as one segment each.
TEST_F(CiToolsE2E, LogsListEscapesJobNameAndStepId) {
  // Replies to whatever path is asked for, so a wrong escape shows up as a wrong target below and
  // not as a failed call.
  api.SetFallback([](const RecordedRequest&) { return Reply{200, ""}; });
  auto server = start();
  // The blank, slash, question mark and hash would each split or end the path if sent as they are.
  // The dots in the step id are harmless once the slashes around them are escaped; only a name
  // that is "." or ".." as a whole is refused, as ArgumentFailuresSendNothing shows.
  auto a = call(*server, "logs_list",
                json::Value{{"componentId", kComponent}, {"runId", kRun}, {"runAttempt", 1}, {"jobName", "build and/test"},
                            {"stepId", "s?1#x/../.."}});
  EXPECT_FALSE(a.is_error) << a.text();
  EXPECT_EQ(a.text(), R"({"logs":[]})");
  // "build and/test" must arrive as build%20and%2Ftest and "s?1#x/../.." as s%3F1%23x%2F..%2F..,
  // with the dots left as they are.
  EXPECT_EQ(onlyRequest().target, std::string("/v1/resources/") + kComponent + "/runs/" + kRun +
                                "/attempts/1/jobs/build%20and%2Ftest/steps/s%3F1%23x%2F..%2F../log");
}

// Also the path repositories_search must use when it is given no organization or an empty one.
const std::string kRepositoriesPath = std::string("/v1/resources/") + kOrg + "/repositories";

TEST_F(CiToolsE2E, RepositoriesListRequestsAndAnswers) {
  // The first entry has members the answer drops, the second is null, and the third has a name
  // only, so its other three members must come out as empty texts.
  const std::string listed = R"({"repository":[
      {"serviceId":"svc-1","name":"backend-api","url":"https://git.example.test/acme/backend-api",
       "endpointId":"ep-1","defaultBranch":"main","endpointIconUrl":"https://icons.example.test/git.svg"},
      null,
      {"name":"docs"}],"syncReposStatus":"SYNC_SUCCEEDED"})";
  // serviceId is renamed to id in the answer. With the filter "api*" the query is name=api%2A, and
  // "docs" is still answered because the fake API returned it: the tool does no filtering of its
  // own. An empty repository list gives "null", the same as none at all, unlike the job and branch
  // lists, where an empty list stays "[]".
  const struct {
    const char* name;
    json::Value filter;  // null: not given
    Reply reply;
    std::string query;
    std::string want;
    bool is_error;
  } cases[] = {
      {"mapped in reply order, null entries skipped", json::Value(), Reply{200, listed}, "",
       R"([{"id":"svc-1","name":"backend-api","url":"https://git.example.test/acme/backend-api","endpointId":"ep-1"},)"
       R"({"id":"","name":"docs","url":"","endpointId":""}])",
       false},
      {"the filter goes to the platform", json::Value("api*"), Reply{200, listed}, "name=api%2A",
       R"([{"id":"svc-1","name":"backend-api","url":"https://git.example.test/acme/backend-api","endpointId":"ep-1"},)"
       R"({"id":"","name":"docs","url":"","endpointId":""}])",
       false},
      {"an empty filter is none", json::Value(""), Reply{200, R"({"repository":[]})"}, "", "null", false},
      {"no repository list", json::Value(), Reply{200, R"({})"}, "", "null", false},
      {"a status record", json::Value(), Reply{403, R"({"code":7,"message":"denied"})"}, "",
       "failed to list repositories: [GET /v1/resources/{orgId}/repositories][403] "
       R"(RepositoryService_ListRepositories default {"code":7,"details":null,"message":"denied"})",
       true},
      {"not found", json::Value(), Reply{404, R"("no such organization")"}, "",
       "failed to list repositories: [GET /v1/resources/{orgId}/repositories][404] "
       R"(repositoryServiceListRepositoriesNotFound "no such organization")",
       true},
  };
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.ClearRequests();
    api.On("GET", kRepositoriesPath, c.reply);
    json::Value args{{"organizationId", kOrg}};
    // The empty filter is really sent as an argument; null alone leaves it out.
    if (!c.filter.is_null()) args.set("nameFilter", c.filter);
    auto a = call(*server, "repositories_list", args);
    EXPECT_EQ(a.is_error, c.is_error);
    EXPECT_EQ(a.text(), c.want);
    RecordedRequest r = onlyRequest();
    EXPECT_EQ(r.path, kRepositoriesPath);
    EXPECT_EQ(r.query, c.query);
  }
  EXPECT_TRUE(StderrHas(*server, std::string("ORLAN: TOOL 'repositories_list' Invoked for organizationId : ") + kOrg));
}

TEST_F(CiToolsE2E, RepositoriesSearchMatchesNameAndURL) {
  // svc-2 differs from svc-1 in its URL, which lacks the searched word, and svc-4 has no character
  // between x and z. Each would slip into the answer if the URL were not looked at, or if ? could
  // stand for nothing.
  const std::string listed = R"({"repository":[
      {"serviceId":"svc-1","name":"Backend-API","url":"https://git.example.test/acme/backend-api","endpointId":"ep-1"},
      {"serviceId":"svc-2","name":"backend-api","url":"https://git.example.test/acme/server"},
      null,
      {"serviceId":"svc-3","name":"xyz tools","url":"https://git.example.test/acme/xyz tools"},
      {"serviceId":"svc-4","name":"xz","url":"https://git.example.test/acme/xz"}]})";
  // Unlike repositories_list, the search keeps the name serviceId, sorts the members and leaves
  // out absent ones, which is why svc-3 has no endpointId.
  const std::string svc1 = R"({"endpointId":"ep-1","name":"Backend-API","serviceId":"svc-1",)"
                           R"("url":"https://git.example.test/acme/backend-api"})";
  const std::string svc3 = R"({"name":"xyz tools","serviceId":"svc-3","url":"https://git.example.test/acme/xyz tools"})";
  // The query is put between two stars, as the error text "*[abc*" shows, so it may match anywhere
  // in the name and the URL. "Backend" finds svc-1 in both whatever the letter case, while svc-2
  // fails on its URL ending in "server". "x?z" needs one character in the middle and finds "xyz
  // tools" but not "xz". A match gives one text, and no match gives none.
  const struct {
    const char* name;
    std::string query;
    std::vector<std::string> want;
    bool is_error;
  } cases[] = {
      {"name and URL must both match, letter case aside", "Backend", {svc1}, false},
      {"one character of ?", "x?z", {svc3}, false},
      {"blanks are ordinary characters", "z t", {svc3}, false},
      {"a star inside the query", "back*api", {svc1}, false},
      {"no match", "frontend", {}, false},
      {"a query that does not compile", "[abc",
       {R"(error compiling glob pattern: invalid glob pattern "*[abc*": unclosed "[")"}, true},
  };
  // Set once for the whole table; ClearRequests in the loop drops the recorded requests but leaves
  // this reply in place.
  api.On("GET", kRepositoriesPath, Reply{200, listed});
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.ClearRequests();
    auto a = call(*server, "repositories_search", json::Value{{"query", c.query}});
    EXPECT_EQ(a.is_error, c.is_error);
    EXPECT_EQ(a.texts, c.want);
    RecordedRequest r = onlyRequest();
    // The search is done by the tool, so no query goes to the platform. The listing is fetched
    // even for the pattern that does not compile, so that case has its one request too.
    EXPECT_EQ(r.target, kRepositoriesPath);
  }
  // The organization is logged as given, here not at all, which leaves two blanks before "with".
  EXPECT_TRUE(StderrHas(*server, "ORLAN: TOOL 'repositories_search' Invoked for organizationId :  with query : x?z"));
}

TEST_F(CiToolsE2E, RepositoriesSearchOrganizationAndErrors) {
  // The organization "team one" is no UUID and still goes into the path, with its blank as %20.
  // The last case has two faults, a failing reply and an unclosed bracket, and the listing's error
  // must win because the pattern is compiled afterwards.
  const struct {
    const char* name;
    json::Value args;
    std::string path;
    Reply reply;
    std::vector<std::string> want;
    bool is_error;
  } cases[] = {
      {"an empty organization is the default one", json::Value{{"organizationId", ""}, {"query", "a"}},
       kRepositoriesPath, Reply{200, R"({"repository":[{"name":"a","url":"a"}]})"}, {R"({"name":"a","url":"a"})"},
       false},
      {"any other text is sent as it is", json::Value{{"organizationId", "team one"}, {"query", "a"}},
       "/v1/resources/team%20one/repositories", Reply{200, R"({})"}, {}, false},
      {"a failed listing comes before a bad pattern", json::Value{{"query", "[a"}}, kRepositoriesPath,
       Reply{500, R"({"error":"down"})"},
       {"error retrieving repositories: [GET /v1/resources/{orgId}/repositories][500] "
        R"(repositoryServiceListRepositoriesInternalServerError {"error":"down"})"},
       true},
  };
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.ClearRequests();
    // The path differs between the cases, so the reply is bound to the organization the case
    // expects to be asked for.
    api.On("GET", c.path, c.reply);
    auto a = call(*server, "repositories_search", c.args);
    EXPECT_EQ(a.is_error, c.is_error);
    EXPECT_EQ(a.texts, c.want);
    EXPECT_EQ(onlyRequest().target, c.path);
  }
}

TEST_F(CiToolsE2E, BranchesAndResourcesListRequestsAndAnswers) {
  // Both tools ask this one endpoint and differ in the type filter they send, which is why they
  // share a table.
  const std::string path = std::string("/v1/resources/") + kComponent + "/list";
  // The audit record and the pagination must not reach the answer. The null entry must, unlike in
  // the lists of runs and repositories, where nulls are skipped.
  const std::string listed = R"({"resources":[
      {"id":"b1","name":"main","type":"RESOURCE_TYPE_BRANCH","parentId":"p1","audit":{"who":"ann","when":"2026-01-02T03:04:05Z"}},
      null,
      {"id":"b2","name":"dev","isDisabled":true}],"pagination":{"page":1}})";
  // Members are sorted by name and absent ones left out, so isDisabled appears for b2 alone.
  const std::string answered = R"([{"id":"b1","name":"main","parentId":"p1","type":"RESOURCE_TYPE_BRANCH"},null,)"
                               R"({"id":"b2","isDisabled":true,"name":"dev"}])";
  const json::Value branches{{"componentId", kComponent}};
  const json::Value tags{{"entityId", kComponent}, {"filterType", "RESOURCE_TYPE_TAG"}};
  // branches_list sends a fixed type, while resources_list sends the text it was given, unchecked
  // against any list of types. In the query a blank becomes "+" and & becomes %26, where a path
  // would have %20 for the blank. As with jobs, an empty list gives "[]" and a missing one "null".
  const struct {
    const char* tool;
    json::Value args;
    Reply reply;
    std::string query;
    std::string want;
    bool is_error;
  } cases[] = {
      {"branches_list", branches, Reply{200, listed}, "filter.types=RESOURCE_TYPE_BRANCH", answered, false},
      {"branches_list", branches, Reply{200, R"({"resources":[]})"}, "filter.types=RESOURCE_TYPE_BRANCH", "[]", false},
      {"branches_list", branches, Reply{200, R"({})"}, "filter.types=RESOURCE_TYPE_BRANCH", "null", false},
      {"branches_list", branches, Reply{403, R"({"code":7,"message":"denied"})"}, "filter.types=RESOURCE_TYPE_BRANCH",
       "failed to list branches: [GET /v1/resources/{id}/list][403] "
       R"(ResourceService_ListResources default {"code":7,"details":null,"message":"denied"})",
       true},
      {"resources_list", tags, Reply{200, listed}, "filter.types=RESOURCE_TYPE_TAG", answered, false},
      {"resources_list", json::Value{{"entityId", kComponent}, {"filterType", "any & all"}}, Reply{200, R"({})"},
       "filter.types=any+%26+all", "null", false},
      {"resources_list", tags, Reply{404, R"("no such entity")"}, "filter.types=RESOURCE_TYPE_TAG",
       R"(failed to list resources: [GET /v1/resources/{id}/list][404] resourceServiceListResourcesNotFound "no such entity")",
       true},
  };
  auto server = start();
  for (const auto& c : cases) {
    // Several cases share a tool, so the reply body is added to tell them apart.
    SCOPED_TRACE(std::string(c.tool) + " " + c.reply.body);
    api.ClearRequests();
    api.On("GET", path, c.reply);
    auto a = call(*server, c.tool, c.args);
    EXPECT_EQ(a.is_error, c.is_error);
    EXPECT_EQ(a.text(), c.want);
    RecordedRequest r = onlyRequest();
    EXPECT_EQ(r.path, path);
    // Compared in its encoded form, so that "any & all" is seen to stay one value and not to start
    // a second parameter.
    EXPECT_EQ(r.query, c.query);
  }
  EXPECT_TRUE(StderrHas(*server, std::string("ORLAN: TOOL 'branches_list' Invoked for componentId : ") + kComponent));
  // The log holds lines from all the resources_list cases; this one comes from those that asked
  // for tags.
  EXPECT_TRUE(StderrHas(*server, std::string("ORLAN: TOOL 'resources_list' Invoked for entityId : ") + kComponent +
                                       " with filterType : RESOURCE_TYPE_TAG"));
}

}  // namespace
}  // namespace e2e::ci
