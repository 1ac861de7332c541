// End-to-end tests of the feature flag tools over stdio against a recording
// fake platform API.
#include "tests/e2e/harness.h"

namespace e2e::flags {
namespace {

// Drives the four flag tools through a started server and compares exact text at three points: the
// definition a tool lists, the request that reaches the fake API, and the answer the caller gets.
// A test that needs a canned reply registers it on the fixture's api, calls the tool, then reads
// back what was recorded. Calls within a test share one api, so recordings are cleared where one
// request has to be told from the next. The expected strings fix escaping and number spelling, so
// a change in either counts as a change in behaviour.
constexpr const char* kEnv = "3e4f5a6b-7c8d-4e9f-8a0b-1c2d3e4f5a6b";
constexpr const char* kFlag = "6b7c8d9e-0f1a-4b2c-9d3e-4f5a6b7c8d9e";
// Environments come from the organization's general endpoint listing, not from a flags path; the
// query that narrows it to environments is added where the path is used.
const std::string kEndpointsPath = std::string("/v3/resources/") + kOrg + "/endpoints";
// The organization ID fills the applications segment, which the API error texts call
// {applicationId}. The state is changed by a POST to this path, the default value by a PUT to the
// same path without its last segment.
const std::string kStatePath = std::string("/v2/applications/") + kOrg + "/flags/" + kFlag +
                               "/configuration/environments/" + kEnv + "/configstate";
const std::string kConfigPath = std::string("/v2/applications/") + kOrg + "/flags/" + kFlag +
                                "/configuration/environments/" + kEnv;

class FlagsE2E : public OrlanTest {};

// Compares whole definitions, so a changed description, pattern or required list fails as well as
// a missing tool. A second server, started with read access only, then shows which tools are
// withheld.
TEST_F(FlagsE2E, Definitions) {
  auto server = start();
  auto tools = listedTools(*server);
  // Ends in a comma so that it can be spliced in front of "type". The pattern is anchored and
  // takes lower-case hex only, so an ID in capitals does not match.
  const std::string uuid = R"("pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$",)";
  // Only readOnlyHint varies; destructiveHint stays true even for the listing tools. The object is
  // left open because the title is appended by the caller.
  auto hints = [](bool read_only) {
    return std::string(R"("destructiveHint":true,"idempotentHint":false,"openWorldHint":true,"readOnlyHint":)") +
           (read_only ? "true" : "false");
  };
  // Builds one string property. With an empty pattern, flagId becomes
  // "flagId":{"description":"flag ID (UUID)","type":"string"}; otherwise the pattern lands between
  // the two members.
  auto text = [](const char* name, const char* description, const std::string& pattern) {
    return std::string("\"") + name + R"j(":{"description":")j" + description + "\"," + pattern + R"("type":"string"})";
  };
  // Pieces delimited with j hold a parenthesis followed by a quote, as in "(if omitted, false)",
  // which would end a plain raw string early. The tools whose IDs carry a pattern here are the
  // ones that answer "invalid ... format" in the refusal table; the other two take any non-empty
  // text as an ID.
  const std::pair<const char*, std::string> want[] = {
      {"flags_configurations_list",
       R"({"annotations":{)" + hints(true) + R"(,"title":"Flags - List Configurations"},)"
       R"("description":"List flag configurations for an environment","inputSchema":{"properties":{)" +
           text("applicationId", "application ID (UUID)", "") + "," + text("environmentId", "environment ID (UUID)", "") +
           R"(},"required":["applicationId","environmentId"],"type":"object"},"name":"flags_configurations_list"})"},
      {"flags_environments_list",
       R"({"annotations":{)" + hints(true) + R"(,"title":"Flags - List Environments"},)"
       R"("description":"List flag environments for an organization","inputSchema":{"properties":{)" +
           text("organizationId", "organization ID (UUID)", uuid) +
           R"(},"required":["organizationId"],"type":"object"},"name":"flags_environments_list"})"},
      {"flags_configuration_state_update",
       R"({"annotations":{)" + hints(false) + R"(,"title":"Flags - Update Configuration State"},)"
       R"("description":"Update flag configuration state","inputSchema":{"properties":{)"
       R"j("enabled":{"description":"Should flag configuration be enabled (if omitted, false)","type":"boolean"},)j" +
           text("environmentId", "environment ID (UUID)", uuid) + "," + text("flagId", "flag ID (UUID)", uuid) + "," +
           text("organizationId", "organization ID (UUID)", uuid) +
           R"(},"required":["organizationId","environmentId","flagId","enabled"],"type":"object"},)"
           R"("name":"flags_configuration_state_update"})"},
      {"flags_update_defaultValue_string",
       R"({"annotations":{)" + hints(false) + R"j(,"title":"Flags - Update Default Value (String)"},)j"
       R"("description":"Update flag default value to a string value","inputSchema":{"properties":{)" +
           text("defaultValue", "New default value for the flag", "") + "," +
           text("environmentId", "environment ID (UUID)", "") + "," + text("flagId", "flag ID (UUID)", "") + "," +
           text("organizationId", "organization ID (UUID)", "") +
           R"(},"required":["organizationId","environmentId","flagId","defaultValue"],"type":"object"},)"
           R"("name":"flags_update_defaultValue_string"})"},
  };
  for (const auto& [name, definition] : want) {
    SCOPED_TRACE(name);
    EXPECT_EQ(tools[name], sorted(definition.c_str()));
  }
  // The two updates are write tools.
  auto read_only = listedTools(*start({"--toolsets", "all=r"}));
  // Presence and absence are both asserted: with the absent names alone, an empty listing would
  // pass too.
  EXPECT_EQ(read_only.count("flags_configurations_list"), 1u);
  EXPECT_EQ(read_only.count("flags_environments_list"), 1u);
  EXPECT_EQ(read_only.count("flags_configuration_state_update"), 0u);
  EXPECT_EQ(read_only.count("flags_update_defaultValue_string"), 0u);
}

// The cases pin the order of the checks as well as their wording. In the state update,
// organizationId is reported before environmentId, then flagId, and a wrongly typed enabled comes
// up only once the three IDs have passed.
TEST_F(FlagsE2E, BadArgumentsSendNothing) {
  // Copied into std::string because a raw literal cannot be added to a const char*. kFlag needs no
  // copy: by the time it is appended, the left side is already a string.
  const std::string org = kOrg, env = kEnv;
  // An empty defaultValue is refused as missing, so this tool cannot set a flag's default to empty
  // text. The last three cases pass the argument checks and fail while the path is built, hence
  // their "error listing" or "error updating" prefix.
  const std::vector<Refusal> cases = {
      {"flags_configurations_list", R"({"environmentId":"e"})", "missing required parameter: applicationId"},
      {"flags_configurations_list", R"({"applicationId":"a","environmentId":false})",
       "parameter environmentId is not of type string"},
      {"flags_environments_list", R"({})", "missing required parameter: organizationId"},
      {"flags_environments_list", R"({"organizationId":"org"})", "invalid organizationId format"},
      {"flags_configuration_state_update", R"({"environmentId":")" + env + R"("})",
       "missing required parameter: organizationId"},
      {"flags_configuration_state_update", R"({"organizationId":")" + org + R"(","environmentId":"e"})",
       "invalid environmentId format"},
      {"flags_configuration_state_update", R"({"organizationId":")" + org + R"(","environmentId":")" + env + R"("})",
       "missing required parameter: flagId"},
      {"flags_configuration_state_update",
       R"({"organizationId":")" + org + R"(","environmentId":")" + env + R"(","flagId":")" + kFlag +
           R"(","enabled":"true"})",
       "parameter enabled (string) is not of type bool"},
      {"flags_update_defaultValue_string", R"({"environmentId":"e","flagId":"f","defaultValue":"v"})",
       "missing required parameter: organizationId"},
      {"flags_update_defaultValue_string", R"({"organizationId":"o","environmentId":"e","flagId":"f","defaultValue":""})",
       "missing required parameter: defaultValue"},
      {"flags_update_defaultValue_string", R"({"organizationId":"o","environmentId":"e","flagId":"f","defaultValue":3})",
       "parameter defaultValue is not of type string"},
      {"flags_update_defaultValue_string",
       R"({"organizationId":"o","environmentId":"e","flagId":"f","defaultValue":true})",
       "parameter defaultValue is not of type string"},
      // Free-text path values that would change the path.
      {"flags_configurations_list", R"({"applicationId":"..","environmentId":"e"})",
       R"(error listing flag configurations: path parameter applicationId must not be "..": it would change the request path)"},
      {"flags_update_defaultValue_string", R"({"organizationId":"o","environmentId":".","flagId":"f","defaultValue":"v"})",
       R"(error updating flag configuration: path parameter environmentId must not be ".": it would change the request path)"},
      {"flags_update_defaultValue_string", R"({"organizationId":"o","environmentId":"e","flagId":"..","defaultValue":"v"})",
       R"(error updating flag configuration: path parameter flagId must not be "..": it would change the request path)"},
  };
  // No reply is registered on api, since none of these calls should get as far as a request.
  auto server = start();
  expectRefusals(*server, cases);
}

