// End-to-end tests of the component tools: components_list, components_search,
// properties_list, components_create and components_delete over stdio
// against a recording fake platform API.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace e2e::components {
namespace {

// Passed to the base fixture as the platform token. The endpoint tests use a different value, so a
// request signed with the wrong suite's token would show up as a mismatch.
constexpr const char* kToken = "tlo_pat_components-token";
constexpr const char* kComponent = "5f0c2b7e-1d3a-4c9b-8e7f-6a5b4c3d2e1f";
constexpr const char* kRepository = "9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d";
// Listing and searching read under /v1/resources, while creating and deleting go under
// /v1/organizations. Both paths end in /services, so mixing up the prefixes is easy to miss when a
// case is edited.
const std::string kServicesPath = std::string("/v1/resources/") + kOrg + "/services";
const std::string kCreatePath = std::string("/v1/organizations/") + kOrg + "/services";
// Carries both identifiers, organization first and component last, so a delete that swapped its
// two arguments would hit another target.
const std::string kDeletePath = std::string("/v1/organizations/") + kOrg + "/services/" + kComponent;
// Here the resource in the path is the component itself, not the organization; properties_list
// takes no organization argument at all.
const std::string kPropertiesPath = std::string("/v1/resources/") + kComponent + "/extended-properties";

// Fixture for the component tools. It adds no state of its own, and GoogleTest builds a fresh
// fixture object for each TEST_F, so a test has to register its own replies and start its own
// server.
class OrlanComponentsE2E : public OrlanTest {
 protected:
  OrlanComponentsE2E() : OrlanTest(kToken, /*accept_json=*/true) {}
};

// Pins the published definition of each component tool, then checks which of them remain when the
// server is started for reading. The schemas matter to the later tests too: the UUID pattern, the
// minLength values and the repository_url pattern describe the same rules that the argument tests
// exercise through calls.
TEST_F(OrlanComponentsE2E, Definitions) {
  auto server = start();
  auto tools = ListTools(*server);
  CheckDefinitions(
      tools,
      {
          {"components_list", R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,
         "readOnlyHint":true,"title":"Components - List"},"description":"List components",
         "inputSchema":{"properties":{"organizationId":{"description":"the organization ID (UUID) to retrieve components for",
         "pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"}},
         "required":["organizationId"],"type":"object"},"name":"components_list"})j"},
          {"components_search", R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,
         "readOnlyHint":true,"title":"Components - Search"},"description":"Search components",
         "inputSchema":{"properties":{"query":{"description":"component search query - use * as wildcard - do not use spaces",
         "type":"string"}},"required":["query"],"type":"object"},"name":"components_search"})j"},
          {"properties_list", R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,
         "readOnlyHint":true,"title":"Properties - List"},"description":"List properties for a component",
         "inputSchema":{"properties":{"componentId":{"description":"the component ID (UUID) to retrieve properties for",
         "pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"}},
         "required":["componentId"],"type":"object"},"name":"properties_list"})j"},
          {"components_create", R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,
         "readOnlyHint":false,"title":"Components - Create"},"description":"Create a new component",
         "inputSchema":{"properties":{
           "default_branch":{"description":"Default branch name for the component (a non blank default branch is required) - this would typically be `main` or `master`","minLength":1,"type":"string"},
           "ignore_repo_url_validation":{"default":false,"description":"ignores the validation of the parameter repository_url","type":"boolean"},
           "name":{"description":"Name of the component - the name should generally be the last segment of repository name","minLength":1,"type":"string"},
           "organization_id":{"description":"Organization ID (UUID) for the repository","pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"},
           "repository_id":{"description":"Repository ID (UUID) for the repository - look this up using repository search","pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"},
           "repository_url":{"description":"SCM URL (e.g. GitHub URL) for repository","pattern":"^https:\\/\\/[^\\s\\/$.?#]+\\.[^\\s\\/$.?#]+(?:\\/[^\\s\\/]+){2,}\\/?$","type":"string"}},
         "required":["name","repository_id","organization_id","repository_url","default_branch"],"type":"object"},
         "name":"components_create"})j"},
          {"components_delete", R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,
         "readOnlyHint":false,"title":"Components - Delete"},"description":"Delete a component",
         "inputSchema":{"properties":{
           "componentId":{"description":"Component ID (UUID) of the component to delete","pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"},
           "organizationId":{"description":"Organization ID (UUID) where the component exists","pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"}},
         "required":["organizationId","componentId"],"type":"object"},"name":"components_delete"})j"},
      });

  // A second server, because the toolset choice is a start argument. With "all=r" the split must
  // follow readOnlyHint in the definitions above: the three tools marked true stay listed, and the
  // two marked false disappear.
  auto read_only = start({"--toolsets", "all=r"});
  auto read_tools = ListTools(*read_only);
  for (const char* name : {"components_list", "components_search", "properties_list"}) {
    EXPECT_NE(FindTool(read_tools, name), nullptr) << name;
  }
  // Checking for absence matters as much as the presence check above. Without it, a server that
  // ignored "--toolsets" and listed everything would still pass.
  for (const char* name : {"components_create", "components_delete"}) {
    EXPECT_EQ(FindTool(read_tools, name), nullptr) << name;
  }
}

