// The 25 operations against a recording fake API: what goes on the wire and
// what each response kind gives back.
#include <gtest/gtest.h>

#include "lib/services/platform/api/client/asset_service/asset_service_client.h"
#include "lib/services/platform/api/client/automation_run_service/automation_run_service_client.h"
#include "lib/services/platform/api/client/automation_service/automation_service_client.h"
#include "lib/services/platform/api/client/endpoint_service/endpoint_service_client.h"
#include "lib/services/platform/api/client/extension_service/extension_service_client.h"
#include "lib/services/platform/api/client/flag_configuration_api/flag_configuration_api_client.h"
#include "lib/services/platform/api/client/organizations_service/organizations_service_client.h"
#include "lib/services/platform/api/client/property_service/property_service_client.h"
#include "lib/services/platform/api/client/report_service_handler/report_service_handler_client.h"
#include "lib/services/platform/api/client/repository_service/repository_service_client.h"
#include "lib/services/platform/api/client/resource_service/resource_service_client.h"
#include "lib/services/platform/api/client/service_endpoint/service_endpoint_client.h"
#include "lib/services/platform/api/client/teams_service/teams_service_client.h"
#include "lib/services/platform/api/client/user_preferences_service/user_preferences_service_client.h"
#include "lib/services/platform/api/client/model_bridge.h"
#include "tests/support/helpers.h"
#include "tests/support/servers.h"

