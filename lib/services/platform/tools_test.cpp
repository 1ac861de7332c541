// Tests of the Orlan tool set-up, the per-call transport, "actions_list" and
// "user_whoami" past the refresh token's expiry.
#include "lib/services/platform/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "lib/services/platform/api/client/extension_service/extension_service_client.h"
#include "lib/services/toolsets/results.h"
#include "lib/version/version.h"
#include "tests/support/servers.h"
#include "tests/support/tokens.h"

namespace platform_service {
namespace {

// A platform client with a fixed configuration and token.
class FakePlatformClient : public platform::PlatformClient {
 public:
  // The organization and the ten-second time-out are the same for every fake; the URL and the
  // token vary. An error passed as the token makes GetAccessToken fail, which is how a test plays
  // a login that has run out. The URL has to parse, as value() is taken without a check.
  explicit FakePlatformClient(std::string api_url, support::Expected<std::string> token = std::string("tok"))
      : token_(std::move(token)) {
    config.DefaultOrganizationId = "0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c";
    config.APIURL = support::ParseURL(api_url).value();
    config.Timeout = std::chrono::seconds(10);
  }
  platform::Config Config() const override { return config; }
  bool Debug() const override { return debug; }
  // Sends nothing. It notes whether the token had already fired on entry and returns an empty
  // result, so tests look at the flag and ignore the tool's answer.
  platform::ExecuteResult ExecuteGet(const std::string&, const support::CancelToken& cancel) override {
    get_cancelled = cancel.Cancelled();
    return {};
  }
  platform::ExecuteResult ExecutePost(const std::string&, const std::optional<json::Value>&,
                                      const support::CancelToken& cancel) override {
    post_cancelled = cancel.Cancelled();
    return {};
  }
  support::Expected<std::string> GetAccessToken(const support::CancelToken&) override {
    // Counted before the stored token or error is returned, so failed requests for a token count
    // too.
    ++token_calls;
    return token_;
  }
  support::Expected<platform::UserInfo> GetUser(const support::CancelToken&) override { return platform::UserInfo{}; }
  std::string MustGetAccessToken() override { return token_.ok() ? *token_ : ""; }
  void SetDebug(bool) override {}
  support::Error SetSourceAccessToken(const std::string&) override { return {}; }

  std::atomic<int> token_calls{0};
  bool debug = false;
  bool get_cancelled = false;   // the last ExecuteGet's cancellation had fired
  bool post_cancelled = false;  // the last ExecutePost's
  // Public so that a test can change it after construction. Config() returns a copy, so a change
  // is seen from the next Config() call on.
  platform::Config config;

 private:
  support::Expected<std::string> token_;
};

struct Fixture {
  // Declared first: the constructor needs its URL for the client, and since members are destroyed
  // in reverse order, the server outlives the client and the group.
  test_support::FakeHttpServer api;
  std::shared_ptr<FakePlatformClient> client;
  toolsets::ToolsetGroup group = toolsets::NewToolsetGroup("Orlan", "Tolvern Orlan");

  explicit Fixture(support::Expected<std::string> token = std::string("tok")) {
    client = std::make_shared<FakePlatformClient>(api.url(), std::move(token));
    // The getter captures this local copy of the pointer instead of the fixture, so the handlers
    // share ownership of the fake.
    auto shared = client;
    // An Error converts to true when something failed, so EXPECT_FALSE asks for success.
    EXPECT_FALSE(InitTools(
        group, [shared](const mcp::RequestContext&) -> std::shared_ptr<platform::PlatformClient> { return shared; },
        translations::NoopTranslationHelper));
  }

  // Looks through the read tools and then the write tools of each set. The reference points into
  // group and is good only while the fixture lives. An unknown name fails the test and yields an
  // empty static tool, since some reference has to be returned.
  const toolsets::ServerTool& tool(const std::string& name) const {
    for (const auto& [_, set] : group.ToolsetsByName) {
      for (const auto& t : set.ReadTools()) {
        if (t.tool.name == name) return t;
      }
      for (const auto& t : set.WriteTools()) {
        if (t.tool.name == name) return t;
      }
    }
    ADD_FAILURE() << "no tool " << name;
    static toolsets::ServerTool none;
    return none;
  }

