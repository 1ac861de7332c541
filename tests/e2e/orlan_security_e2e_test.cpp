// End-to-end tests of the security tools over stdio against a recording
// fake platform API.
#include <signal.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "tests/e2e/harness.h"

namespace e2e::security {
namespace {

// The four ids differ from one another, so a tool that swapped two of them would build a path that
// the tests don't accept.
constexpr const char* kSub = "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d";
constexpr const char* kEndpoint = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
constexpr const char* kComponent = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e";
constexpr const char* kBranch = "3c4d5e6f-7a8b-4c9d-8e0f-2a3b4c5d6e7f";

// Builds the part of the path that the two branch tools share; the tests append
// "/attributes/findings-summary" or "/issues". The parts are inserted without escaping, which
// suits the hex and hyphen ids passed here but not names with reserved characters.
std::string branchPath(const std::string& endpoint, const std::string& component, const std::string& branch) {
  return std::string("/v1/resources/") + kSub + "/endpoints/" + endpoint + "/asset-store/components/" + component +
         "/branches/" + branch;
}

// Fixture that supplies one valid set of arguments to the tests of both branch tools, since those
// tools take the same four ids.
class SecurityE2E : public OrlanTest {
 protected:
  static json::Value branchArgs() {
    return json::Value{{"subOrganizationId", kSub}, {"endpointId", kEndpoint}, {"componentId", kComponent},
                       {"branchId", kBranch}};
  }
};

TEST_F(SecurityE2E, Definitions) {
  auto server = start();
  auto tools = listedTools(*server);
  // Builds the schema of one id property. The keys are written in alphabetical order, like the
  // rest of the expected definitions.
  auto id = [](const char* name, const char* description) {
    return std::string("\"") + name + R"j(":{"description":")j" + description +
           R"j(","pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"})j";
  };
  // The properties are joined by name, from branchId to subOrganizationId. The required list below
  // instead runs from the sub-organization down to the branch, the order in which the tools read
  // their arguments.
  const std::string branch_props = id("branchId", "branch ID (UUID)") + "," + id("componentId", "component ID (UUID)") +
                                   "," + id("endpointId", "endpoint ID (UUID)") + "," +
                                   id("subOrganizationId", "sub organization ID (UUID)");
  const std::string branch_required = R"("required":["subOrganizationId","endpointId","componentId","branchId"])";
  // The hints differ between the tools in readOnlyHint alone, so that is the one value passed in.
  auto hints = [](bool read_only) {
    return std::string(R"("destructiveHint":true,"idempotentHint":false,"openWorldHint":true,"readOnlyHint":)") +
           (read_only ? "true" : "false");
  };
  const std::pair<const char*, std::string> want[] = {
      {"security_findings_summary_get",
       R"({"annotations":{)" + hints(true) + R"(,"title":"Security - Findings Summary"},)"
       R"("description":"Get security finding summary for a component branch","inputSchema":{"properties":{)" +
           branch_props + "}," + branch_required + R"(,"type":"object"},"name":"security_findings_summary_get"})"},
      {"security_issues_open_get",
       R"({"annotations":{)" + hints(true) + R"(,"title":"Security - Open Issues"},)"
       R"("description":"Get open security issues for a component branch","inputSchema":{"properties":{)" +
           branch_props + "}," + branch_required + R"(,"type":"object"},"name":"security_issues_open_get"})"},
      {"security_issues_all_get",
       R"({"annotations":{)" + hints(false) + R"(,"title":"Security - All Issues"},)"
       R"("description":"Get security findings for all components in a sub-organization","inputSchema":{"properties":{)" +
           id("subOrganizationId", "sub organization ID (UUID)") +
           R"(},"required":["subOrganizationId"],"type":"object"},"name":"security_issues_all_get"})"},
  };
  // All three are read tools, the last without the read-only hint.
  auto read_only = listedTools(*start({"--toolsets", "all=r"}));
  for (const auto& [name, definition] : want) {
    SCOPED_TRACE(name);
    EXPECT_EQ(tools[name], sorted(definition.c_str()));
    // For the third tool this shows that the "all=r" selection does not go by the hint: its
    // readOnlyHint is false and it must be listed all the same.
    EXPECT_EQ(read_only[name], tools[name]);
  }
}

TEST_F(SecurityE2E, BadArgumentsSendNothing) {
  const std::string sub = kSub, ep = kEndpoint, comp = kComponent;
  std::vector<Refusal> cases = {
      {"security_issues_all_get", "{}", "missing required parameter: subOrganizationId"},
      {"security_issues_all_get", R"({"subOrganizationId":"s"})", "invalid subOrganizationId format"},
  };
  // The two branch tools read the same four arguments the same way.
  for (const char* tool : {"security_findings_summary_get", "security_issues_open_get"}) {
    // The other three ids are malformed too, but the missing sub-organization is what gets
    // reported, because it is read first.
    cases.push_back({tool, R"({"endpointId":"x","componentId":"y","branchId":"z"})",
                     "missing required parameter: subOrganizationId"});
    // The type of endpointId is refused before the missing componentId and branchId are noticed.
    cases.push_back({tool, R"({"subOrganizationId":")" + sub + R"(","endpointId":1})",
                     "parameter endpointId is not of type string"});
    cases.push_back({tool, R"({"subOrganizationId":")" + sub + R"(","endpointId":")" + ep + R"(","componentId":"c"})",
                     "invalid componentId format"});
    // A branch name is not accepted in place of its id: "main" fails the UUID check although the
    // three ids before it are valid.
    cases.push_back({tool,
                     R"({"subOrganizationId":")" + sub + R"(","endpointId":")" + ep + R"(","componentId":")" + comp +
                         R"(","branchId":"main"})",
                     "invalid branchId format"});
  }
  auto server = start();
  expectRefusals(*server, cases);
  // The tools log "Invoked" after reading their arguments, so a refused call must leave no such
  // line.
  EXPECT_EQ(server->Stderr().find("Invoked"), std::string::npos);
}