TEST_F(FlagsE2E, ConfigurationsList) {
  // The first case covers the rewriting of an entry: keys come out sorted, a missing "updated"
  // becomes the zero time, angle brackets are escaped and null entries stay. The number
  // 12345678901234567890 must keep its digits, which a pass through a double would lose. An empty
  // list and an absent one stay distinct, "[]" against "null".
  const std::vector<AnswerCase> cases = {
      {"configurations in reply order",
       Reply{200, R"({"configurations":[{"flagName":"dark <mode>","flagId":"f1","labels":["a"],"created":"2024-03-05T10:11:12.345Z",)"
                  R"("configuration":{"enabled":true,"defaultValue":{"z":1,"a":12345678901234567890},"conditions":[]}},null]})"},
       R"([{"configuration":{"conditions":[],"defaultValue":{"a":12345678901234567890,"z":1},"enabled":true},)"
       R"("created":"2024-03-05T10:11:12.345Z","flagId":"f1","flagName":"dark \u003cmode\u003e","labels":["a"],)"
       R"("updated":"0001-01-01T00:00:00.000Z"},null])",
       false},
      {"an empty list", Reply{200, R"({"configurations":[]})"}, "[]", false},
      {"no list", Reply{200, "{}"}, "null", false},
      {"an API error", Reply{500, R"({"message":"x"})"},
       "error listing flag configurations: [GET /v2/applications/{applicationId}/environments/{environmentId}/configuration]"
       R"([500] flagConfigurationApiListFlagConfigurationsInternalServerError {"message":"x"})",
       true},
  };
  auto server = start();
  // Ids are not checked for form: a text with a slash goes in as one segment.
  const std::string path = "/v2/applications/app%2F1/environments/env-1/configuration";
  // The arguments are the same for the whole table and only the reply changes, so one escaped path
  // serves each case.
  expectAnswers(*server, "flags_configurations_list", json::Value{{"applicationId", "app/1"}, {"environmentId", "env-1"}},
                "GET", path, cases);
  // The log shows the ID as the caller gave it, app/1, not the app%2F1 of the path.
  EXPECT_TRUE(logged(*server, "ORLAN: TOOL 'flags_configurations_list' Invoked for applicationId : app/1 and "
                              "environmentId : env-1"));
}