  // Runs the handler directly, with no server around it. Two levels of failure come back: the
  // Expected itself, and is_error inside a result that is ok. Tests check ok() before they read
  // the content.
  support::Expected<mcp::CallToolResult> call(const std::string& name, json::Value args,
                                               const mcp::RequestContext& ctx = {}) const {
    mcp::CallToolRequest req;
    req.name = name;
    req.arguments = std::move(args);
    return tool(name).handler(ctx, req);
  }
};

TEST(InitToolsTest, ElevenToolsetsInTheirPlaces) {
  Fixture f;
  const std::map<std::string, std::string> want = {
      {"users", "User related tools"},
      {"organizations", "Organization related tools"},
      {"endpoints", "Endpoint related tools"},
      {"components", "Component related tools"},
      {"ci", "CI related tools"},
      {"workflows", "Workflow-related tools"},
      {"actions", "actions-related tools"},
      {"flags", "Feature flag tools"},
      {"security", "Security findings and issue tracking"},
      {"reporting", "Controller reporting tools"},
      {"misc", "Miscellaneous tools"},
  };
  // With equal counts, finding each expected name below also proves that there is no further
  // toolset.
  ASSERT_EQ(f.group.ToolsetsByName.size(), want.size());
  for (const auto& [name, description] : want) {
    auto it = f.group.ToolsetsByName.find(name);
    ASSERT_NE(it, f.group.ToolsetsByName.end()) << name;
    EXPECT_EQ(it->second.Description, description);
    EXPECT_TRUE(it->second.Enabled);
  }
  const auto& actions = f.group.ToolsetsByName.at("actions");
  ASSERT_EQ(actions.ReadTools().size(), 1u);
  EXPECT_EQ(actions.ReadTools()[0].tool.name, "actions_list");
  EXPECT_TRUE(actions.WriteTools().empty());
}

TEST(InitToolsTest, ActionsListDefinition) {
  Fixture f;
  const auto& t = f.tool("actions_list").tool;
  std::string text;
  // Sorted keys make the text independent of the order in which the members were set, so the whole
  // definition can be compared as one string. The pattern in it is the text of kUuidPattern:
  // changing that constant changes this expectation.
  mcp::AppendJSON(text, t, {.sort_keys = true});
  EXPECT_EQ(text,
            R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,)j"
            R"j("readOnlyHint":true,"title":"Actions - list all"},"description":"Lists all actions for an organization",)j"
            R"j("inputSchema":{"properties":{"organizationId":{"description":"the organization ID to list all actions )j"
            R"j(for (UUID)","pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$",)j"
            R"j("type":"string"}},"required":["organizationId"],"type":"object"},"name":"actions_list"})j");
}