// Runs bad arguments through one server and compares the full error text. Since each tool reports
// one problem per call, the rows also fix the order of the checks: a row with several faults shows
// which one is found first.
TEST_F(OrlanComponentsE2E, ArgumentFailuresSendNothing) {
  auto server = start();
  // A run of JSON members without the surrounding braces, so that a row can wrap it and append one
  // more member. The row for the switch builds "{" + good_create + a comma and
  // "ignore_repo_url_validation":"yes" + "}", which leaves the switch as the sole fault in an
  // otherwise complete call.
  const std::string good_create = std::string(R"("name":"billing","default_branch":"main",)") +
                                  R"("repository_url":"https://github.com/acme/billing",)" + R"("repository_id":")" +
                                  kRepository + R"(","organization_id":")" + kOrg + R"(")";
  // Arguments are kept as JSON text, in a std::string because some rows join in an identifier at
  // run time. Two rules are easy to overlook in the rows: an empty query counts as a missing one,
  // and in components_create a bad repository_url is reported ahead of a repository_id of "x" in
  // the same call.
  const struct {
    const char* tool;
    std::string args;
    const char* want;
  } cases[] = {
      {"components_list", "{}", "missing required parameter: organizationId"},
      {"components_list", R"({"organizationId":7})", "parameter organizationId is not of type string"},
      {"components_list", R"({"organizationId":"acme"})", "invalid organizationId format"},
      {"components_search", "{}", "missing required parameter: query"},
      {"components_search", R"({"query":""})", "missing required parameter: query"},
      {"components_search", R"({"query":["api"]})", "parameter query is not of type string"},
      {"properties_list", "{}", "missing required parameter: componentId"},
      {"properties_list", R"({"componentId":".."})", "invalid componentId format"},
      {"components_delete", R"({"componentId":")" + std::string(kComponent) + R"("})",
       "missing required parameter: organizationId"},
      {"components_delete", R"({"organizationId":")" + std::string(kOrg) + R"(","componentId":"."})",
       "invalid componentId format"},
      // components_create: name, default_branch, repository_url, the switch,
      // the URL check, then the two identifiers.
      {"components_create", "{}", "missing required parameter: name"},
      {"components_create", R"({"name":"billing"})", "missing required parameter: default_branch"},
      {"components_create", R"({"name":"billing","default_branch":"main"})",
       "missing required parameter: repository_url"},
      {"components_create", "{" + good_create + R"(,"ignore_repo_url_validation":"yes"})",
       "parameter ignore_repo_url_validation (string) is not of type bool"},
      {"components_create",
       R"({"name":"billing","default_branch":"main","repository_url":"https://github.com/acme","repository_id":"x"})",
       "invalid repository_url format"},
      {"components_create",
       R"({"name":"billing","default_branch":"main","repository_url":"https://github.com/acme/billing","repository_id":"x"})",
       "invalid repository_id format"},
      {"components_create",
       R"({"name":"billing","default_branch":"main","repository_url":"https://github.com/acme/billing","repository_id":")" +
           std::string(kRepository) + R"("})",
       "missing required parameter: organization_id"},
  };
  for (const auto& c : cases) {
    // Names the tool and its arguments in a failure message, since the rows share the same EXPECT
    // lines.
    SCOPED_TRACE(std::string(c.tool) + " " + c.args);
    // value() relies on the row being well-formed JSON. The rows test wrong arguments, not broken
    // syntax, so a new row must still parse.
    auto answer = CallToolAnswer(*server, c.tool, json::Parse(c.args).value());
    EXPECT_TRUE(answer.is_error);
    EXPECT_EQ(answer.text(), c.want);
  }
  // Checked once after the loop. Nothing clears the recording in between, so a request sent by any
  // row would still be there; the cost is that a failure here does not say which row sent it.
  EXPECT_TRUE(api.Requests().empty());
}