TEST_F(FlagsE2E, EnvironmentsList) {
  // Unlike configurations, environments are cut down to four members in a fixed, unsorted order,
  // and the properties, including the one marked secret, do not reach the caller. An empty list
  // gives "null" here, not "[]". The 403 has no message of its own and takes the "default" form,
  // which adds "details":null to the body.
  const std::vector<AnswerCase> cases = {
      {"short records, a missing name as empty text, null entries skipped",
       Reply{200, R"({"endpoints":[{"id":"e1","name":"prod","description":"live","isDisabled":true,)"
                  R"("properties":[{"name":"k","isSecret":true,"string":"s3cret"}]},null,{"id":"e2"}],"pagination":{}})"},
       R"([{"id":"e1","isDisabled":true,"name":"prod","description":"live"},)"
       R"({"id":"e2","isDisabled":false,"name":"","description":""}])",
       false},
      {"an empty list", Reply{200, R"({"endpoints":[]})"}, "null", false},
      {"no list", Reply{200, "{}"}, "null", false},
      {"an API error", Reply{403, R"({"code":7})"},
       "error listing flag environments: [GET /v3/resources/{resourceId}/endpoints][403] "
       R"(EndpointService_ListEndpoints default {"code":7,"details":null})",
       true},
  };
  auto server = start();
  // The tool takes only the organization ID; both query parameters are fixed by the server.
  expectAnswers(*server, "flags_environments_list", json::Value{{"organizationId", kOrg}}, "GET",
                kEndpointsPath + "?filter.contributionTypes=zq.platform.environment&parents=true", cases);
  // The log spells organisationId with an s although the argument is organizationId. The match is
  // on the exact text.
  EXPECT_TRUE(logged(*server, std::string("ORLAN: TOOL 'flags_environments_list' Invoked for organisationId : ") + kOrg));
}