TEST(InitToolsTest, DescriptionsGoThroughTheTranslationHelper) {
  toolsets::ToolsetGroup group = toolsets::NewToolsetGroup("Orlan", "Tolvern Orlan");
  std::vector<std::string> keys;
  // The client getter is an empty std::function, which throws when called, so the test also shows
  // that set-up does not ask for a client. The helper notes each key and answers, for example,
  // "translated TOOL_ACTIONS_LIST".
  EXPECT_TRUE(InitTools(group, {}, [&](const std::string& key, const std::string&) {
    keys.push_back(key);
    return "translated " + key;
  }).ok());
  // One key per tool, each description the helper's answer for it.
  std::vector<std::string> descriptions;
  for (const auto& [_, set] : group.ToolsetsByName) {
    for (const auto* list : {&set.ReadTools(), &set.WriteTools()}) {
      for (const auto& entry : *list) descriptions.push_back(entry.tool.description);
    }
  }
  std::vector<std::string> want;
  for (const auto& key : keys) want.push_back("translated " + key);
  // The keys come in the order the constructors ran, the descriptions in the group's order, so
  // both are sorted before the comparison. Repeated keys are kept: two tools ask for
  // TOOL_WORKFLOW_GET_CONTENT, so its translation has to appear twice on both sides.
  std::sort(want.begin(), want.end());
  std::sort(descriptions.begin(), descriptions.end());
  EXPECT_EQ(descriptions, want);
  EXPECT_NE(std::find(keys.begin(), keys.end(), "TOOL_ACTIONS_LIST"), keys.end());
  EXPECT_EQ(group.ToolsetsByName.at("actions").ReadTools()[0].tool.description, "translated TOOL_ACTIONS_LIST");
  // Tools whose key is not their name in upper case, or shared by several.
  std::map<std::string, std::string> described;
  for (const auto& [_, set] : group.ToolsetsByName) {
    for (const auto* list : {&set.ReadTools(), &set.WriteTools()}) {
      for (const auto& t : *list) described[t.tool.name] = t.tool.description;
    }
  }
  const std::map<std::string, std::string> keyOf = {
      {"actions_list", "TOOL_ACTIONS_LIST"},
      {"workflow_schema_get", "TOOL_WORKFLOW_SCHEMA_GET"},
      {"workflow_list", "TOOL_WORKFLOW_GET"},
      {"workflow_get_content", "TOOL_WORKFLOW_GET_CONTENT"},
      {"workflow_validate", "TOOL_WORKFLOW_VALIDATE"},
      {"workflow_update_content", "TOOL_WORKFLOW_GET_CONTENT"},
      {"workflow_trigger", "TOOL_WORKFLOW_TRIGGER"},
      {"organizations_search", "TOOL_ORGANIZATIONS_SEARCH"},
      {"organizations_list", "TOOL_ORGANIZATIONS_LIST"},
      {"organizations_list_suborganizations", "TOOL_SUB_ORGANIZATIONS_LIST"},
      {"organizations_suborg_report", "TOOL_SUBORG_REPORT"},
      {"controllers_list", "TOOL_LIST_CONTROLLERS"},
      {"controllers_data_get", "TOOL_GET_CONTROLLER_DATA"},
      {"report_drilldown_get", "TOOL_DRILLDOWN_GET"},
      {"flags_configurations_list", "TOOL_FLAGS_CONFIGURATIONS_LIST"},
      {"flags_environments_list", "TOOL_FLAGS_ENVIRONMENTS_LIST"},
      {"flags_configuration_state_update", "TOOL_FLAGS_CONFIGURATION_UPDATE"},
      {"flags_update_defaultValue_string", "TOOL_FLAGS_CONFIGURATION_UPDATE"},
      {"security_findings_summary_get", "TOOL_SECURITY_FINDINGS_SUMMARY"},
      {"security_issues_open_get", "TOOL_SECURITY_ISSUES_OPEN"},
      {"security_issues_all_get", "TOOL_SECURITY_ISSUES_ALL"},
  };
  // For a tool that does not exist, operator[] gives an empty description, so a renamed tool fails
  // here under its old name.
  for (const auto& [name, key] : keyOf) EXPECT_EQ(described[name], "translated " + key) << name;
}

TEST(TransportTest, SignsEveryRequestAndUsesTheAPIScheme) {
  Fixture f;
  // The fallback answers whatever path is asked for, which keeps this test about headers and not
  // about the route.
  f.api.SetFallback([](const test_support::RecordedRequest&) { return test_support::Reply{200, R"({"manifests":[]})"}; });
  auto r = f.call("actions_list", json::Value{{"organizationId", "0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c"}});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(f.api.Requests().size(), 1u);
  auto req = f.api.Requests()[0];
  EXPECT_EQ(req.Header("User-Agent").value_or(""), version::GetUserAgentHeader());
  EXPECT_EQ(req.Header("Authorization").value_or(""), "Bearer tok");
  // One request takes one token: neither set-up nor the handler asks for a second.
  EXPECT_EQ(f.client->token_calls.load(), 1);
}

