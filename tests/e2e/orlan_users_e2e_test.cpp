// End-to-end tests of the user tools: user_whoami, users_list and
// user_set_timezone over stdio against a recording fake platform API, with a
// personal token and with a refresh token exchanged at the fake identity
// service.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/e2e/harness.h"
#include "tests/support/tokens.h"

namespace e2e::users {
namespace {

constexpr const char* kToken = "tlo_pat_users-token";
// The path without its query. Replies are registered under it, while the recorded target of a
// listing also carries "?includes=users", so the fake matches a reply by the path alone.
const std::string kTeamPath = std::string("/v1/organizations/") + kOrg + "/teams/7ed85b42-33a0-46f8-6771-db66c97090c7";
const std::string kServicesPath = std::string("/v1/resources/") + kOrg + "/services";
// The exchange of a refresh token arrives at the same fake server as the API calls, so this path
// both registers its reply and tells the two kinds of request apart in apiRequests.
constexpr const char* kTokenPath = "/realms/tolvern/protocol/openid-connect/token";

// Wall-clock time in whole seconds since the epoch, the unit of a token's "exp" claim; a steady
// clock would give numbers that cannot be compared with it.
int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An unsigned token with the given payload (nothing checks signatures).
std::string jwt(const json::Value& payload) { return test_support::MakeJWT(json::Write(payload)); }

// The credential decides the path through the server. start() runs it with the personal token, an
// opaque string that names no user; startAs(refreshCredential(...)) runs it with a refresh token,
// which the server exchanges for the access token that names Ann. refreshCredential registers that
// exchange, so it must run before the server's first call.
class OrlanUsersE2E : public OrlanTest {
 protected:
  OrlanUsersE2E() : OrlanTest(kToken) {}

  // A refresh token expiring at `refresh_expiry`, and an identity service
  // that exchanges it for an access token of Ann's for an hour.
  std::string refreshCredential(int64_t refresh_expiry) {
    // The slash in the user id has to be escaped in a request path: "u-ann/1" becomes the single
    // segment "u-ann%2F1", which SetTimezoneSendsTheTokensUser checks. The token is kept in a
    // member so that a test can compare the Authorization header with it.
    access_token = jwt(json::Value{{"exp", nowSeconds() + 3600},
                                   {"email", "ann@acme.io"},
                                   {"name", "Ann Smith"},
                                   {"https://tolvern.com/user/metadata", json::Value{{"userId", "u-ann/1"}}}});
    api.On("POST", kTokenPath,
           Reply{200, json::Write(json::Value{{"access_token", access_token}, {"expires_in", 3600}})});
    // The refresh token holds an expiry and nothing about the user, so a name, e-mail or id seen
    // later must have come from the access token.
    return jwt(json::Value{{"exp", refresh_expiry}});
  }

  // The requests to the API host, without the identity exchange.
  std::vector<RecordedRequest> apiRequests() {
    std::vector<RecordedRequest> out;
    for (auto& r : api.Requests()) {
      if (r.path != kTokenPath) out.push_back(r);
    }
    return out;
  }

  std::string access_token;
};

TEST_F(OrlanUsersE2E, Definitions) {
  auto server = start();
  auto tools = ListTools(*server);
  CheckDefinitions(
      tools,
      {
          {"user_whoami", R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,
         "readOnlyHint":true,"title":"User - Who Am I"},
         "description":"Confirm that the access token is valid, returning the user information if available.",
         "inputSchema":{"properties":{},"type":"object"},"name":"user_whoami"})j"},
          {"users_list", R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,
         "readOnlyHint":true,"title":"Users - List"},"description":"List users in an organization",
         "inputSchema":{"properties":{"search":{"description":"optional glob pattern to filter users (filters on name, ID, email)",
         "type":"string"}},"type":"object"},"name":"users_list"})j"},
          {"user_set_timezone", R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,
         "readOnlyHint":false,"title":"User - Set Timezone"},"description":"Set the user's timezone",
         "inputSchema":{"properties":{"timezone":{"description":"the timezone to set for the user","type":"string"}},
         "required":["timezone"],"type":"object"},"name":"user_set_timezone"})j"},
      });
  // The two tools whose readOnlyHint is true stay listed when the toolsets are limited to reading;
  // the one marked false is missing from the list.
  auto read_only = start({"--toolsets", "all=r"});
  auto read_tools = ListTools(*read_only);
  EXPECT_NE(FindTool(read_tools, "user_whoami"), nullptr);
  EXPECT_NE(FindTool(read_tools, "users_list"), nullptr);
  EXPECT_EQ(FindTool(read_tools, "user_set_timezone"), nullptr);
}