TEST_F(SecurityE2E, FindingsSummary) {
  const std::string path = branchPath(kEndpoint, kComponent, kBranch) + "/attributes/findings-summary";
  // The number 12345678901234567890 is above the signed 64-bit limit of 9223372036854775807 and
  // has more digits than a double can hold, so it must pass through digit by digit. The object is
  // written anew, with sorted keys and escaped angle brackets. An empty body becomes null here.
  const std::vector<AnswerCase> cases = {
      {"the summary as decoded", Reply{200, R"({"high":12345678901234567890,"critical":1,"tool":"<sast>"})"},
       R"({"critical":1,"high":12345678901234567890,"tool":"\u003csast\u003e"})", false},
      {"an empty body", Reply{200, ""}, "null", false},
      {"an API error", Reply{404, R"("no branch")"},
       "error getting security finding details: [GET /v1/resources/{resourceId}/endpoints/{endpointId}/asset-store/"
       "components/{componentId}/branches/{branchName}/attributes/{attrType}][404] "
       R"(assetServiceGetComponentBranchAttributesNotFound "no branch")",
       true},
  };
  auto server = start();
  expectAnswers(*server, "security_findings_summary_get", branchArgs(), "GET", path, cases);
  // The line names all four ids, so it also shows that each argument reached its own place.
  EXPECT_TRUE(logged(*server, std::string("ORLAN: TOOL 'security_findings_summary_get' Invoked with "
                                              "subOrganizationId : ") +
                                  kSub + ", endpointId : " + kEndpoint + ", componentId : " + kComponent +
                                  " and branchId : " + kBranch));
}