TEST(TransportTest, TakesHostSchemeAndSwitchesFromTheConfiguration) {
  // The port has to stay part of the host, giving "api.example.test:8443", while the scheme goes
  // into a list of its own.
  auto fake = std::make_shared<FakePlatformClient>("https://api.example.test:8443");
  auto transport = NewTransport(fake);
  EXPECT_EQ(transport->host(), "api.example.test:8443");
  EXPECT_EQ(transport->schemes(), std::vector<std::string>{"https"});
  EXPECT_EQ(transport->client_options().timeout, std::chrono::seconds(10));
  EXPECT_FALSE(transport->client_options().proxy_from_environment);
  EXPECT_FALSE(transport->Debug());
}

TEST(TransportTest, SchemeAndSwitchesPerConfiguration) {
  // The two switches are turned on in separate rows, so a transport that mixed them up would fail:
  // the second row wants insecure without debug, the third debug without insecure.
  const struct {
    const char* api_url;
    bool insecure;
    bool debug;
    std::vector<std::string> schemes;
  } cases[] = {
      {"http://api.example.test", false, false, {"http"}},
      {"https://api.example.test", true, false, {"https"}},
      {"https://api.example.test", false, true, {"https"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.api_url);
    auto fake = std::make_shared<FakePlatformClient>(c.api_url);
    // Both switches are set before NewTransport, so the transport is made from the changed values.
    fake->config.InsecureSkipVerify = c.insecure;
    fake->debug = c.debug;
    auto transport = NewTransport(fake);
    EXPECT_EQ(transport->schemes(), c.schemes);
    EXPECT_EQ(transport->client_options().insecure_skip_verify, c.insecure);
    EXPECT_EQ(transport->Debug(), c.debug);
    // Not part of the table because it holds for every row: connections are not reused, whatever
    // the scheme or the switches.
    EXPECT_FALSE(transport->client_options().reuse_connections);
  }
}

TEST(TransportTest, NoTokenNoRequest) {
  // The fake holds an error in place of a token. It has to come back as a tool error behind the
  // tool's own prefix, and the server's empty request list shows that nothing went out unsigned.
  Fixture f(support::Error::New("refresh token has expired"));
  auto r = f.call("actions_list", json::Value{{"organizationId", "0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c"}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->is_error);
  EXPECT_EQ(r->content[0].text, "failed to get all actions: refresh token has expired");
  EXPECT_TRUE(f.api.Requests().empty());
}

// Serves as organization, component, run and controller id alike; it has the form kUuidPattern
// describes.
constexpr const char* kId = "0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c";
// Full argument sets for "logs_list" and "report_drilldown_get", so that both handlers get past
// their parameters and reach the platform client's GET and POST.
const json::Value kLogsArgs{{"componentId", kId}, {"runId", kId}, {"runAttempt", 1}, {"jobName", "j"}, {"stepId", "s"}};
const json::Value kDrilldownArgs{{"reportId", "r"}, {"organizationId", kId}, {"controllerId", kId}};

// Once serving has stopped, a call's requests, through the generated client
// or the platform client's own GET and POST, are not sent.
TEST(TransportTest, RequestsEndWhenServingStops) {
  Fixture f;
  // Cancelled before the context is built, so the outcome does not depend on timing.
  auto stop = support::CancelToken::New();
  stop.Cancel();
  const mcp::RequestContext ctx(stop);
  auto r = f.call("actions_list", json::Value{{"organizationId", kId}}, ctx);
  ASSERT_TRUE(r.ok());
  // The text names the method and the full URL although nothing was sent: the request was already
  // formed when the cancellation was noticed.
  EXPECT_EQ(r->content[0].text, "failed to get all actions: Get \"" + f.api.url() + "/v1/organizations/" +
                                    std::string(kId) + "/extensions\": context canceled");
  EXPECT_TRUE(f.api.Requests().empty());
  (void)f.call("logs_list", kLogsArgs, ctx);
  // The fake sends nothing in either case; the flag shows that the tool passed the fired token on
  // to ExecuteGet. The POST check below works the same way.
  EXPECT_TRUE(f.client->get_cancelled);
  (void)f.call("report_drilldown_get", kDrilldownArgs, ctx);
  EXPECT_TRUE(f.client->post_cancelled);
}

// The client's cancel of a call is not handed on: its requests still go out.
TEST(TransportTest, ACancelledCallStillSendsItsRequests) {
  Fixture f;
  auto serving = support::CancelToken::New();
  // Cancelling a child leaves its parent running, so this context has a call that is cancelled and
  // a serving token that is not.
  auto call = serving.Child();
  call.Cancel();
  const mcp::RequestContext ctx(call, serving);
  f.api.On("GET", std::string("/v1/organizations/") + kId + "/extensions", test_support::Reply{200, R"({"manifests":[]})"});
  auto r = f.call("actions_list", json::Value{{"organizationId", kId}}, ctx);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->is_error) << r->content[0].text;
  // Only "actions_list" reaches this server; "logs_list" below ends in the fake's ExecuteGet,
  // where the flag tells whether a fired token was handed on.
  EXPECT_EQ(f.api.Requests().size(), 1u);
  (void)f.call("logs_list", kLogsArgs, ctx);
  EXPECT_FALSE(f.client->get_cancelled);
}

TEST(TransportTest, ConnectionFailureIsTheHTTPClientsText) {
  const test_support::ClosedPort closed;
  auto fake = std::make_shared<FakePlatformClient>(closed.url());
  {
    // The service client is made without a tool around it, so the error is the client's own text,
    // with no "failed to get all actions" in front.
    auto api = NewServiceClient<client::extension_service::Client>(
        [fake](const mcp::RequestContext&) -> std::shared_ptr<platform::PlatformClient> { return fake; },
        mcp::RequestContext());
    client::extension_service::ExtensionServiceListExtensionManifestsParams p;
    // The value does not matter, as no connection is made and no server sees the path.
    p.OrgID = "U";
    auto r = api.ExtensionServiceListExtensionManifests(&p);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().Text().find("connection refused"), std::string::npos) << r.error().Text();
  }
}