TEST_F(OrlanUsersE2E, WhoAmIWithAPersonalTokenChecksTheCredential) {
  auto server = start();
  // A personal token says nothing about its user, so the tool checks it by listing services: a 200
  // gives a fixed answer that holds none of the listing, a refusal becomes an error. An empty 401
  // body is printed as null, and the 403 record gains "details":null when it is written again.
  auto requests = CheckAnswers(
      *server, api, "user_whoami", json::Value::EmptyObject(), "GET", kServicesPath,
      {
          {"accepted", Reply{200, R"({"service":[{"id":"c1"}]})"},
           R"({"valid_user":true,"expires":"unknown - but currently valid - check Tolvern Orlan for more details"})",
           false},
          {"refused", Reply{401, ""},
           "failed to retrieve organizations: [GET /v1/resources/{orgId}/services][401] "
           "serviceEndpointListServicesUnauthorized null",
           true},
          {"forbidden", Reply{403, R"({"code":7,"message":"no access"})"},
           "failed to retrieve organizations: [GET /v1/resources/{orgId}/services][403] ServiceEndpoint_ListServices "
           R"(default {"code":7,"details":null,"message":"no access"})",
           true},
      });
  for (const auto& r : requests) EXPECT_EQ(r.Header("Authorization").value_or(""), std::string("Bearer ") + kToken);
  EXPECT_TRUE(StderrHas(*server, "ORLAN: TOOL 'user_whoami' Invoked"));
}

TEST_F(OrlanUsersE2E, WhoAmIWithARefreshTokenReadsTheUserFromIt) {
  // Past the refresh token's expiry (the access token still cached) no time
  // is left and expires_in is left out: tested with the token source's clock
  // set by hand (WhoAmITest in the platform tools' tests), not waited for here.
  const int64_t refresh_expiry = nowSeconds() + 3600;
  auto server = startAs(refreshCredential(refresh_expiry));
  auto answer = CallToolAnswer(*server, "user_whoami", json::Value::EmptyObject());
  ASSERT_FALSE(answer.is_error) << answer.text();
  auto got = json::Parse(answer.text());
  ASSERT_TRUE(got.ok()) << answer.text();
  // Members in record order; expires_in counts down to the refresh expiry.
  const json::Value* expires_in = got->find("expires_in");
  ASSERT_TRUE(expires_in && expires_in->is_number()) << answer.text();
  int64_t left = static_cast<int64_t>(expires_in->as_double());
  EXPECT_GT(left, 0);
  // refresh_expiry was taken before the server started, so the time left cannot exceed 3600: an
  // answer made two seconds later reports 3598.
  EXPECT_LE(left, 3600);
  // The seconds left cannot be foretold, so the value just read is put back into the expected
  // text; the rest, the order of members included, is compared exactly. The expiry is that of the
  // refresh token.
  EXPECT_EQ(answer.text(), R"({"email":"ann@acme.io","name":"Ann Smith","expiry":)" + std::to_string(refresh_expiry) +
                               R"(,"expires_in":)" + std::to_string(left) + "}");
  // The user comes from the token: only the identity exchange was made.
  EXPECT_TRUE(apiRequests().empty());
  ASSERT_EQ(api.Requests().size(), 1u);
  EXPECT_EQ(api.Requests()[0].method, "POST");
}