// Checks how components_list turns the platform's reply into its answer, for good replies and for
// failures. Each row holds a name, the reply, the complete expected text and whether the answer is
// an error.
TEST_F(OrlanComponentsE2E, ComponentsListAnswers) {
  auto server = start();
  auto requests = CheckAnswers(
      *server, api, "components_list", json::Value{{"organizationId", kOrg}}, "GET", kServicesPath,
      {
          {"components in reply order",
           Reply{200,
                 R"({"service":[{"name":"billing-api","id":"c1","organizationId":"o1","serviceType":"COMPONENT",)"
                 R"("repositoryUrl":"https://github.com/acme/billing-api","defaultBranch":"main","endpointId":"e1",)"
                 R"("linkedComponentIds":["c9"]},null,{"id":"c2","description":"<web> & co"}]})"},
           R"([{"defaultBranch":"main","endpointId":"e1","id":"c1","linkedComponentIds":["c9"],)"
           R"("linkedEnvironmentIds":null,"name":"billing-api","organizationId":"o1",)"
           R"("repositoryUrl":"https://github.com/acme/billing-api","serviceType":"COMPONENT"},null,)"
           R"({"description":"\u003cweb\u003e \u0026 co","id":"c2","linkedComponentIds":null,"linkedEnvironmentIds":null}])",
           false},
          {"an empty list", Reply{200, R"({"service":[]})"}, "[]", false},
          {"no list", Reply{200, "{}"}, "null", false},
          {"access denied", Reply{403, R"({"code":7,"message":"denied"})"},
           std::string("access denied to organizationId=") + kOrg +
               ": [GET /v1/resources/{orgId}/services][403] ServiceEndpoint_ListServices default "
               R"({"code":7,"details":null,"message":"denied"})",
           true},
          {"another status", Reply{502, R"({"message":"bad gateway"})"},
           "failure communicating with Orlan: [GET /v1/resources/{orgId}/services][502] ServiceEndpoint_ListServices "
           R"(default {"details":null,"message":"bad gateway"})",
           true},
          {"not found", Reply{404, ""},
           "failure communicating with Orlan: [GET /v1/resources/{orgId}/services][404] "
           "serviceEndpointListServicesNotFound \"\"",
           true},
      });
  expectSigned(requests);
  // The organization travels in the path, so a GET with anything in its body would mean arguments
  // leaked into the wrong place.
  for (const auto& r : requests) EXPECT_EQ(r.body, "");
  EXPECT_TRUE(
      StderrHas(*server, std::string("ORLAN: TOOL 'components_list' Invoked for OrganizationID: ") + kOrg));
  // The trailing ": [GET" ties the log line to the failure rows above: the logged text must go on
  // with the operation and not stop at the organization id.
  EXPECT_TRUE(StderrHas(*server, std::string("Error getting components for organizationId=") + kOrg + ": [GET"));
}