// A YAML reply, or a JSON text under the YAML type, answers as the JSON
// reply does: the same record, the same response kind, the same failure.
TEST(TransportTest, YAMLRepliesAreReadIntoTheRecords) {
  const std::string org = "0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c";
  const std::string failed = "failed to get all actions: ";
  const struct {
    const char* name;
    int status;
    const char* yaml;
    const char* json;
    // The text expected for the JSON body. Where it is empty, as in the last row, only the
    // agreement between the YAML and the JSON answers is tested.
    std::string want;
  } cases[] = {
      {"manifests", 200, "manifests:\n  - id: m1\n    name: Deploy\n    manifestVersion: 2\n    tags: [a, b]\n",
       R"({"manifests":[{"id":"m1","name":"Deploy","manifestVersion":2,"tags":["a","b"]}]})",
       R"([{"categories":null,"contributions":null,"contributionsTypes":null,"extensionId":null,"featureFlag":null,)"
       R"("id":"m1","manifestVersion":2,"name":"Deploy","orgId":null,"publisher":null,"publisherId":null,)"
       R"("tags":["a","b"],"targets":null}])"},
      {"comments only", 200, "# nothing here\n", "{}", "null"},
      {"error status record", 403, "code: 7\nmessage: denied\n", R"({"code":7,"message":"denied"})",
       failed + "[GET /v1/organizations/{orgId}/extensions][403] ExtensionService_ListExtensionManifests default "
                R"({"code":7,"details":null,"message":"denied"})"},
      {"not found as text", 404, "gone\n", R"("gone")",
       failed + "[GET /v1/organizations/{orgId}/extensions][404] extensionServiceListExtensionManifestsNotFound "
                "\"gone\""},
      {"member of the wrong type", 200, "manifests: none\n", R"({"manifests":"none"})", ""},
  };
  Fixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the reply for the route, calls "actions_list" and returns the text of its answer. Each
    // call sets the route anew, so one server does for all rows and all content types.
    auto answer = [&](const char* content_type, const char* body) {
      test_support::Reply reply{c.status, body};
      reply.content_type = content_type;
      f.api.On("GET", "/v1/organizations/" + org + "/extensions", reply);
      auto r = f.call("actions_list", json::Value{{"organizationId", org}});
      EXPECT_TRUE(r.ok());
      return r.ok() && r->content.size() == 1 ? r->content[0].text : std::string("<no answer>");
    };
    // The JSON answer is taken first and serves as the reference for the two YAML ones.
    const std::string as_json = answer("application/json", c.json);
    if (!c.want.empty()) {
      EXPECT_EQ(as_json, c.want);
    }
    EXPECT_EQ(answer("application/x-yaml", c.yaml), as_json);
    // JSON text is read under the YAML type here, and the charset parameter must not keep the type
    // from being recognized.
    EXPECT_EQ(answer("application/x-yaml; charset=utf-8", c.json), as_json);
  }
}