TEST_F(OrlanUsersE2E, WhoAmIWhenTheRefreshFails) {
  // The body's "invalid_grant" does not reach the answer, which quotes just the status; and with
  // no access token the server sends nothing to the API.
  api.On("POST", kTokenPath, Reply{400, R"({"error":"invalid_grant"})"});
  auto server = startAs(jwt(json::Value{{"exp", nowSeconds() + 3600}}));
  auto answer = CallToolAnswer(*server, "user_whoami", json::Value::EmptyObject());
  EXPECT_TRUE(answer.is_error);
  EXPECT_EQ(answer.text(), "failed to retrieve user info: bad response: 400 Bad Request");
  EXPECT_TRUE(apiRequests().empty());
}

TEST_F(OrlanUsersE2E, SetTimezoneSendsTheTokensUser) {
  auto server = startAs(refreshCredential(nowSeconds() + 3600));
  const std::string path = "/v1/userpreferences/u-ann%2F1";
  // Success is an empty text whatever the body holds, even none at all; a failure quotes the route
  // template with {id}, not the real user.
  const AnswerCase cases[] = {
      {"accepted", Reply{200, R"({"properties":[]})"}, "", false},
      {"an empty body", Reply{200, ""}, "", false},
      {"refused", Reply{500, R"({"error":"boom"})"},
       "failed to update user timezone: [PUT /v1/userpreferences/{id}][500] "
       R"(userPreferencesServiceUpdateUserPreferencesInternalServerError {"error":"boom"})",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.ClearRequests();
    // Registering the same route again replaces the reply of the round before. A token exchange
    // recorded in this round is dropped by apiRequests, so the count below covers the API calls
    // alone.
    api.On("PUT", path, c.reply);
    auto answer = CallToolAnswer(*server, "user_set_timezone", json::Value{{"timezone", "Europe/Berlin"}});
    EXPECT_EQ(answer.is_error, c.is_error);
    EXPECT_EQ(answer.texts, std::vector<std::string>{c.want});
    auto reqs = apiRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "PUT");
    EXPECT_EQ(reqs[0].target, path);
    EXPECT_EQ(reqs[0].Header("Authorization").value_or(""), "Bearer " + access_token);
    EXPECT_EQ(reqs[0].Header("Content-Type").value_or(""), "application/json");
    // The preference has a slot for each type of value; "string" holds the time zone and the
    // others are sent as null. The body ends in a line feed.
    EXPECT_EQ(reqs[0].body,
              R"({"properties":[{"bool":null,"credential":null,"data":null,"double":null,"float":null,"int32":null,)"
              R"("int64":null,"name":"timezone","string":"Europe/Berlin","stringList":null,"uint32":null,)"
              R"("uint64":null}]})"
              "\n");
  }
  EXPECT_TRUE(StderrHas(*server, "ORLAN: TOOL 'user_set_timezone' Invoked with timezone : Europe/Berlin"));
}