// Checks which components a glob query selects and how a hit is rendered. Matching is done by the
// tool after it has fetched the organization's whole list, so one canned reply serves every query.
TEST_F(OrlanComponentsE2E, ComponentsSearchMatches) {
  // The entries differ in where a word occurs: "api" is in the name of c1, in capitals in the
  // description of c2 and in the repository URL of c3. The null entry must be passed over without
  // an error or an empty text.
  api.On("GET", kServicesPath, Reply{200, R"({"service":[
           {"id":"c1","organizationId":"o1","endpointId":"e1","name":"billing-api","description":"Handles invoices",
            "repositoryUrl":"https://github.com/acme/billing-api","defaultBranch":"main","serviceType":"COMPONENT"},
           {"id":"c2","organizationId":"o1","name":"Web","description":"public API gateway",
            "repositoryUrl":"https://github.com/acme/web"},
           null,
           {"id":"c3","organizationId":"o1","name":"worker","repositoryUrl":"https://gitlab.com/acme/jobs-api"},
           {"id":"c4","organizationId":"o1","name":"docs site","description":"the docs",
            "repositoryUrl":"https://github.com/acme/docs"}]})"});
  auto server = start();
  // Search renders a component differently from components_list: one text per hit, keys in this
  // fixed order rather than sorted, and no serviceType although the reply has it.
  // subOrganizationId repeats the organization id.
  const std::string c1 =
      R"({"id":"c1","organizationId":"o1","subOrganizationId":"o1","endpointId":"e1","name":"billing-api",)"
      R"("description":"Handles invoices","repositoryUrl":"https://github.com/acme/billing-api","defaultBranch":"main"})";
  // Fields that the reply lacks, here endpointId and defaultBranch, appear as empty strings
  // instead of being left out or written as null.
  const std::string c2 =
      R"({"id":"c2","organizationId":"o1","subOrganizationId":"o1","endpointId":"","name":"Web",)"
      R"("description":"public API gateway","repositoryUrl":"https://github.com/acme/web","defaultBranch":""})";
  const std::string c3 = R"({"id":"c3","organizationId":"o1","subOrganizationId":"o1","endpointId":"","name":"worker",)"
                         R"("description":"","repositoryUrl":"https://gitlab.com/acme/jobs-api","defaultBranch":""})";
  const std::string c4 =
      R"({"id":"c4","organizationId":"o1","subOrganizationId":"o1","endpointId":"","name":"docs site",)"
      R"("description":"the docs","repositoryUrl":"https://github.com/acme/docs","defaultBranch":""})";
  const struct {
    const char* query;
    std::vector<std::string> want;
  } cases[] = {
      {"api", {c1, c3}},  // name, then repository URL; not "API"
      {"API", {c2}},      // description, letter case counts
      {"invoices", {c1}},
      {"docs site", {c4}},  // blanks are ordinary characters
      {"w?b", {c2}},        // in the URL: "Web" has an upper-case W
      {"{billing,worker}", {c1, c3}},
      {"gith[!u]b", {}},
      {"github.com/acme/*", {c1, c2, c4}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // Drops the request of the previous query, so that the one read through onlyRequest() below
    // belongs to this row.
    api.ClearRequests();
    auto answer = CallToolAnswer(*server, "components_search", json::Value{{"query", c.query}});
    EXPECT_FALSE(answer.is_error);
    // Compares the whole list of texts, so an extra hit, a missing one or a changed order fails.
    // For a query without hits the list is empty and the answer is still not an error.
    EXPECT_EQ(answer.texts, c.want);
    auto r = onlyRequest();
    EXPECT_EQ(r.method, "GET");
    // The same target for each row: the query string is not sent to the platform, which shows that
    // filtering happens in the tool.
    EXPECT_EQ(r.target, kServicesPath);
  }
  EXPECT_TRUE(StderrHas(*server, "ORLAN: TOOL 'components_search' Invoked with query : docs site"));
}