namespace platform_service::client {
namespace {

namespace m = platform_service::models;

using CallFn = std::function<support::Error(std::shared_ptr<const ApiTransport>)>;

// Runs `Method` of `group` on a record `p` filled by the statements given.
#define CALL(group, Method, ...)                                        \
  &group::Method##Op::Info(), [](std::shared_ptr<const ApiTransport> t) { \
    group::Method##Params p;                                          \
    __VA_ARGS__;                                                      \
    group::Client c(t, DefaultFormats());                             \
    auto r = c.Method(&p);                                            \
    if (r.ok()) {                                                     \
      EXPECT_EQ(r->Code(), 200);                                      \
    }                                                                 \
    return r.ok() ? support::Error() : r.error();                     \
  }

// Runs the generated service clients against a local HTTP server and checks both directions: the
// request line, headers and body they send, and the value or typed error they make of a reply. A
// table of cases feeds two tests, one comparing requests and one playing the same list of replies
// to each operation. Each case pairs a call with its expected request, and the call takes the
// transport as an argument so that both tests can supply their own. The remaining tests look at
// single concerns: decoding limits, stream events, time-outs, cancellation, debug output, defaults
// and concurrent use.
struct OpCase {
  const char* name;
  // Source of the method, path pattern and operation id from which the expected error texts are
  // built.
  const OperationInfo* info;
  CallFn call;
  std::string method;
  // The request target after encoding, with the query string, exactly as the server receives it.
  std::string target;
  std::optional<std::string> body;  // nothing: no body and no Content-Type
};

// 1714564800 seconds is 2024-05-01 12:00 UTC; the queries below carry it as
// 2024-05-01T12:00:00.000Z with the colons escaped.
records::DateTime noonMay1() { return records::DateTime::FromUnix(1714564800); }

// The rows pin down what is sent for optional query values. Unset values, empty strings and empty
// lists are left out, while false, 0 and negative numbers are sent. A list repeats its name, as in
// filter.tag=t2&filter.tag=t1, keeping the order of its values, whereas the names themselves come
// sorted. A space becomes %20 in the path and + in the query, and a slash inside a path value
// becomes %2F, so "feature/x" stays one segment.
std::vector<OpCase> operationCases() {
  return {
      {"extension manifests, only the organization",
       CALL(extension_service, ExtensionServiceListExtensionManifests, p.OrgID = "U"), "GET",
       "/v1/organizations/U/extensions", std::nullopt},
      {"extension manifests, every kind of query value",
       CALL(extension_service, ExtensionServiceListExtensionManifests, {
         p.OrgID = "a/b c";
         p.FilterCategory = std::vector<std::string>{"A", "B"};
         p.FilterInstalled = false;
         p.FilterSearch = "";
         p.FilterTag = std::vector<std::string>{};
         p.PaginationPage = 0;
         p.PaginationPageSize = -5;
         p.PaginationSortFieldName = "a b&c";
       }),
       "GET",
       "/v1/organizations/a%2Fb%20c/extensions?filter.category=A&filter.category=B&filter.installed=false&"
       "pagination.page=0&pagination.pageSize=-5&pagination.sort.fieldName=a+b%26c",
       std::nullopt},
      {"extension manifests, every query parameter set",
       CALL(extension_service, ExtensionServiceListExtensionManifests, {
         p.PaginationSortOrder = "DESCENDING";
         p.PaginationSortFieldName = "name";
         p.PaginationPageToken = "t";
         p.PaginationPageSize = 3;
         p.PaginationPageLength = 2;
         p.PaginationPage = 1;
         p.PaginationOrderBy = "o";
         p.PaginationLastPage = true;
         p.PaginationFilter = "f";
         p.OrgID = "U";
         p.FilterTag = std::vector<std::string>{"t2", "t1"};
         p.FilterSearch = "s";
         p.FilterInstalled = true;
         p.FilterCategory = std::vector<std::string>{"c"};
       }),
       "GET",
       "/v1/organizations/U/extensions?filter.category=c&filter.installed=true&filter.search=s&filter.tag=t2&"
       "filter.tag=t1&pagination.filter=f&pagination.lastPage=true&pagination.orderBy=o&pagination.page=1&"
       "pagination.pageLength=2&pagination.pageSize=3&pagination.pageToken=t&pagination.sort.fieldName=name&"
       "pagination.sort.order=DESCENDING",
       std::nullopt},
      {"add service", CALL(service_endpoint, ServiceEndpointAddService2, {
         p.OrgID = "U";
         m::ServiceService svc;
         svc.Name = "n<&>";
         svc.ServiceType = m::ServiceServiceType("COMPONENT");
         m::ServiceEndpointAddServiceBody body;
         body.Service = std::move(svc);
         p.Body = std::move(body);
       }),
       "POST", "/v1/organizations/U/services",
       R"({"service":{"linkedComponentIds":null,"linkedEnvironmentIds":null,"name":"n<&>","serviceType":"COMPONENT"}})"
       "\n"},
      {"add service without a body", CALL(service_endpoint, ServiceEndpointAddService2, p.OrgID = "U"), "POST",
       "/v1/organizations/U/services", std::nullopt},
      {"delete service", CALL(service_endpoint, ServiceEndpointDeleteService, {
         p.OrgID = "U";
         p.ServiceID = "S";
       }),
       "DELETE", "/v1/organizations/U/services/S", std::nullopt},
      {"list services, empty type filter", CALL(service_endpoint, ServiceEndpointListServices, {
         p.OrgID = "U";
         p.TypeFilter = "";
       }),
       "GET", "/v1/resources/U/services", std::nullopt},
      {"fetch report data", CALL(report_service_handler, ReportServiceHandlerFetchReportData, {
         p.WidgetID = "W";
         m::ReportServiceHandlerFetchReportDataBody body;
         body.OrgID = "o";
         body.DurationType = m::ReportDurationType("LAST_7_DAYS");
         p.Body = std::move(body);
       }),
       "POST", "/v1/reports/data/W",
       R"({"application":null,"component":null,"durationType":"LAST_7_DAYS","orgId":"o","severities":null,"tools":null})"
       "\n"},
      {"controllers info", CALL(report_service_handler, ReportServiceHandlerGetControllersInfo, {
         p.OrgID = "U";
         p.ContributionIds = std::vector<std::string>{"A", "B"};
         p.SubOrgID = "S";
       }),
       "GET", "/v1/organizations/U/insights/controllers-info?contributionIds=A&contributionIds=B&subOrgId=S",
       std::nullopt},
      {"list endpoints as endpoint_list does", CALL(endpoint_service, EndpointServiceListEndpoints, {
         p.ResourceID = "U";
         p.FilterContributionTypes = std::vector<std::string>{"T"};
         p.FilterContributionIds = std::vector<std::string>{"K"};
         p.Parents = true;
         p.PaginationPage = 1;
         p.PaginationPageLength = 10;
       }),
       "GET",
       "/v3/resources/U/endpoints?filter.contributionIds=K&filter.contributionTypes=T&pagination.page=1&"
       "pagination.pageLength=10&parents=true",
       std::nullopt},
      {"list flag configurations", CALL(flag_configuration_api, FlagConfigurationAPIListFlagConfigurations, {
         p.ApplicationID = "A";
         p.EnvironmentID = "E";
       }),
       "GET", "/v2/applications/A/environments/E/configuration", std::nullopt},
      {"update flag configuration", CALL(flag_configuration_api, FlagConfigurationAPIUpdateFlagConfiguration, {
         p.ApplicationID = "A";
         p.EnvironmentID = "E";
         p.FlagID = "F";
         m::FlagFlagConfiguration cfg;
         cfg.Conditions.emplace();
         cfg.DefaultValue = json::Value("v");
         p.Configuration = std::move(cfg);
       }),
       "PUT", "/v2/applications/A/flags/F/configuration/environments/E", "{\"conditions\":[],\"defaultValue\":\"v\"}\n"},
      {"update flag state off",
       CALL(flag_configuration_api, FlagConfigurationAPIUpdateFlagConfigurationConfigState, {
         p.ApplicationID = "A";
         p.EnvironmentID = "E";
         p.FlagID = "F";
         p.State = m::FlagFlagConfigState{};
       }),
       "POST", "/v2/applications/A/flags/F/configuration/environments/E/configstate", "{}\n"},
      {"list repositories", CALL(repository_service, RepositoryServiceListRepositories, {
         p.OrgID = "U";
         p.Name = "N x";
         p.NotOnboarded = false;
         p.EndpointID = "";
       }),
       "GET", "/v1/resources/U/repositories?name=N+x&notOnboarded=false", std::nullopt},
      {"automation run", CALL(automation_service, AutomationServiceGetAutomationRun, {
         p.OrgID = "O";
         p.ServiceID = "K";
         p.AutomationID = "A";
         p.RunID = "R";
       }),
       "GET", "/v1/organizations/O/services/K/automations/A/runs/R", std::nullopt},
      {"automation yaml at a commit", CALL(automation_service, AutomationServiceGetAutomationYaml, {
         p.OrgID = "O";
         p.ServiceID = "K";
         p.AutomationID = "A";
         p.CommitSha = "abc";
       }),
       "GET", "/v1/organizations/O/services/K/automations/A/yaml?commitSha=abc", std::nullopt},
      {"list automations", CALL(automation_service, AutomationServiceListServiceAutomations, {
         p.OrgID = "O";
         p.ServiceID = "K";
         p.All = true;
         p.AnalyticsPeriod = -1;
         p.Runs = 0;
       }),
       "GET", "/v1/organizations/O/services/K/automations?all=true&analyticsPeriod=-1&runs=0", std::nullopt},
      {"list runs", CALL(automation_service, AutomationServiceListServiceRuns2, {
         p.OrgID = "O";
         p.ComponentID = "K";
         p.Last = 5;
         p.FilterSince = "not a date";
       }),
       "GET", "/v1/organizations/O/components/K/runs?filter.since=not+a+date&last=5", std::nullopt},
      {"update automation", CALL(automation_service, AutomationServiceUpdateAutomation, {
         p.OrgID = "O";
         p.ServiceID = "K";
         p.AutomationID = "A";
         m::AutomationServiceUpdateAutomationBody body;
         body.CommitMessage = "m";
         body.YamlContent = "a: <b & c>";
         p.Body = std::move(body);
       }),
       "PUT", "/v1/organizations/O/services/K/automations/A",
       "{\"commitMessage\":\"m\",\"commitSha\":null,\"yamlContent\":\"a: <b & c>\"}\n"},
      {"organizations", CALL(organizations_service, OrganizationsServiceGetOrganizations, {
         p.UserID = "U";
         p.Nested = true;
       }),
       "GET", "/v1/organizations?nested=true&userId=U", std::nullopt},
      {"list resources", CALL(resource_service, ResourceServiceListResources, {
         p.ID = "K";
         p.FilterTypes = std::vector<std::string>{"RESOURCE_TYPE_BRANCH"};
       }),
       "GET", "/v1/resources/K/list?filter.types=RESOURCE_TYPE_BRANCH", std::nullopt},
      {"resource events", CALL(resource_service, ResourceServiceStreamResourceEvents, {
         p.ResourceID = "R";
         p.IncludeChildren = true;
         p.TypeFilter = std::vector<std::string>{"a", "b"};
       }),
       "GET", "/v1/resources/R/events?includeChildren=true&typeFilter=a&typeFilter=b", std::nullopt},
      {"extended properties", CALL(property_service, PropertyServiceGetExtendedProperties, p.ResourceID = "K"), "GET",
       "/v1/resources/K/extended-properties", std::nullopt},
      {"branch attributes", CALL(asset_service, AssetServiceGetComponentBranchAttributes, {
         p.AttrType = "findings-summary";
         p.ResourceID = "R";
         p.EndpointID = "E";
         p.ComponentID = "C";
         p.BranchName = "feature/x";
         p.MinifiedSbom = false;
       }),
       "GET",
       "/v1/resources/R/endpoints/E/asset-store/components/C/branches/feature%2Fx/attributes/findings-summary?"
       "minifiedSbom=false",
       std::nullopt},
      {"branch issues", CALL(asset_service, AssetServiceGetComponentBranchIssues, {
         p.ResourceID = "R";
         p.EndpointID = "E";
         p.ComponentID = "C";
         p.BranchName = "B";
         p.RemediationStatus = std::vector<std::string>{"OPEN", "IN_PROGRESS"};
         p.RaExpiryFilterEndDate = noonMay1();
         p.SearchQuery = "";
       }),
       "GET",
       "/v1/resources/R/endpoints/E/asset-store/components/C/branches/B/issues?"
       "raExpiryFilter.endDate=2024-05-01T12%3A00%3A00.000Z&remediationStatus=OPEN&remediationStatus=IN_PROGRESS",
       std::nullopt},
      {"branch issues, every query parameter set", CALL(asset_service, AssetServiceGetComponentBranchIssues, {
         p.ResourceID = "R";
         p.EndpointID = "E";
         p.ComponentID = "C";
         p.BranchName = "B";
         p.UseCommitProfile = false;
         p.TriageStatus = std::vector<std::string>{"UNREVIEWED"};
         p.Tools = std::vector<std::string>{"t"};
         p.SLA = "WITHIN_SLA";
         p.Severities = std::vector<std::string>{"HIGH", "LOW"};
         p.SearchQuery = "q r";
         p.RemediationStatus = std::vector<std::string>{"OPEN"};
         p.RaExpiryFilterStartDate = records::DateTime::FromUnix(1714564800, 123456789, 2 * 3600);
         p.RaExpiryFilterEndDate = noonMay1();
         p.PaginationSortOrder = "ASCENDING";
         p.PaginationPageSize = 50;
         p.IssueCategories = std::vector<std::string>{"SCA"};
         p.InDev = true;
         p.AssetTypes = std::vector<std::string>{"A"};
       }),
       "GET",
       "/v1/resources/R/endpoints/E/asset-store/components/C/branches/B/issues?assetTypes=A&inDev=true&"
       "issueCategories=SCA&pagination.pageSize=50&pagination.sort.order=ASCENDING&"
       "raExpiryFilter.endDate=2024-05-01T12%3A00%3A00.000Z&raExpiryFilter.startDate=2024-05-01T14%3A00%3A00.123%2B02%3A00&"
       "remediationStatus=OPEN&searchQuery=q+r&severities=HIGH&severities=LOW&sla=WITHIN_SLA&tools=t&"
       "triageStatus=UNREVIEWED&useCommitProfile=false",
       std::nullopt},
      {"team", CALL(teams_service, TeamsServiceGetTeamByID, {
         p.OrganizationID = "O";
         p.ID = "T";
         p.Includes = "users";
       }),
       "GET", "/v1/organizations/O/teams/T?includes=users", std::nullopt},
      {"user preferences", CALL(user_preferences_service, UserPreferencesServiceUpdateUserPreferences, {
         p.ID = "U";
         m::APIProperty prop;
         prop.Name = "timezone";
         prop.String = "Europe/Paris";
         m::UserPreferencesServiceUpdateUserPreferencesBody body;
         body.Properties.emplace().push_back(std::move(prop));
         p.Body = std::move(body);
       }),
       "PUT", "/v1/userpreferences/U",
       R"({"properties":[{"bool":null,"credential":null,"data":null,"double":null,"float":null,"int32":null,)"
       R"("int64":null,"name":"timezone","string":"Europe/Paris","stringList":null,"uint32":null,"uint64":null}]})"
       "\n"},
      {"trigger without a body", CALL(automation_run_service, AutomationRunServiceTriggerAutomationByID, {
         p.OrgID = "O";
         p.ComponentID = "C";
         p.AutomationID = "A";
       }),
       "POST", "/v1/organizations/O/components/C/automations/A/trigger", std::nullopt},
      {"trigger with empty inputs", CALL(automation_run_service, AutomationRunServiceTriggerAutomationByID, {
         p.OrgID = "O";
         p.ComponentID = "C";
         p.AutomationID = "A";
         p.Body = m::AutomationRunServiceTriggerAutomationByIDBody{};
       }),
       "POST", "/v1/organizations/O/components/C/automations/A/trigger", "{}\n"},
  };
}

// The transport as the tools build it, with fixed credentials.
std::shared_ptr<Runtime> newTransport(const test_support::FakeHttpServer& api) {
  // The server listens on a port known only once it has started, so the host is put together here.
  // Plain http is the one scheme offered.
  auto rt = std::make_shared<Runtime>("127.0.0.1:" + std::to_string(api.port()), "", std::vector<std::string>{"http"});
  // Both media types are read as JSON by the same consumer.
  rt->SetConsumer("application/json", &JSONConsumer());
  rt->SetConsumer("application/grpc", &JSONConsumer());
  // Applied by the transport, not by the single operations, so the case table does not mention
  // these two headers and RequestsOnTheWire can expect the same values for each case.
  rt->SetDefaultAuthWriter([](OperationRequest& r, const FormatRegistry&) {
    r.SetHeaderParam("User-Agent", {"tolvern-orlan-mcp-server/test"});
    r.SetHeaderParam("Authorization", {"Bearer tok"});
    return support::Error();
  });
  return rt;
}

TEST(ClientTest, RequestsOnTheWire) {
  test_support::FakeHttpServer api;
  // A default reply has no content. The clients take it as success with an empty payload, so this
  // test can look at the request alone.
  api.SetFallback([](const test_support::RecordedRequest&) { return test_support::Reply{}; });
  auto transport = newTransport(api);
  for (const auto& c : operationCases()) {
    SCOPED_TRACE(c.name);
    // Requests pile up in the server over the whole loop; clearing them first makes the count of
    // one below speak for this case.
    api.ClearRequests();
    auto err = c.call(transport);
    // A failed ASSERT leaves the whole test, not just this round, so the cases after it are not
    // run.
    ASSERT_FALSE(err) << err.Text();
    auto reqs = api.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto req = reqs[0];
    EXPECT_EQ(req.method, c.method);
    // The case's own text and the operation's description must both agree with the wire; the
    // description also goes into the error messages.
    EXPECT_EQ(req.method, c.info->method);
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.Header("Accept").value_or("<none>"), "application/json");
    EXPECT_EQ(req.Header("User-Agent").value_or("<none>"), "tolvern-orlan-mcp-server/test");
    EXPECT_EQ(req.Header("Authorization").value_or("<none>"), "Bearer tok");
    // The header follows the body: an operation that could take a body but got none must not
    // announce a content type either.
    if (c.body) {
      EXPECT_EQ(req.Header("Content-Type").value_or("<none>"), "application/json");
      EXPECT_EQ(req.body, *c.body);
    } else {
      EXPECT_FALSE(req.Header("Content-Type").has_value());
      EXPECT_EQ(req.body, "");
    }
  }
}