TEST_F(OrlanUsersE2E, SetTimezoneWithAPersonalTokenAndBadArguments) {
  api.SetFallback([](const RecordedRequest&) { return Reply{200, "{}"}; });
  auto server = start();
  // A personal token carries no user: the id segment stays empty.
  auto answer = CallToolAnswer(*server, "user_set_timezone", json::Value{{"timezone", "UTC"}});
  EXPECT_FALSE(answer.is_error) << answer.text();
  ASSERT_EQ(api.Requests().size(), 1u);
  EXPECT_EQ(api.Requests()[0].target, "/v1/userpreferences/");

  api.ClearRequests();
  const struct {
    const char* args;
    const char* want;
  } cases[] = {
      {"{}", "missing required parameter: timezone"},
      {R"({"timezone":""})", "missing required parameter: timezone"},
      {R"({"timezone":1})", "parameter timezone is not of type string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto failed = CallToolAnswer(*server, "user_set_timezone", json::Parse(c.args).value());
    EXPECT_TRUE(failed.is_error);
    EXPECT_EQ(failed.text(), c.want);
  }
  EXPECT_TRUE(api.Requests().empty());
  // The line is written before the argument is looked at.
  EXPECT_TRUE(StderrHas(*server, "ORLAN: TOOL 'user_set_timezone' Invoked with timezone : \""))
      << server->Stderr();
}

const char* kTeam = R"({"team":{"id":"7ed85b42-33a0-46f8-6771-db66c97090c7","name":"Everyone","users":[
  {"id":"u-Ann-1","displayname":"Ann Smith","associatedEmails":["ann@acme.io"],
   "logins":[{"email":"ANN.S@Acme.io","password":"p4ss","salt":"s4lt","type":"LOGIN_TYPE_PASSWORD","isVerified":true}]},
  {"id":"u2","displayname":"Bob","associatedEmails":["bob@acme.io"],"logins":[{"email":"hannah@old.io","salt":"x"}]},
  {"id":"JOANNA-3","displayname":"Jo"},
  null,
  {"id":"xannx","displayname":"Carl","status":"USER_STATUS_ACTIVE"},
  {"id":"u5","displayname":"Dee","logins":[null,{"email":"d@x.io","password":"secret"}]}]}})";

std::vector<std::string> idsOf(const std::string& text) {
  std::vector<std::string> ids;
  auto list = json::Parse(text);
  // A text that is no list comes back as a one-item list holding it, so the comparison fails and
  // prints the answer.
  if (!list.ok() || !list->is_array()) return {"not a list: " + text};
  for (const auto& u : list->as_array()) ids.push_back(u.find("id") ? u.find("id")->as_string() : "?");
  return ids;
}