// Covers the three ways a search can go wrong, which end differently: a bad pattern and a 500 are
// errors, while a 403 yields an empty result. The steps share one server and one recording, so
// their order matters.
TEST_F(OrlanComponentsE2E, ComponentsSearchFailures) {
  auto server = start();
  // A query that does not compile: no request.
  auto bad = CallToolAnswer(*server, "components_search", json::Value{{"query", "["}});
  // An opening "[" without its end is not a valid character class, so the pattern fails to
  // compile.
  EXPECT_TRUE(bad.is_error);
  // rfind with position 0 can match at the start alone, which makes this a prefix test. The rest
  // of the message is left open, and it is printed if the test fails.
  EXPECT_EQ(bad.text().rfind("error compiling glob pattern: ", 0), 0u) << bad.text();
  // Has to come before the calls below, which do send requests. It shows that the pattern is
  // compiled before the organization is asked.
  EXPECT_TRUE(api.Requests().empty());

  // The organization answers 403: nothing found there, not an error.
  api.On("GET", kServicesPath, Reply{403, R"({"code":7})"});
  auto denied = CallToolAnswer(*server, "components_search", json::Value{{"query", "api"}});
  EXPECT_FALSE(denied.is_error);
  // No texts at all, not even a message saying that nothing was found. The caller can't tell a
  // denied organization from one without matches; the two log lines checked next are where the
  // difference shows.
  EXPECT_TRUE(denied.texts.empty());
  EXPECT_TRUE(StderrHas(*server, std::string("Error getting components for organizationId=") + kOrg));
  EXPECT_TRUE(StderrHas(*server, std::string("Skipping inaccessible organization: ") + kOrg));

  // Registering the same method and path again takes the place of the 403 reply, so this call sees
  // the 500.
  api.On("GET", kServicesPath, Reply{500, R"({"error":"boom"})"});
  auto failed = CallToolAnswer(*server, "components_search", json::Value{{"query", "api"}});
  EXPECT_TRUE(failed.is_error);
  // Unlike the 403, this status ends the search with an error. The prefix is the search tool's
  // own, "error retrieving components", and not the "failure communicating with Orlan" that
  // components_list uses for the same endpoint.
  EXPECT_EQ(failed.text(),
            "error retrieving components: [GET /v1/resources/{orgId}/services][500] "
            R"(serviceEndpointListServicesInternalServerError {"error":"boom"})");
}

// Checks that properties_list returns the platform's properties with the values of secret ones
// removed, and how it words a failure.
TEST_F(OrlanComponentsE2E, PropertiesListAnswers) {
  auto server = start();
  // In the answer, a property with isSecret true keeps its name but has its value fields set to
  // null: "deploy-key" loses both string and credential. The rule reaches into "tree" as well,
  // where "inner" loses its int64 of "42". The ordinary property "team" keeps "core". Value fields
  // the reply did not have are written as null too, and "pagination" is dropped since the answer
  // is the array alone.
  expectSigned(CheckAnswers(
      *server, api, "properties_list", json::Value{{"componentId", kComponent}}, "GET", kPropertiesPath,
      {
          {"properties, secrets cleared", Reply{200, R"({"properties":[
         {"property":{"name":"team","string":"core","resourceId":"r1"},"source":"ORIGINAL"},
         {"property":{"name":"deploy-key","isSecret":true,"string":"s3cr3t",
                      "credential":{"userpass":{"username":"bot","password":"hunter2"}}},"source":"INHERITED",
          "tree":{"properties":[{"name":"inner","isSecret":true,"int64":"42"}]}},
         null],"pagination":{"page":1}})"},
           R"([{"property":{"bool":null,"credential":null,"data":null,"double":null,"float":null,"int32":null,)"
           R"("int64":null,"name":"team","resourceId":"r1","string":"core","stringList":null,"uint32":null,)"
           R"("uint64":null},"source":"ORIGINAL"},)"
           R"({"property":{"bool":null,"credential":null,"data":null,"double":null,"float":null,"int32":null,)"
           R"("int64":null,"isSecret":true,"name":"deploy-key","string":null,"stringList":null,"uint32":null,)"
           R"("uint64":null},"source":"INHERITED","tree":{"properties":[{"bool":null,"credential":null,"data":null,)"
           R"("double":null,"float":null,"int32":null,"int64":null,"isSecret":true,"name":"inner","string":null,)"
           R"("stringList":null,"uint32":null,"uint64":null}]}},null])",
           false},
          {"an empty list", Reply{200, R"({"properties":[]})"}, "[]", false},
          {"no list", Reply{200, R"({"pagination":{}})"}, "null", false},
          {"not found", Reply{404, R"("no such component")"},
           "failed to retrieve properties: [GET /v1/resources/{resourceId}/extended-properties][404] "
           "propertyServiceGetExtendedPropertiesNotFound \"no such component\"",
           true},
      }));
  EXPECT_TRUE(
      StderrHas(*server, std::string("ORLAN: TOOL 'properties_list' Invoked for componentId : ") + kComponent));
}