TEST_F(SecurityE2E, OpenIssues) {
  const std::string path = branchPath(kEndpoint, kComponent, kBranch) + "/issues";
  // A missing issues member is written as null, while assetIdentifier and profileIdentifier are
  // left out when absent. The error case quotes the route with its placeholders, then the status,
  // and ends with the reply's body.
  const std::vector<AnswerCase> cases = {
      {"the reply whole", Reply{200, R"({"issues":[],"assetIdentifier":"a1","profileIdentifier":"p"})"},
       R"({"assetIdentifier":"a1","issues":[],"profileIdentifier":"p"})", false},
      {"no issues member", Reply{200, "{}"}, R"({"issues":null})", false},
      {"an API error", Reply{500, R"({"message":"x"})"},
       "error getting security issues: [GET /v1/resources/{resourceId}/endpoints/{endpointId}/asset-store/"
       "components/{componentId}/branches/{branchName}/issues][500] "
       R"(assetServiceGetComponentBranchIssuesInternalServerError {"message":"x"})",
       true},
  };
  auto server = start();
  // The two statuses go out as a repeated parameter, not as one joined value, and their order is
  // part of the expected target.
  expectAnswers(*server, "security_issues_open_get", branchArgs(), "GET",
                path + "?remediationStatus=OPEN&remediationStatus=IN_PROGRESS", cases);
  // The expected text has a space before the comma, unlike the findings summary's line, and does
  // not mention the component or the branch.
  EXPECT_TRUE(logged(*server, std::string("ORLAN: TOOL 'security_issues_open_get' Invoked with "
                                              "subOrganizationId : ") +
                                  kSub + " , endpointId : " + kEndpoint));
}

TEST_F(SecurityE2E, AllIssuesWalksTheComponentsInOrder) {
  const std::string services = std::string("/v1/resources/") + kSub + "/services";
  // Component A's default branch "main" exists beside "Main"; B's does not.
  api.On("GET", services,
         Reply{200, R"({"service":[{"id":"A","endpointId":"eA","defaultBranch":"main"},null,)"
                    R"({"id":"B","endpointId":"eB","defaultBranch":"dev"}]})"});
  // The default branch is looked up by exact name and the first match wins: "Main" differs in
  // case, the null entry is skipped, "bm" is taken and the second "main" with id "b2" is ignored.
  api.On("GET", "/v1/resources/A/list",
         Reply{200, R"({"resources":[{"id":"bM","name":"Main"},null,{"id":"bm","name":"main"},{"id":"b2","name":"main"}]})"});
  // "Dev" does not match the default "dev", so component B ends up without a branch id.
  api.On("GET", "/v1/resources/B/list", Reply{200, R"({"resources":[{"id":"bD","name":"Dev"}]})"});
  // Component A gets findings and B an empty body. Any other path is answered with 404, so a stray
  // request would turn the call into an error.
  api.SetFallback([](const RecordedRequest& r) {
    if (r.path.find("/attributes/findings-summary") == std::string::npos) return Reply{404, ""};
    return Reply{200, r.path.find("/components/A/") != std::string::npos ? R"({"z":1,"a":2})" : ""};
  });
  auto server = start();
  auto a = call(*server, "security_issues_all_get", json::Value{{"subOrganizationId", kSub}});
  EXPECT_FALSE(a.is_error) << a.text();
  // The rows follow the order of the service list, and branchName is the default name from that
  // list, not the id that was looked up. B keeps its row, with null findings, even though neither
  // a branch nor findings were found.
  EXPECT_EQ(a.text(), R"([{"branchName":"main","componentId":"A","findings":{"a":2,"z":1}},)"
                      R"({"branchName":"dev","componentId":"B","findings":null}])");
  auto reqs = api.Requests();
  std::vector<std::string> targets;
  for (const auto& r : reqs) targets.push_back(r.method + " " + r.target);
  const std::string prefix = std::string("/v1/resources/") + kSub;
  // Each component is finished before the next begins: its branch listing, then its findings. The
  // null service entry causes no request, so two components give five requests in all, counting
  // the service list.
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "GET " + services,
                         "GET /v1/resources/A/list?filter.types=RESOURCE_TYPE_BRANCH",
                         "GET " + prefix + "/endpoints/eA/asset-store/components/A/branches/bm/attributes/findings-summary",
                         "GET /v1/resources/B/list?filter.types=RESOURCE_TYPE_BRANCH",
                         // No branch of that name: the findings request still goes, with an empty branch.
                         "GET " + prefix + "/endpoints/eB/asset-store/components/B/branches//attributes/findings-summary",
                     }));
  EXPECT_TRUE(logged(*server, std::string("ORLAN: TOOL 'security_issues_all_get' Invoked for subOrganizationId : ") +
                                  kSub));
}