TEST_F(OrlanUsersE2E, UsersListSearch) {
  api.On("GET", kTeamPath, Reply{200, kTeam});
  auto server = start();
  // The search is lowered and set between two stars: "ACME" becomes "*acme*" and hits two users'
  // e-mails, while "u-ann" misses the id u-Ann-1 because of its capital. "?" stands for one
  // character and braces list alternatives.
  const struct {
    json::Value args;
    std::vector<std::string> ids;
  } cases[] = {
      {json::Value::EmptyObject(), {"u-Ann-1", "u2", "JOANNA-3", "xannx", "u5"}},
      {json::Value{{"search", ""}}, {"u-Ann-1", "u2", "JOANNA-3", "xannx", "u5"}},
      // Display name and e-mails lowered; the id as stored.
      {json::Value{{"search", "Ann"}}, {"u-Ann-1", "u2", "xannx"}},
      {json::Value{{"search", "ACME"}}, {"u-Ann-1", "u2"}},
      {json::Value{{"search", "u-ann"}}, {}},
      {json::Value{{"search", "ann smith"}}, {"u-Ann-1"}},
      {json::Value{{"search", "d@?.io"}}, {"u5"}},
      {json::Value{{"search", "{bob,dee}"}}, {"u2", "u5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::Write(c.args));
    api.ClearRequests();
    auto answer = CallToolAnswer(*server, "users_list", c.args);
    EXPECT_FALSE(answer.is_error) << answer.text();
    // No match answers null, not an empty list; idsOf would report that as no list.
    if (c.ids.empty()) {
      EXPECT_EQ(answer.text(), "null");
    } else {
      EXPECT_EQ(idsOf(answer.text()), c.ids);
    }
    auto reqs = api.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    // The search text is not in the request: the server reads the whole team and filters it
    // itself.
    EXPECT_EQ(reqs[0].target, kTeamPath + "?includes=users");
    EXPECT_EQ(reqs[0].Header("Authorization").value_or(""), std::string("Bearer ") + kToken);
  }
}

TEST_F(OrlanUsersE2E, UsersListNeverShowsPasswordsOrSalts) {
  api.On("GET", kTeamPath, Reply{200, kTeam});
  auto server = start();
  auto answer = CallToolAnswer(*server, "users_list", json::Value{{"search", "a"}});
  EXPECT_EQ(answer.text(),
            R"([{"associatedEmails":["ann@acme.io"],"displayname":"Ann Smith","id":"u-Ann-1","loginIds":null,)"
            R"("logins":[{"email":"ANN.S@Acme.io","isVerified":true,"type":"LOGIN_TYPE_PASSWORD"}]},)"
            R"({"associatedEmails":["bob@acme.io"],"displayname":"Bob","id":"u2","loginIds":null,)"
            R"("logins":[{"email":"hannah@old.io"}]},)"
            R"({"associatedEmails":null,"displayname":"Carl","id":"xannx","loginIds":null,"logins":null,)"
            R"("status":"USER_STATUS_ACTIVE"}])");
  auto all = CallToolAnswer(*server, "users_list", json::Value::EmptyObject());
  // The check minds case, so "password" would find a member of that name but does not hit the type
  // LOGIN_TYPE_PASSWORD, which stays in the answer.
  for (const char* secret : {"p4ss", "s4lt", "password", "salt", "secret"}) {
    EXPECT_EQ(all.text().find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(all.text().find(R"("logins":[null,{"email":"d@x.io"}])"), std::string::npos) << all.text();
}

TEST_F(OrlanUsersE2E, UsersListAnswersAndFailures) {
  auto server = start();
  const std::string op = "[GET /v1/organizations/{organizationId}/teams/{id}]";
  const struct {
    const char* name;
    Reply reply;
    json::Value args;
    std::string want;
    bool is_error;
  } cases[] = {
      {"a team without users", Reply{200, R"({"team":{"id":"t","users":[]}})"}, json::Value::EmptyObject(), "null",
       false},
      {"no team", Reply{200, "{}"}, json::Value::EmptyObject(), "null", false},
      {"only a null user", Reply{200, R"({"team":{"users":[null]}})"}, json::Value::EmptyObject(), "null", false},
      {"not found", Reply{404, ""}, json::Value::EmptyObject(),
       "failed to retrieve team users: " + op + "[404] teamsServiceGetTeamByIdNotFound \"\"", true},
      {"forbidden", Reply{403, R"({"code":7})"}, json::Value::EmptyObject(),
       "failed to retrieve team users: " + op + R"([403] TeamsService_GetTeamById default {"code":7,"details":null})",
       true},
      // The team is asked for before the pattern is compiled.
      {"a bad pattern, the API failing", Reply{500, R"({"e":1})"}, json::Value{{"search", "[a"}},
       "failed to retrieve team users: " + op + R"([500] teamsServiceGetTeamByIdInternalServerError {"e":1})", true},
      {"a bad pattern", Reply{200, kTeam}, json::Value{{"search", "[a"}},
       R"(invalid search pattern: invalid glob pattern "*[a*": )", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.ClearRequests();
    api.On("GET", kTeamPath, c.reply);
    auto answer = CallToolAnswer(*server, "users_list", c.args);
    EXPECT_EQ(answer.is_error, c.is_error);
    // The expected text ends where the glob parser's own message begins, whose wording is left
    // open; rfind at position 0 tests that the answer starts with it.
    if (std::string(c.name) == "a bad pattern") {
      EXPECT_EQ(answer.text().rfind(c.want, 0), 0u) << answer.text();
    } else {
      EXPECT_EQ(answer.text(), c.want);
    }
    EXPECT_EQ(api.Requests().size(), 1u);
  }

  // Here the argument fails before the team is read, unlike a bad pattern: a search of the wrong
  // type costs no request, and the number is reported as a float64.
  api.ClearRequests();
  auto wrong = CallToolAnswer(*server, "users_list", json::Value{{"search", 5}});
  EXPECT_TRUE(wrong.is_error);
  EXPECT_EQ(wrong.text(), "parameter search (float64) is not of type string");
  EXPECT_TRUE(api.Requests().empty());
  EXPECT_TRUE(StderrHas(*server, "ORLAN: TOOL 'users_list' Invoked"));
}

}  // namespace
}  // namespace e2e::users
