// End-to-end tests of the endpoint tool endpoint_list over stdio against a
// recording fake platform API.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace e2e::endpoints {
namespace {

constexpr const char* kToken = "tlo_pat_endpoints-token";
// The endpoint list is under /v3, unlike the /v1 paths of the component tools.
const std::string kEndpointsPath = std::string("/v3/resources/") + kOrg + "/endpoints";

// Fixture for endpoint_list, with the two helpers its tests share: one builds valid arguments, the
// other checks what was sent.
class OrlanEndpointsE2E : public OrlanTest {
 protected:
  OrlanEndpointsE2E() : OrlanTest(kToken) {}

  // Starts from a call that is valid by itself and lays the extra members over it. A member with
  // the same name replaces the basic one: args with contributionTypes 3 yields a call whose sole
  // fault is that type. The default is an empty object because as_object() is applied to extra in
  // any case.
  static json::Value args(json::Value extra = json::Value::EmptyObject()) {
    json::Value a{{"organizationId", kOrg}, {"contributionTypes", "zq.platform.endpoint-type"}};
    for (const auto& [k, v] : extra.as_object()) a.set(k, v);
    return a;
  }

  // Header values fall back to an empty string, so a missing Authorization header fails as a
  // mismatch instead of reading an absent value. An empty list passes without checking anything,
  // so callers have to make sure that requests were recorded.
  static void checkHeaders(const std::vector<RecordedRequest>& requests) {
    for (const auto& r : requests) {
      EXPECT_EQ(r.Header("Authorization").value_or(""), std::string("Bearer ") + kToken);
      EXPECT_EQ(r.body, "");
    }
  }
};

// Starts the server for reading only, which also proves that endpoint_list survives that choice.
// The defaults for pageLength and pageNo are text, "20" and "1", although the parameters are
// declared as numbers.
TEST_F(OrlanEndpointsE2E, Definition) {
  auto server = start({"--toolsets", "all=r"});
  auto tools = ListTools(*server);
  CheckDefinitions(
      tools, {{"endpoint_list", R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,
    "readOnlyHint":true,"title":"Endpoints (Integrations, Environments, Notifications, Actions) - List"},
    "description":"List endpoints for an organization. Useful for finding integrations, environments, notification channels, and automation actions.",
    "inputSchema":{"properties":{
      "contributionId":{"description":"the contribution ID is the sub type of the Contribution type (e.g. 'zq.github.github-app-endpoint-type' for integrations of type 'zq.platform.endpoint-type')","type":"string"},
      "contributionTypes":{"default":"zq.platform.endpoint-type","description":"the contribution type filter (e.g. 'zq.platform.endpoint-type' for integrations)",
        "enum":["zq.platform.endpoint-type","zq.platform.environment","zq.platform.notification-channel-type","zq.automation.action","zq.automation.step-container"],"type":"string"},
      "organizationId":{"description":"the organization ID (UUID)","pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"},
      "pageLength":{"default":"20","description":"number of endpoints to retrieve per page. Default is 20","type":"number"},
      "pageNo":{"default":"1","description":"the page number to retrieve from the result. Default is 1","type":"number"}},
    "required":["organizationId","contributionTypes"],"type":"object"},"name":"endpoint_list"})j"}});
}

// Compares the full error text for bad arguments and makes sure that none of them leads to a
// request.
TEST_F(OrlanEndpointsE2E, ArgumentFailuresSendNothing) {
  auto server = start();
  // The organization is checked first: the "acme" row also lacks contributionTypes, yet its id
  // format is what gets reported. A contributionTypes value must equal a listed one exactly, so
  // capitals, a leading blank or two values joined by a comma are refused. The optional
  // contributionId names the type it received, "(float64)", which the required parameters do not.
  const struct {
    json::Value args;
    const char* want;
  } cases[] = {
      {json::Value{{"contributionTypes", "zq.platform.environment"}}, "missing required parameter: organizationId"},
      {json::Value{{"organizationId", "acme"}}, "invalid organizationId format"},
      // The declared default is not applied.
      {json::Value{{"organizationId", kOrg}}, "missing required parameter: contributionTypes"},
      {args(json::Value{{"contributionTypes", 3}}), "parameter contributionTypes is not of type string"},
      {args(json::Value{{"contributionTypes", "ZQ.PLATFORM.ENDPOINT-TYPE"}}), "invalid contributionTypes"},
      {args(json::Value{{"contributionTypes", " zq.platform.environment"}}), "invalid contributionTypes"},
      {args(json::Value{{"contributionTypes", "zq.platform.endpoint-type,zq.platform.environment"}}),
       "invalid contributionTypes"},
      {args(json::Value{{"contributionId", 5}}), "parameter contributionId (float64) is not of type string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::Write(c.args));
    auto answer = CallToolAnswer(*server, "endpoint_list", c.args);
    EXPECT_TRUE(answer.is_error);
    EXPECT_EQ(answer.text(), c.want);
  }
  // Nothing is cleared between rows, so this one check covers them all.
  EXPECT_TRUE(api.Requests().empty());
}

// Checks how the arguments become the query string, mostly for page values that are odd but do not
// cause an error.
TEST_F(OrlanEndpointsE2E, Requests) {
  // Answers whatever target is asked for. A wrong query string then shows up as a difference in
  // the target comparison below and not as a failed call.
  api.SetFallback([](const RecordedRequest&) { return Reply{200, R"({"endpoints":[]})"}; });
  auto server = start();
  const std::string base = kEndpointsPath + "?";
  // Query names come out sorted, and parents=true is there in each row without an argument for it.
  // A blank is sent as "+" and "&" as %26; an empty contributionId adds no filter. For pages, 2.9
  // becomes 2, the text "2" falls back to page 1 and a length of 0 to 20. A page of -3 is sent as
  // it is, and 1e12, too large for 32 bits, goes out as -2147483648.
  const struct {
    const char* name;
    json::Value args;
    std::string query;
  } cases[] = {
      {"defaults", args(),
       "filter.contributionTypes=zq.platform.endpoint-type&pagination.page=1&pagination.pageLength=20&parents=true"},
      {"another type and a contribution id",
       args(json::Value{{"contributionTypes", "zq.automation.action"}, {"contributionId", "zq.github.app & more"}}),
       "filter.contributionIds=zq.github.app+%26+more&filter.contributionTypes=zq.automation.action&"
       "pagination.page=1&pagination.pageLength=20&parents=true"},
      {"an empty contribution id", args(json::Value{{"contributionId", ""}}),
       "filter.contributionTypes=zq.platform.endpoint-type&pagination.page=1&pagination.pageLength=20&parents=true"},
      {"pages truncated toward zero", args(json::Value{{"pageNo", 2.9}, {"pageLength", 50}}),
       "filter.contributionTypes=zq.platform.endpoint-type&pagination.page=2&pagination.pageLength=50&parents=true"},
      {"a page as text, a length of 0", args(json::Value{{"pageNo", "2"}, {"pageLength", 0}}),
       "filter.contributionTypes=zq.platform.endpoint-type&pagination.page=1&pagination.pageLength=20&parents=true"},
      {"negative and out of range", args(json::Value{{"pageNo", -3}, {"pageLength", 1e12}}),
       "filter.contributionTypes=zq.platform.endpoint-type&pagination.page=-3&pagination.pageLength=-2147483648&"
       "parents=true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed for the count of one below; otherwise the requests of earlier rows would add up.
    api.ClearRequests();
    auto answer = CallToolAnswer(*server, "endpoint_list", c.args);
    EXPECT_FALSE(answer.is_error) << answer.text();
    auto reqs = api.Requests();
    // Stops the test before reqs[0] is read from an empty list.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, base + c.query);
    checkHeaders(reqs);
  }
  // Looks for the contribution type of the second row, so the log must show the value passed in
  // and not the declared default.
  EXPECT_TRUE(StderrHas(*server, std::string("ORLAN: TOOL 'endpoint_list' Invoked for organizationId : ") + kOrg +
                                          " with contributionTypes : zq.automation.action"));
}

// Checks how endpoint_list renders the platform's reply and its failures, using the basic
// arguments for each row.
TEST_F(OrlanEndpointsE2E, Answers) {
  auto server = start();
  // The full target, query included, that the basic arguments lead to. It matches the "defaults"
  // row of the request test, so a change to the default paging must be made in both places.
  const std::string target =
      kEndpointsPath +
      "?filter.contributionTypes=zq.platform.endpoint-type&pagination.page=1&pagination.pageLength=20&parents=true";
  // "audit" is dropped and "properties" becomes null, so the secret inside it never reaches the
  // answer. Entry e2 shows which absent fields are still written: name, resourceId,
  // contributionId, contributionType and contributionTargets appear as null, whereas description,
  // version, parentId and isDisabled are left out. The wrapper object stays, so a missing list
  // gives {"endpoints":null}. Failures name the contribution type that was asked for, and a 403
  // has no wording of its own.
  checkHeaders(CheckAnswers(
      *server, api, "endpoint_list", args(), "GET", target,
      {
          {"endpoints without audit and properties", Reply{200, R"({"endpoints":[
         {"id":"e1","name":"GitHub <acme>","contributionType":"zq.platform.endpoint-type",
          "contributionId":"zq.github.github-app-endpoint-type","resourceId":"r1","parentId":"p1",
          "contributionTargets":["t1"],"isDisabled":true,"description":"the app","version":"3",
          "audit":{"who":"ann","when":"2026-01-02T03:04:05.678Z"},
          "properties":[{"name":"token","isSecret":true,"string":"ghp_secret",
                         "credential":{"token":{"token":"ghp_secret"}}}]},
         null,
         {"id":"e2"}],"pagination":{"page":1,"pageLength":20}})"},
           R"({"endpoints":[{"contributionId":"zq.github.github-app-endpoint-type","contributionTargets":["t1"],)"
           R"("contributionType":"zq.platform.endpoint-type","description":"the app","id":"e1","isDisabled":true,)"
           R"("name":"GitHub \u003cacme\u003e","parentId":"p1","properties":null,"resourceId":"r1","version":"3"},null,)"
           R"({"contributionId":null,"contributionTargets":null,"contributionType":null,"id":"e2","name":null,)"
           R"("properties":null,"resourceId":null}],"pagination":{"page":1,"pageLength":20}})",
           false},
          {"an empty list", Reply{200, R"({"endpoints":[]})"}, R"({"endpoints":[]})", false},
          {"no list", Reply{200, "{}"}, R"({"endpoints":null})", false},
          {"forbidden", Reply{403, R"({"code":7,"message":"no"})"},
           "failed to list endpoints with contributionTypes zq.platform.endpoint-type: "
           "[GET /v3/resources/{resourceId}/endpoints][403] EndpointService_ListEndpoints default "
           R"({"code":7,"details":null,"message":"no"})",
           true},
          {"not found", Reply{404, R"("gone")"},
           "failed to list endpoints with contributionTypes zq.platform.endpoint-type: "
           "[GET /v3/resources/{resourceId}/endpoints][404] endpointServiceListEndpointsNotFound \"gone\"",
           true},
      }));
}

}  // namespace
}  // namespace e2e::endpoints