// Works through repository URLs that components_create accepts or refuses, with and without the
// switch that turns the check off.
TEST_F(OrlanComponentsE2E, ComponentsCreateRepositoryURLs) {
  // One success reply is enough for all rows, because the test looks at whether a request goes out
  // and what it holds, not at the answer's text.
  api.On("POST", kCreatePath, Reply{200, R"({"service":{"id":"c7","name":"billing"}})"});
  auto server = start();
  const struct {
    const char* url;
    bool ignore_given;
    bool ignore;
    bool accepted;
  } cases[] = {
      {"https://github.com/acme/billing", false, false, true},
      {"https://github.com/acme/billing/", false, false, true},
      {"https://github.com/acme/group/billing", false, false, true},
      {"https://github.com:8443/acme/billing", false, false, true},
      {"https://github.com/acme/billing", true, false, true},
      {"https://github.com/acme", false, false, false},
      {"https://github.com/acme/", false, false, false},
      {"https://www.github.com/acme/billing", false, false, false},
      {"http://github.com/acme/billing", false, false, false},
      {"https://github.com/acme//billing", false, false, false},
      {"https://github.com/acme/bil ling", false, false, false},
      {"https://github.com/acme/billing?x=1", false, false, true},  // "?" only counts inside the host
      {"https://github/acme/billing", false, false, false},
      {"http://github.com/acme/billing", true, false, false},
      {"http://github.com/acme", true, true, true},
      {"not a url", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    api.ClearRequests();
    json::Value args{{"name", "billing"},
                     {"default_branch", "main"},
                     {"repository_url", c.url},
                     {"repository_id", kRepository},
                     {"organization_id", kOrg}};
    // Adds the switch just for the rows that ask for it, so the others exercise the tool's own
    // default.
    if (c.ignore_given) args.set("ignore_repo_url_validation", json::Value(c.ignore));
    auto answer = CallToolAnswer(*server, "components_create", args);
    if (!c.accepted) {
      EXPECT_TRUE(answer.is_error);
      EXPECT_EQ(answer.text(), "invalid repository_url format");
      // Holds for this row alone because the recording was cleared at the top of the loop. The
      // check must run before any request, so that a refused URL leaves no component behind.
      EXPECT_TRUE(api.Requests().empty());
      continue;
    }
    EXPECT_FALSE(answer.is_error) << answer.text();
    auto r = onlyRequest();
    auto body = json::Parse(r.body);
    // ASSERT rather than EXPECT because the next line reads through the parsed body. A failure
    // here leaves the whole test, so the remaining rows are not run.
    ASSERT_TRUE(body.ok()) << r.body;
    // The URL must arrive exactly as given: the trailing slash of "acme/billing/" is not trimmed,
    // and text let through by the switch is not altered.
    EXPECT_EQ(body->find("service")->find("repositoryUrl")->as_string(), c.url);
  }
}

// Checks the exact request that components_create sends and how it renders the reply. The name
// holds "<" and ">" on purpose, because request and answer treat those characters differently.
TEST_F(OrlanComponentsE2E, ComponentsCreateRequestAndAnswers) {
  auto server = start();
  json::Value args{{"name", "billing <api>"},
                   {"default_branch", "main"},
                   {"repository_url", "https://github.com/acme/billing-api"},
                   {"repository_id", kRepository},
                   {"organization_id", kOrg}};
  auto requests = CheckAnswers(
      *server, api, "components_create", args, "POST", kCreatePath,
      {
          {"the created component",
           Reply{200,
                 R"({"service":{"id":"c7","name":"billing <api>","organizationId":"o1","serviceType":"COMPONENT"}})"},
           R"({"service":{"id":"c7","linkedComponentIds":null,"linkedEnvironmentIds":null,)"
           R"("name":"billing \u003capi\u003e","organizationId":"o1","serviceType":"COMPONENT"}})",
           false},
          {"no component", Reply{200, "{}"}, "{}", false},
          {"refused", Reply{400, R"({"code":3,"message":"name taken"})"},
           "error creating component: [POST /v1/organizations/{orgId}/services][400] ServiceEndpoint_AddService2 "
           "default "
           R"({"code":3,"details":null,"message":"name taken"})",
           true},
      });
  expectSigned(requests);
  for (const auto& r : requests) {
    EXPECT_EQ(r.Header("Content-Type").value_or(""), "application/json");
    // The body as the JSON encoder writes it: < > & kept, a line end after.
    EXPECT_EQ(r.body, std::string(R"({"service":{"defaultBranch":"main","endpointId":")") + kRepository +
                          R"(","linkedComponentIds":null,"linkedEnvironmentIds":null,"name":"billing <api>",)"
                          R"("organizationId":")" +
                          kOrg +
                          R"(","repositoryUrl":"https://github.com/acme/billing-api","serviceType":"COMPONENT"}})"
                          "\n");
  }
  // The log line takes in all five arguments, with the name unescaped as in the request.
  EXPECT_TRUE(
      StderrHas(*server, std::string("ORLAN: TOOL 'components_create' Invoked with component : billing <api>, "
                                          "repositoryUrl : https://github.com/acme/billing-api, repositoryId : ") +
                                  kRepository + ", organizationId : " + kOrg + " and defaultBranch : main"));
}