// What each response kind gives, for every operation.
TEST(ClientTest, ResponseKinds) {
  test_support::FakeHttpServer api;
  test_support::Reply reply;
  // The handler reads `reply` through a reference when a request arrives. The loop changes it
  // between calls, while no request is under way, so one server can play each reply kind in turn.
  api.SetFallback([&](const test_support::RecordedRequest&) { return reply; });
  auto transport = newTransport(api);
  for (const auto& c : operationCases()) {
    SCOPED_TRACE(c.name);
    // For example "[GET /v1/organizations/{orgId}/extensions]". The pattern is used, not the
    // filled path, so the texts do not depend on the parameters.
    const std::string head = std::string("[") + c.info->method + " " + c.info->path_pattern + "]";
    std::string id = c.info->id;
    std::string lowered;
    for (char ch : id) {
      // Derives the name used for the statuses with a kind of their own:
      // ExtensionService_ListExtensionManifests loses its underscore here and its first capital
      // below, giving extensionServiceListExtensionManifests.
      if (ch != '_') lowered += ch;
    }
    lowered[0] = static_cast<char>(std::tolower(lowered[0]));
    struct Kind {
      int status;
      std::string body;
      std::string want;  // empty: success
    };
    // 401, 404 and 500 have kinds of their own, named by the lowered id. 403 and 502 fall to the
    // default kind, which uses the id unchanged. 204 counts as a success status that the operation
    // does not declare, so it is reported as an unexpected success. The 404 payload must be a JSON
    // string, so an object there gives a decoding error in place of the kind. An empty body leaves
    // the payload empty, but a body cut off in the middle is an error.
    const Kind kinds[] = {
        {200, "", ""},
        {401, "", head + "[401] " + lowered + "Unauthorized null"},
        {401, R"({"z":1,"a":[1.50]})", head + "[401] " + lowered + R"(Unauthorized {"a":[1.50],"z":1})"},
        {404, R"("no <such> thing")", head + "[404] " + lowered + R"(NotFound "no \u003csuch\u003e thing")"},
        {404, R"({"code":5,"message":"x"})", "json: cannot unmarshal object into Go value of type string"},
        {500, R"({"b":1,"a":2})", head + "[500] " + lowered + R"(InternalServerError {"a":2,"b":1})"},
        {403, R"({"code":7,"message":"denied"})",
         head + "[403] " + id + R"( default {"code":7,"details":null,"message":"denied"})"},
        {502, "", head + "[502] " + id + R"( default {"details":null})"},
        {204, "",
         "unexpected success response: content available as default response in error (status 204): '" + head +
             "[204] " + id + R"( default {"details":null}')"},
        {200, R"({"cut":)", "unexpected EOF"},
    };
    for (const auto& k : kinds) {
      SCOPED_TRACE(k.status);
      // Start from a fresh reply, so that nothing set for the previous kind is carried over.
      reply = test_support::Reply{};
      reply.status = k.status;
      reply.body = k.body;
      auto err = c.call(transport);
      // A successful call gives an empty error whose text is "", which is what the first row
      // wants; one comparison therefore covers success and failure.
      EXPECT_EQ(err.Text(), k.want);
    }
  }
}