// A false state is expressed by leaving the member out: enabled=false and no enabled at all both
// send "{}" and a newline, and only true is written into the body.
TEST_F(FlagsE2E, StateUpdateSendsOnlyTheState) {
  const struct {
    json::Value enabled;  // null: left out
    const char* body;
    const char* logged;
  } cases[] = {
      {json::Value(), "{}\n", "false"},
      {json::Value(false), "{}\n", "false"},
      {json::Value(true), "{\"enabled\":true}\n", "true"},
  };
  // Registered once for three passes: clearing the requests inside the loop leaves the replies in
  // place.
  api.On("POST", kStatePath, Reply{200, R"({"ok":true,"n":1.50})"});
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    api.ClearRequests();
    json::Value args{{"organizationId", kOrg}, {"environmentId", kEnv}, {"flagId", kFlag}};
    // The member is added only when the case has a value, so that the first case tests an absent
    // argument and not an explicit null.
    if (!c.enabled.is_null()) args = json::Value{{"organizationId", kOrg}, {"environmentId", kEnv},
                                                 {"flagId", kFlag}, {"enabled", c.enabled}};
    auto a = call(*server, "flags_configuration_state_update", args);
    // The reply is passed on with its keys sorted, but 1.50 keeps its trailing zero because the
    // number's text is preserved.
    EXPECT_EQ(a.text(), R"({"n":1.50,"ok":true})");
    EXPECT_FALSE(a.is_error);
    RecordedRequest r = onlyRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, kStatePath);
    EXPECT_EQ(r.Header("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(r.body, c.body);
    // The log names the organization ID applicationId, and it reports false even when the caller
    // left enabled out.
    EXPECT_TRUE(logged(*server, std::string("ORLAN: TOOL 'flags_configuration_state_update' Invoked for "
                                                "applicationId : ") +
                                    kOrg + ", envID : " + kEnv + ", flagID : " + kFlag + " and enabled : " + c.logged));
  }
  // A success with an empty body is answered as "null", not as an error. In the 404 case the body
  // is a bare JSON string and is appended to the message with its quotes.
  const struct {
    Reply reply;
    std::string want;
  } answers[] = {
      {Reply{200, ""}, "null"},
      {Reply{404, R"("no flag")"},
       "error updating flag configuration: [POST /v2/applications/{applicationId}/flags/{flagId}/configuration/"
       R"(environments/{environmentId}/configstate][404] flagConfigurationApiUpdateFlagConfigurationConfigStateNotFound "no flag")"},
  };
  for (const auto& c : answers) {
    api.ClearRequests();
    // Registering the same method and path again replaces the earlier reply, so each case gets its
    // own.
    api.On("POST", kStatePath, c.reply);
    auto a = call(*server, "flags_configuration_state_update",
                  json::Value{{"organizationId", kOrg}, {"environmentId", kEnv}, {"flagId", kFlag}});
    EXPECT_EQ(a.text(), c.want);
    EXPECT_EQ(a.is_error, c.reply.status != 200);
  }
}

// The request body has an empty conditions list next to the new value, although the caller passes
// no conditions.
TEST_F(FlagsE2E, DefaultValueUpdateSendsEmptyConditionsAndTheText) {
  api.On("PUT", kConfigPath, Reply{200, R"({"defaultValue":"on <x>"})"});
  auto server = start();
  auto a = call(*server, "flags_update_defaultValue_string",
                json::Value{{"organizationId", kOrg}, {"environmentId", kEnv}, {"flagId", kFlag},
                            {"defaultValue", "on <x> & \"y\""}});
  EXPECT_EQ(a.text(), R"({"defaultValue":"on \u003cx\u003e"})");
  EXPECT_FALSE(a.is_error);
  RecordedRequest r = onlyRequest();
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.target, kConfigPath);
  // Read without the C++ escapes, the value is "on <x> & \"y\"": only the quotes inside the text
  // are escaped. A newline ends the body.
  EXPECT_EQ(r.body, "{\"conditions\":[],\"defaultValue\":\"on <x> & \\\"y\\\"\"}\n");
  // The expected text stops after <x>, so how the log writes the ampersand and quotes is left
  // open.
  EXPECT_TRUE(logged(*server, std::string("ORLAN: TOOL 'flags_update_defaultValue_string' Invoked for "
                                              "organisationId : ") +
                                  kOrg + ", envID : " + kEnv + ", flagID : " + kFlag + " and defaultValue : on <x>"));

  api.ClearRequests();
  api.On("PUT", kConfigPath, Reply{500, "{}"});
  a = call(*server, "flags_update_defaultValue_string",
           json::Value{{"organizationId", kOrg}, {"environmentId", kEnv}, {"flagId", kFlag}, {"defaultValue", "v"}});
  // Both update tools share the "error updating flag configuration" prefix; the method and path
  // template in brackets tell them apart, here PUT without the configstate segment.
  EXPECT_EQ(a.text(),
            "error updating flag configuration: [PUT /v2/applications/{applicationId}/flags/{flagId}/configuration/"
            "environments/{environmentId}][500] flagConfigurationApiUpdateFlagConfigurationInternalServerError {}");
  EXPECT_TRUE(a.is_error);
}

}  // namespace
}  // namespace e2e::flags