TEST(ActionsListTest, AnswersAndErrors) {
  const std::string org = "0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c";
  // An empty list and an absent one stay apart, as "[]" and "null". The 404 record is a plain
  // string, so an object body fails while it is being read. Status 202 lies in the success range
  // but is still an error, since the operation does not expect it.
  const struct {
    const char* name;
    test_support::Reply reply;
    const char* want;
    bool is_error;
  } cases[] = {
      {"empty list", {200, R"({"manifests":[]})"}, "[]", false},
      {"no member", {200, R"({})"}, "null", false},
      {"unauthorized", {401, ""},
       "failed to get all actions: [GET /v1/organizations/{orgId}/extensions][401] "
       "extensionServiceListExtensionManifestsUnauthorized null",
       true},
      {"not found as text", {404, R"("gone")"},
       "failed to get all actions: [GET /v1/organizations/{orgId}/extensions][404] "
       "extensionServiceListExtensionManifestsNotFound \"gone\"",
       true},
      {"not found as a status record", {404, R"({"code":5})"},
       "failed to get all actions: json: cannot unmarshal object into Go value of type string", true},
      {"unexpected success", {202, ""},
       "failed to get all actions: unexpected success response: content available as default response in error "
       "(status 202): '[GET /v1/organizations/{orgId}/extensions][202] ExtensionService_ListExtensionManifests "
       "default {\"details\":null}'",
       true},
  };
  Fixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.api.On("GET", "/v1/organizations/" + org + "/extensions", c.reply);
    auto r = f.call("actions_list", json::Value{{"organizationId", org}});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    ASSERT_EQ(r->content.size(), 1u);
    EXPECT_EQ(r->content[0].text, c.want);
    EXPECT_EQ(r->is_error, c.is_error);
  }
}