TEST(ClientTest, KindsCarryTheirCodeAndPayload) {
  test_support::FakeHttpServer api;
  test_support::Reply reply;
  api.SetFallback([&](const test_support::RecordedRequest&) { return reply; });
  auto transport = newTransport(api);
  service_endpoint::Client c(transport, DefaultFormats());
  service_endpoint::ServiceEndpointListServicesParams p;
  p.OrgID = "U";

  reply.status = 403;
  reply.body = R"({"code":7,"message":"denied"})";
  auto r = c.ServiceEndpointListServices(&p);
  ASSERT_FALSE(r.ok());
  // The error keeps its concrete type, so a caller can get back the status and the decoded payload
  // and need not take the text apart.
  const auto* def = r.error().As<service_endpoint::ServiceEndpointListServicesDefault>();
  ASSERT_NE(def, nullptr);
  // The default kind covers many statuses, so it stores the one received; 403 then makes it a
  // client error and not a server error.
  EXPECT_EQ(def->Code(), 403);
  EXPECT_TRUE(def->IsClientError());
  EXPECT_FALSE(def->IsServerError());
  EXPECT_EQ(def->GetPayload().Message, "denied");

  reply.status = 204;
  reply.body = "";
  r = c.ServiceEndpointListServices(&p);
  // The undeclared 204 comes back under another type than the 403 did. Code that looks just for
  // the operation's Default kind would not see it.
  const auto* status = r.error().As<ApiStatusError>();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->Code(), 204);
  EXPECT_TRUE(status->IsSuccess());

  reply.status = 200;
  reply.body = R"({"service":[]})";
  r = c.ServiceEndpointListServices(&p);
  ASSERT_TRUE(r.ok());
  // A list that is present but empty stays distinct from one that is absent: "[]" gives an engaged
  // optional with no elements, and the empty body below gives no list.
  ASSERT_TRUE(r->GetPayload().Service.has_value());
  EXPECT_TRUE(r->GetPayload().Service->empty());
  // The status is still 200 from the step before; just the body changes.
  reply.body = "";
  r = c.ServiceEndpointListServices(&p);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->GetPayload().Service.has_value());
}