// Checks components_delete over its replies. Here the status alone does not settle the wording: a
// 404 can end in two different messages, depending on its body.
TEST_F(OrlanComponentsE2E, ComponentsDeleteAnswers) {
  // Shared by the "access denied" and "component not found" texts. The log line checked at the end
  // joins the same identifiers without "in", so it can't reuse this string.
  const std::string where = std::string("componentId=") + kComponent + " in organizationId=" + kOrg;
  const char* op = "[DELETE /v1/organizations/{orgId}/services/{serviceId}]";
  auto server = start();
  // A success body is passed on as free JSON with sorted keys; 12345678901234567890 must keep all
  // its digits, which a double could not hold. An empty 200 body gives "null". For a 404 the tool
  // expects a JSON string: "gone" or an empty body gives "component not found", but the object
  // {"code":5} fails to decode, and that decoding error is reported under the general failure
  // text.
  auto requests = CheckAnswers(
      *server, api, "components_delete", json::Value{{"organizationId", kOrg}, {"componentId", kComponent}}, "DELETE",
      kDeletePath,
      {
          {"an empty object", Reply{200, "{}"}, "{}", false},
          {"a free value", Reply{200, R"({"z":1,"a":12345678901234567890})"}, R"({"a":12345678901234567890,"z":1})",
           false},
          {"no body", Reply{200, ""}, "null", false},
          {"access denied", Reply{403, R"({"code":7})"},
           "access denied to delete component " + where + ": " + op +
               R"([403] ServiceEndpoint_DeleteService default {"code":7,"details":null})",
           true},
          {"not found", Reply{404, R"("gone")"},
           "component not found " + where + ": " + op + "[404] serviceEndpointDeleteServiceNotFound \"gone\"", true},
          {"not found, empty body", Reply{404, ""},
           "component not found " + where + ": " + op + "[404] serviceEndpointDeleteServiceNotFound \"\"", true},
          {"not found, a status record", Reply{404, R"({"code":5})"},
           "failure communicating with Orlan: json: cannot unmarshal object into Go value of type string", true},
          {"server error", Reply{500, R"({"error":"boom"})"},
           std::string("failure communicating with Orlan: ") + op +
               R"([500] serviceEndpointDeleteServiceInternalServerError {"error":"boom"})",
           true},
      });
  expectSigned(requests);
  // Both identifiers are in the path, so the DELETE carries no body.
  for (const auto& r : requests) EXPECT_EQ(r.body, "");
  EXPECT_TRUE(StderrHas(*server, std::string("ORLAN: TOOL 'components_delete' Invoked with organizationId : ") +
                                          kOrg + ", componentId : " + kComponent));
  // Stops after the colon because several failure rows write this line, each with its own ending.
  EXPECT_TRUE(StderrHas(
      *server, std::string("Error deleting component componentId=") + kComponent + " organizationId=" + kOrg + ": "));
}

}  // namespace
}  // namespace e2e::components