TEST_F(SecurityE2E, AllIssuesFailuresAnswerNoRows) {
  const std::string services = std::string("/v1/resources/") + kSub + "/services";
  // With three components, a walk that went on after a failure at B would be seen in the count: a
  // full walk takes 1 + 3 * 2 = 7 requests.
  const std::string three = R"({"service":[{"id":"A","endpointId":"e","defaultBranch":"main"},)"
                            R"({"id":"B","endpointId":"e","defaultBranch":"main"},)"
                            R"({"id":"C","endpointId":"e","defaultBranch":"main"}]})";
  // The member requests shows where the walk must end. A failing branch listing for B comes after
  // the service list, A's listing and A's findings, so it is the 4th request; failing findings for
  // B are the 5th. Component C is not asked about in either case.
  const struct {
    const char* name;
    Reply listing;
    std::string failing;  // a path prefix answered 500
    std::string want;
    size_t requests;
  } cases[] = {
      {"no components", Reply{200, R"({"service":[]})"}, "", "null", 1},
      {"no service member", Reply{200, "{}"}, "", "null", 1},
      {"the listing fails", Reply{403, R"({"message":"no"})"}, "",
       "error listing services: [GET /v1/resources/{orgId}/services][403] ServiceEndpoint_ListServices default "
       R"({"details":null,"message":"no"})",
       1},
      {"the second branch listing fails", Reply{200, three}, "/v1/resources/B/list",
       "error getting default branch ID for component B: [GET /v1/resources/{id}/list][500] "
       "resourceServiceListResourcesInternalServerError {}",
       4},
      {"the second findings request fails", Reply{200, three}, std::string("/v1/resources/") + kSub + "/endpoints/e/asset-store/components/B/",
       "error getting security findings for component B: [GET /v1/resources/{resourceId}/endpoints/{endpointId}/"
       "asset-store/components/{componentId}/branches/{branchName}/attributes/{attrType}][500] "
       "assetServiceGetComponentBranchAttributesInternalServerError {}",
       5},
  };
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.ClearRequests();
    api.On("GET", services, c.listing);
    std::string failing = c.failing;
    // The lambda holds its own copy of the prefix because the fake keeps the function beyond this
    // iteration.
    api.SetFallback([failing](const RecordedRequest& r) {
      // Calling rfind with position 0 tests for a prefix. An empty prefix would match every path,
      // so it is ruled out first. This test has to come before the "/list" one, since the failing
      // listing of B contains "/list" as well and would otherwise be answered with 200.
      if (!failing.empty() && r.path.rfind(failing, 0) == 0) return Reply{500, "{}"};
      if (r.path.find("/list") != std::string::npos) return Reply{200, R"({"resources":[{"id":"b","name":"main"}]})"};
      return Reply{200, R"({"n":1})"};
    });
    auto a = call(*server, "security_issues_all_get", json::Value{{"subOrganizationId", kSub}});
    EXPECT_EQ(a.text(), c.want);
    // In this table "null" is the one successful answer, so any other text must carry the error
    // flag. The rows gathered before a failure must not appear in the answer.
    EXPECT_EQ(a.is_error, c.want != "null");
    EXPECT_EQ(api.Requests().size(), c.requests);
  }
}