TEST(ClientTest, FreePayloadsKeepTheirDigits) {
  test_support::FakeHttpServer api;
  api.SetFallback([](const test_support::RecordedRequest&) {
    test_support::Reply r;
    // The integer is above the signed 64-bit limit of 9223372036854775807 and has more digits than
    // a double can hold, and 1.50 ends in a zero that a parsed number would lose. Both show that
    // numbers are kept as they were written.
    r.body = R"({"n":12345678901234567890,"f":1.50,"arr":[{"y":1,"x":2}]})";
    return r;
  });
  asset_service::Client c(newTransport(api), DefaultFormats());
  asset_service::AssetServiceGetComponentBranchAttributesParams p;
  auto r = c.AssetServiceGetComponentBranchAttributes(&p);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // Keys come out sorted at each depth, also inside the array, where y and x change places, while
  // the numbers keep their spelling.
  EXPECT_EQ(json::Write(r->GetPayload()), R"({"arr":[{"x":2,"y":1}],"f":1.50,"n":12345678901234567890})");
  EXPECT_EQ(r->Text(),
            "[GET /v1/resources/{resourceId}/endpoints/{endpointId}/asset-store/components/{componentId}/branches/"
            "{branchName}/attributes/{attrType}][200] assetServiceGetComponentBranchAttributesOK "
            R"({"arr":[{"x":2,"y":1}],"f":1.50,"n":12345678901234567890})");
}