// Past the refresh token's expiry, with the access token still cached, the
// user still comes from that token; no time is left, so "expires_in" is
// left out. The expiry is already past for the tool, which reads the
// system's clock; the token source's own clock is set before it for the
// exchange and after it for the call.
TEST(WhoAmITest, PastTheRefreshTokensExpiryNoTimeIsLeft) {
  // Taken from the system's clock because the tool reads it as well. The refresh token ran out 60
  // seconds ago, while the access token below lasts another 3600.
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const int64_t refresh_expiry = now - 60;
  const std::string token_path = "/realms/tolvern/protocol/openid-connect/token";
  test_support::FakeHttpServer identity;
  // The e-mail and the name in the expected answer are this token's claims; the user id under the
  // metadata claim does not show up there.
  const std::string access = test_support::MakeJWT(json::Write(
      json::Value{{"exp", now + 3600},
                  {"email", "ann@acme.io"},
                  {"name", "Ann Smith"},
                  {"https://tolvern.com/user/metadata", json::Value{{"userId", "u-ann/1"}}}}));
  identity.On("POST", token_path,
              test_support::Reply{200, json::Write(json::Value{{"access_token", access}, {"expires_in", 3600}})});
  platform::Config config;
  config.DefaultOrganizationId = "0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c";
  // Both the API and the identity service point to the one fake server, so counting its requests
  // covers both.
  config.APIURL = support::ParseURL(identity.url()).value();
  config.AuthURL = support::ParseURL(identity.url()).value();
  config.Timeout = std::chrono::seconds(10);
  // 30 seconds before the refresh token's expiry, which is now - 90: for the token source, the
  // exchange is still in time.
  test_support::FakeClock clock(refresh_expiry - 30);
  auto client = platform::NewLivePlatformClient(config, clock.clock());
  // The source token has no claim but "exp", the very value the answer later reports as "expiry".
  ASSERT_TRUE(
      client->SetSourceAccessToken(test_support::MakeJWT(R"({"exp":)" + std::to_string(refresh_expiry) + "}")).ok());
  // Makes the one exchange and leaves the access token cached for the tool call below.
  auto exchanged = client->GetAccessToken({});
  ASSERT_TRUE(exchanged.ok()) << exchanged.error().Text();
  ASSERT_EQ(identity.Requests().size(), 1u);

  // One second past the expiry, which is now - 59. By this clock the refresh token is over, while
  // the cached access token has 3659 seconds left.
  clock.SetSeconds(refresh_expiry + 1);
  // The constructor is called directly, without InitTools, so that the handler gets the live
  // client and not the fake.
  auto [tool, handler] = CreateWhoAmITool(
      [client](const mcp::RequestContext&) -> std::shared_ptr<platform::PlatformClient> { return client; },
      translations::NoopTranslationHelper);
  mcp::CallToolRequest req;
  req.name = tool.name;
  req.arguments = json::Value::EmptyObject();
  auto r = handler(mcp::RequestContext(), req);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  ASSERT_EQ(r->content.size(), 1u);
  EXPECT_FALSE(r->is_error) << r->content[0].text;
  EXPECT_EQ(r->content[0].text,
            R"({"email":"ann@acme.io","name":"Ann Smith","expiry":)" + std::to_string(refresh_expiry) + "}");
  // Answered from the cached token: no second exchange, nothing to the API.
  auto requests = identity.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, token_path);
}

TEST(OrlanGetTest, WithoutAClientAnErrorResult) {
  toolsets::ToolsetGroup group = toolsets::NewToolsetGroup("Orlan", "Tolvern Orlan");
  // Set-up succeeds with a getter that returns null, because the getter is not called before a
  // handler runs.
  EXPECT_TRUE(InitTools(
      group, [](const mcp::RequestContext&) -> std::shared_ptr<platform::PlatformClient> { return nullptr; },
      translations::NoopTranslationHelper).ok());
  const auto& misc = group.ToolsetsByName.at("misc").ReadTools();
  // Found by name, so the test does not depend on the tool's place within "misc".
  auto it = std::find_if(misc.begin(), misc.end(), [](const auto& t) { return t.tool.name == "orlan_get"; });
  ASSERT_NE(it, misc.end());
  mcp::CallToolRequest req;
  req.name = "orlan_get";
  auto r = it->handler(mcp::RequestContext(), req);
  // The call itself is ok; the missing client shows only in the result's text and its error flag.
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->content.size(), 1u);
  EXPECT_EQ(r->content[0].text, "Orlan client is not available");
  EXPECT_TRUE(r->is_error);
}

}  // namespace
}  // namespace platform_service