// A stop while "security_issues_all_get" waits for the second
// component's findings: the call, cut short, never answers success with the
// rows it had (no reply, or an error result), and the server ends as a stop
// ends it.
TEST_F(SecurityE2E, AllIssuesStoppedHalfwayNeverAnswersSuccess) {
  const std::string services = std::string("/v1/resources/") + kSub + "/services";
  api.On("GET", services,
         Reply{200, R"({"service":[{"id":"A","endpointId":"e","defaultBranch":"main"},)"
                    R"({"id":"B","endpointId":"e","defaultBranch":"main"}]})"});
  // Both flags are read and written under mu: held is set by the fake when B's findings request
  // arrives, and released is set by the test when it ends.
  struct Held {
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, released = false;
  };
  // The state is shared because the fake's function keeps using it and may outlast the local
  // variables of the test body.
  auto hold = std::make_shared<Held>();
  struct Release {
    std::shared_ptr<Held> hold;
    // Releasing in a destructor covers the early returns of the ASSERT macros too; without it the
    // fake's handler could stay blocked for up to 60 seconds. The server is declared later and is
    // therefore destroyed before this runs, so B's request is still unanswered when the server
    // goes.
    ~Release() {
      std::lock_guard<std::mutex> lock(hold->mu);
      hold->released = true;
      hold->cv.notify_all();
    }
  } release{hold};
  api.SetFallback([hold](const RecordedRequest& r) {
    if (r.path.find("/list") != std::string::npos) return Reply{200, R"({"resources":[{"id":"b","name":"main"}]})"};
    if (r.path.find("/components/B/") != std::string::npos) {
      std::unique_lock<std::mutex> lock(hold->mu);
      // By now A's findings have been answered, so the tool has a row that it could wrongly return
      // as a success.
      hold->held = true;
      hold->cv.notify_all();
      // The wait gives up the mutex, which lets the test see held. Its limit of 60 seconds is
      // longer than the test's waits of 20 and 15 seconds, so the reply doesn't slip out while the
      // server is stopping.
      hold->cv.wait_for(lock, std::chrono::seconds(60), [&] { return hold->released; });
    }
    return Reply{200, R"({"n":1})"};
  });
  auto server = start();
  // The message is built by hand because the usual helper returns the tool's answer and so would
  // wait for it; the test has to go on while the call is pending. This variable hides that helper
  // for the rest of the body.
  json::Value call{{"jsonrpc", "2.0"},
                   {"id", 78},
                   {"method", "tools/call"},
                   {"params", json::Value{{"name", "security_issues_all_get"},
                                          {"arguments", json::Value{{"subOrganizationId", kSub}}}}}};
  ASSERT_TRUE(server->Send(json::Write(call)));
  {
    std::unique_lock<std::mutex> lock(hold->mu);
    // Without this wait the signal could arrive before the walk had reached B, and the test would
    // no longer cover a call that is cut short halfway.
    ASSERT_TRUE(hold->cv.wait_for(lock, std::chrono::seconds(20), [&] { return hold->held; }));
  }
  server->Kill(SIGTERM);
  std::vector<std::string> replies;
  while (auto line = server->ReadLine(std::chrono::seconds(15))) replies.push_back(*line);
  // A stop by SIGTERM must be an orderly exit with status 0, even with a request still open.
  EXPECT_EQ(server->Wait(), 0);
  for (const auto& line : replies) {
    auto reply = json::Parse(line);
    ASSERT_TRUE(reply.ok()) << line;
    const json::Value* id = reply->find("id");
    // Lines that don't answer call 78 are skipped, and so is a protocol error for it, since that
    // is no success. With no reply at all the loop finds nothing to check, which is allowed too.
    if (!id || !id->is_number() || id->number_text() != "78" || reply->find("error")) continue;
    const json::Value* result = reply->find("result");
    ASSERT_NE(result, nullptr) << line;
    const json::Value* is_error = result->find("isError");
    // The flag must be present and true, because a result without isError would count as a
    // success.
    EXPECT_TRUE(is_error && is_error->is_bool() && is_error->as_bool()) << "a stopped call answered success: " << line;
    // The error must also say that the call was canceled, which tells the stop apart from an
    // ordinary failure of the platform API.
    EXPECT_NE(ServerProcess::ResultText(*result).find("context canceled"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace e2e::security