// A reply body is read within four times its size and 32 MiB: real lists
// are read whole, lists of many tiny records and trees of many tiny values
// fail the reading soon, with the body's size and the budget.
TEST(ClientTest, RepliesAreReadWithinABudgetOfTheirSize) {
  using test_support::Repeated;
  // A record with its usual members filled in. Its text is long compared with the memory for its
  // fields, so even tens of thousands of them stay within the budget.
  const std::string manifest =
      R"({"audit":{"when":"2026-01-02T03:04:05.123Z","who":"someone@example.com"},"categories":["security","ci"],)"
      R"("description":"Scans repositories for known vulnerabilities and reports them.","extensionId":"ext-000001",)"
      R"("id":"6a1f0001-3b2c-4d5e-8f90-a1b2c3d40001","name":"Extension 1","publisher":"Tolvern Labs"})";
  // The budget grows with the text, so what decides is the memory needed per byte of input. Two
  // million zeros with their commas take about 4 MB, which allows some 49.5 MB, or about 25 bytes
  // for each number, and that is refused. The 1,400,000 empty objects take about 4.2 MB and may
  // use some 50 MB, about 36 bytes each: enough when they are free values, too little when each
  // becomes a manifest record.
  const struct {
    const char* name;
    std::string body;
    bool record;  // read into the manifests' record, else as a free value
    bool fits;
  } cases[] = {
      {"20 MB of real manifests", Repeated(R"({"manifests":[)", manifest, 50'000, "]}"), true, true},
      {"a few empty records", Repeated(R"({"manifests":[)", "{}", 10'000, "]}"), true, true},
      {"4 MB of empty records", Repeated(R"({"manifests":[)", "{}", 1'400'000, "]}"), true, false},
      {"empty records nested in one", Repeated(R"({"manifests":[{"contributions":[)", "{}", 1'400'000, "]}]}"), true,
       false},
      {"a free value of 4 MB of numbers",
       Repeated(R"({"manifests":[{"contributions":[{"spec":[)", "0", 2'000'000, "]}]}]}"), true, false},
      {"a free value of 4 MB of objects",
       Repeated(R"({"manifests":[{"contributions":[{"spec":[)", "{}", 1'400'000, "]}]}]}"), true, true},
      {"a free reply of 4 MB of numbers", Repeated("[", "0", 2'000'000, "]"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m::ExtensionExtensionManifestsResponse record;
    FreeValue free;
    PayloadTarget<m::ExtensionExtensionManifestsResponse> into_record(&record);
    PayloadTarget<FreeValue> into_free(&free);
    // The two targets have different types, so one side is cast to their common base to give the
    // conditional expression a single type. The consumer is called directly, which keeps the
    // server and the HTTP limits out of this check.
    auto err = JSONConsumer().Consume(c.body, c.record ? static_cast<DecodeTarget&>(into_record) : into_free);
    if (c.fits) {
      EXPECT_FALSE(err) << err.Text();
      continue;
    }
    // 32 << 20 is 33,554,432 bytes. For a body of 4,000,000 bytes the budget would be 16,000,000 +
    // 33,554,432 = 49,554,432, and the message must name this number.
    const size_t budget = 4 * c.body.size() + (size_t{32} << 20);
    EXPECT_EQ(err.Text(), "response body of " + std::to_string(c.body.size()) +
                              " bytes is too large: reading it would take more than " + std::to_string(budget) +
                              " bytes of memory");
  }
}

TEST(ClientTest, StreamGivesTheFirstEvent) {
  test_support::FakeHttpServer api;
  api.SetFallback([](const test_support::RecordedRequest&) {
    test_support::Reply r;
    // Two JSON documents on two lines. Reading stops after the first, so the second one's id must
    // not appear in the payload.
    r.body = R"({"error":{"code":3,"message":"m"}}
{"result":{"id":"second"}})";
    return r;
  });
  resource_service::Client c(newTransport(api), DefaultFormats());
  auto r = c.ResourceServiceStreamResourceEvents();
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // Both members are optional: the first event carries an error and no result, and the result from
  // the second line has not been merged into it.
  ASSERT_TRUE(r->GetPayload().Error);
  EXPECT_EQ(r->GetPayload().Error->Code, 3);
  EXPECT_FALSE(r->GetPayload().Result);
  // Called with no record: the default time-out and no parameter at all.
  EXPECT_EQ(api.Requests()[0].target, "/v1/resources//events");
}

// An event with both members: keys matched without regard to case, unknown
// ones skipped; written back error first, each record in its own key order.
// A value of the wrong type is named by its path from the event, as for
// every record.
TEST(ClientTest, StreamEventTextBinaryFormsAndFailures) {
  // Also the input for the round trip below: reading this text and writing it again must give the
  // same bytes, with the escaped < and > and the null details included.
  const std::string written =
      R"({"error":{"code":5,"details":null,"message":"m \u003cx\u003e"},)"
      R"("result":{"id":"b","name":"n","type":"RESOURCE_TYPE_BRANCH"}})";
  test_support::FakeHttpServer api;
  std::string body = R"({"result":{"type":"RESOURCE_TYPE_BRANCH","id":"b","Name":"n"},"other":[1],)"
                     R"("Error":{"message":"m <x>","code":5}})";
  // Captures `body` by reference, so the assignments further down change what the next call
  // receives without a new handler.
  api.SetFallback([&body](const test_support::RecordedRequest&) { return test_support::Reply{200, body}; });
  resource_service::Client c(newTransport(api), DefaultFormats());
  auto r = c.ResourceServiceStreamResourceEvents();
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->Text(), "[GET /v1/resources/{resourceId}/events][200] resourceServiceStreamResourceEventsOK " + written);
  // The text in the response message and the binary form must agree, so both are held against the
  // same string.
  EXPECT_EQ(*r->GetPayload().MarshalBinary(), written);

  resource_service::ResourceServiceStreamResourceEventsOKBody event;
  // UnmarshalBinary returns an error object that is false on success, hence the ASSERT_FALSE.
  ASSERT_FALSE(event.UnmarshalBinary(written));
  EXPECT_EQ(*event.MarshalBinary(), written);
  const std::string refused =
      "json: cannot unmarshal array into Go value of type resource_service.ResourceServiceStreamResourceEventsOKBody";
  // An event must be an object. The refusal has to leave the old content in place, which the next
  // line proves by writing the event again.
  EXPECT_EQ(event.UnmarshalBinary("[1]").Text(), refused);
  EXPECT_EQ(*event.MarshalBinary(), written);
  // Unset members are left out and not written as null, so an empty event is "{}".
  EXPECT_EQ(*resource_service::ResourceServiceStreamResourceEventsOKBody().MarshalBinary(), "{}");
  body = "[1]";
  // Over the wire the same input gives the same text as the direct call: the client adds no prefix
  // to a decoding error.
  EXPECT_EQ(c.ResourceServiceStreamResourceEvents().error().Text(), refused);
  body = R"({"result":{"id":7}})";
  // The path starts at the event: "result" is the event's member and "id" the field in it, while
  // APIResource names the record that holds the field.
  EXPECT_EQ(c.ResourceServiceStreamResourceEvents().error().Text(),
            "json: cannot unmarshal number into Go struct field APIResource.result.id of type string");
}

TEST(ClientTest, StreamEventValidationNamesTheMember) {
  resource_service::ResourceServiceStreamResourceEventsOKBody event;
  // Both members are optional, so an event with neither of them is valid.
  EXPECT_FALSE(event.Validate());
  m::APIResource resource;
  resource.Type = m::APIResourceType("NOT_A_TYPE");
  event.Result = std::move(resource);
  auto err = event.Validate();
  // Failures are gathered in a list even when there is just one, with the code 422 and a fixed
  // message; the details are in its entries.
  const auto* list = err.As<records::ValidationFailureList>();
  ASSERT_NE(list, nullptr) << err.Text();
  EXPECT_EQ(list->code, 422);
  EXPECT_EQ(list->message, "validation failure list");
  // The member's own composite failure, renamed at every depth.
  std::vector<std::string> names;
  // Declared as std::function and not auto, because the lambda has to call itself for nested
  // lists.
  std::function<void(const support::Error&)> collect = [&](const support::Error& e) {
    // The node comparison accepts a list only if it is this error's own node. Otherwise the branch
    // below looks for a single failure in the error.
    if (const auto* l = e.As<records::ValidationFailureList>(); l && e.node() == l) {
      for (const auto& f : l->failures) collect(f);
    } else if (const auto* one = e.As<records::ValidationFailure>()) {
      names.push_back(one->name);
    }
  };
  collect(err);
  // The name grows from the outside in: the response, then the member "result", then the field
  // "type" that was refused. One bad value must give exactly one name.
  EXPECT_EQ(names, std::vector<std::string>{"resourceServiceStreamResourceEventsOK.result.type"});
}

// Keeps what the parameter writer put into the request; sends nothing.
class WriterOnlyTransport : public ApiTransport {
 public:
  // Runs the operation's parameter writer on a fresh request and keeps the time-out it set. The
  // fixed error then ends the call, so the client has no reply to decode. A failure of the writer
  // is returned first and leaves `timeout` as it was.
  support::Expected<std::any> Submit(const ApiOperation& op) const override {
    OperationRequest r;
    if (auto err = op.params(r, DefaultFormats())) return err;
    timeout = r.timeout();
    return support::Error::New("not sent");
  }
  // Mutable because Submit is const. The start value of -1 differs from both expected results, 30
  // s and 0, so a writer that was not run cannot pass for one that set no limit.
  mutable std::chrono::nanoseconds timeout{-1};
};

TEST(ClientTest, TimeOutOfTheCall) {
  // Held here as well as by the client, so that the time-out can be read after each call.
  auto transport = std::make_shared<WriterOnlyTransport>();
  extension_service::Client c(transport, DefaultFormats());
  // No record: the default time-out of the REST transport.
  EXPECT_EQ(c.ExtensionServiceListExtensionManifests().error().Text(), "not sent");
  EXPECT_EQ(transport->timeout, std::chrono::seconds(30));
  // A record made field by field, as the tools make theirs: no limit of its own.
  extension_service::ExtensionServiceListExtensionManifestsParams p;
  // The zero comes from the record itself: filling its fields by hand does not bring in the 30 s
  // that a record from the New function has, as DeclaredDefaults checks.
  p.OrgID = "U";
  EXPECT_EQ(c.ExtensionServiceListExtensionManifests(&p).error().Text(), "not sent");
  EXPECT_EQ(transport->timeout, std::chrono::nanoseconds(0));
}

TEST(ClientTest, CancelledContextSendsNothing) {
  test_support::FakeHttpServer api;
  auto cancelled = support::CancelToken::New();
  // Cancelled before the call, so the outcome does not depend on timing.
  cancelled.Cancel();
  teams_service::Client c(newTransport(api), DefaultFormats());
  teams_service::TeamsServiceGetTeamByIDParams p;
  // The cancellation set in the record applies to this call alone; the transport in use here has
  // none of its own.
  p.Context = cancelled;
  p.OrganizationID = "O";
  p.ID = "T";
  p.Includes = "users";
  auto r = c.TeamsServiceGetTeamByID(&p);
  ASSERT_FALSE(r.ok());
  // Worded as the HTTP client words a cancelled request: method and URL.
  const std::string origin = "http://127.0.0.1:" + std::to_string(api.port());
  EXPECT_EQ(r.error().Text(), "Get \"" + origin + "/v1/organizations/O/teams/T?includes=users\": context canceled");
  // The transport's own cancellation holds for records without a context.
  auto transport = newTransport(api);
  // Set on the transport, this reaches calls whose record brings no context, such as the one
  // without any record below.
  transport->client_options().cancel = cancelled;
  teams_service::Client d(transport, DefaultFormats());
  EXPECT_EQ(d.TeamsServiceGetTeamByID().error().Text(),
            "Get \"" + origin + "/v1/organizations//teams/\": context canceled");
  // Covers both calls, since they went to the same server: a cancelled call must fail before a
  // request reaches it, not after.
  EXPECT_TRUE(api.Requests().empty());
}

TEST(ClientTest, DebugDumpMasksTheToken) {
  test_support::FakeHttpServer api;
  api.SetFallback([](const test_support::RecordedRequest&) { return test_support::Reply{200, R"({"team":{"name":"t"}})"}; });
  auto transport = newTransport(api);
  // With debugging on, the transport writes the request and the reply to standard error, which is
  // why the call is captured.
  transport->SetDebug(true);
  teams_service::Client c(transport, DefaultFormats());
  testing::internal::CaptureStderr();
  auto r = c.TeamsServiceGetTeamByID();
  // Taken before the first ASSERT: an early return from the test would otherwise leave the capture
  // running.
  std::string dump = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_NE(dump.find("GET /v1/organizations//teams/ HTTP/1.1"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Authorization: Bearer ********"), std::string::npos) << dump;
  // The token is the bare word "tok", so those three letters must not turn up anywhere in the
  // dump. A path, header or reply containing them would fail this line too, which matters when
  // changing the test data.
  EXPECT_EQ(dump.find("tok"), std::string::npos) << dump;
  // Masking applies to the credentials; the reply body is still shown in full.
  EXPECT_NE(dump.find(R"({"team":{"name":"t"}})"), std::string::npos) << dump;
}

TEST(ClientTest, GoldenTextsOfTheNameRule) {
  // The names are built from the operation id and not from the C++ names: the method ends in ByID,
  // the text in ById, and API becomes Api in the next one. The default kind keeps the id with its
  // underscore and capital.
  EXPECT_EQ(ResponseName(teams_service::TeamsServiceGetTeamByIDOp::Info(), ResponseKind::OK), "teamsServiceGetTeamByIdOK");
  EXPECT_EQ(ResponseName(flag_configuration_api::FlagConfigurationAPIListFlagConfigurationsOp::Info(),
                         ResponseKind::InternalServerError),
            "flagConfigurationApiListFlagConfigurationsInternalServerError");
  EXPECT_EQ(ResponseName(automation_run_service::AutomationRunServiceTriggerAutomationByIDOp::Info(),
                         ResponseKind::Default),
            "AutomationRunService_TriggerAutomationById default");
  // The kinds can be made without a transport, so their texts can be checked with no server
  // involved.
  extension_service::ExtensionServiceListExtensionManifestsNotFound nf;
  nf.Payload = "x";
  // The payload is written as JSON, so a plain string appears in quotes.
  EXPECT_EQ(nf.Error(), "[GET /v1/organizations/{orgId}/extensions][404] extensionServiceListExtensionManifestsNotFound \"x\"");
  // The default kind has no status of its own and takes it as an argument; 418 then shows up in
  // the text and makes it a client error.
  auto def = extension_service::NewExtensionServiceListExtensionManifestsDefault(418);
  EXPECT_EQ(def.String(),
            "[GET /v1/organizations/{orgId}/extensions][418] ExtensionService_ListExtensionManifests default "
            "{\"details\":null}");
  EXPECT_TRUE(def.IsClientError());
}

TEST(ClientTest, DeclaredDefaults) {
  extension_service::ExtensionServiceListExtensionManifestsParams p;
  p.OrgID = "U";
  p.FilterSearch = "s";
  // Time-out, context and HTTP client describe how the call is made and are not API parameters.
  // They get values here that must survive SetDefaults.
  p.timeout = std::chrono::seconds(3);
  auto context = support::CancelToken::New();
  p.Context = context;
  http::ClientOptions http_client;
  http_client.timeout = std::chrono::seconds(7);
  p.HTTPClient = http_client;
  p.SetDefaults();
  // For an operation with declared defaults the whole set of parameters starts afresh: the
  // required OrgID is emptied and the search filter is unset, not just the sort order filled in.
  // SetDefaults therefore has to come before the caller's own values, or they are lost.
  EXPECT_EQ(p.OrgID, "");
  EXPECT_FALSE(p.FilterSearch.has_value());
  EXPECT_EQ(p.PaginationSortOrder.value_or(""), "ASCENDING");
  EXPECT_EQ(p.timeout, std::chrono::seconds(3));
  ASSERT_TRUE(p.Context.has_value());
  // Cancelled through the local handle and seen through the record: the record must still hold the
  // same token, not a new one that merely exists.
  context.Cancel();
  EXPECT_TRUE(p.Context->Cancelled());
  ASSERT_TRUE(p.HTTPClient.has_value());
  EXPECT_EQ(p.HTTPClient->timeout, std::chrono::seconds(7));

  automation_service::AutomationServiceListServiceAutomationsParams a;
  a.All = true;
  // WithDefaults resets in the same way: All goes back to unset, and QueryMode gets its declared
  // value.
  a.WithDefaults();
  EXPECT_FALSE(a.All.has_value());
  EXPECT_EQ(a.QueryMode.value_or(""), "QUERY_MODE_UNKNOWN");

  // No declared default: unchanged.
  teams_service::TeamsServiceGetTeamByIDParams t;
  t.ID = "T";
  t.SetDefaults();
  EXPECT_EQ(t.ID, "T");
  // The New function sets the 30 s time-out, which a plainly declared record does not have.
  EXPECT_EQ(teams_service::NewTeamsServiceGetTeamByIDParams().timeout, std::chrono::seconds(30));
}

TEST(ClientTest, OneClientServesManyTasks) {
  test_support::FakeHttpServer api;
  api.SetFallback([](const test_support::RecordedRequest& req) {
    test_support::Reply r;
    // Sends the request's path back as the payload, so that each task can tell its own answer from
    // another task's. The paths used here need no escaping inside a JSON string.
    r.body = "{\"yamlContent\":\"" + req.path + "\"}";
    return r;
  });
  auto client = automation_service::New(newTransport(api), DefaultFormats());
  std::vector<std::thread> tasks;
  // Sized before the tasks start, so the vector does not move. Each task writes just its own
  // element, and no lock is needed.
  std::vector<std::string> got(8);
  for (int i = 0; i < 8; ++i) {
    // `i` is copied because the loop goes on changing it; the client and the results are used by
    // reference and outlive the tasks, which are joined below.
    tasks.emplace_back([&, i] {
      automation_service::AutomationServiceGetAutomationYamlParams p;
      p.OrgID = "O";
      p.ServiceID = "K";
      p.AutomationID = std::to_string(i);
      auto r = client->AutomationServiceGetAutomationYaml(&p);
      // A failed call leaves the element empty, so it shows up as a mismatch in the final
      // comparison on the main thread.
      if (r.ok()) got[i] = r->GetPayload().YamlContent;
    });
  }
  // The results may be read only after every task has ended. A thread still joinable when the
  // vector is destroyed would also terminate the program.
  for (auto& t : tasks) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(got[i], "/v1/organizations/O/services/K/automations/" + std::to_string(i) + "/yaml");
  }
}

}  // namespace
}  // namespace platform_service::client
