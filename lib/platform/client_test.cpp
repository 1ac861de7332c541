// Tests of the live platform client against a fake API, and of the
// path-template filler.
#include "lib/platform/client.h"

#include <gtest/gtest.h>

#include "lib/logging/logging.h"
#include "lib/platform/settings.h"
#include "lib/support/text.h"
#include "lib/version/version.h"
#include "tests/support/servers.h"

namespace platform {
namespace {

using test_support::FakeHttpServer;
using test_support::Reply;
using test_support::RecordedRequest;

// The fake API listens on 127.0.0.1; the client's API URL points there.
Config configFor(const FakeHttpServer& api) {
  // The port comes from the running fake, so the server must exist before this is called. The
  // other fields keep the defaults of Config.
  Config c;
  c.DefaultOrganizationId = "org";
  c.APIURL.scheme = "http";
  c.APIURL.host = "127.0.0.1:" + std::to_string(api.port());
  // Port 1 is not the fake's port, so a request to the identity service would not turn up among
  // the requests the tests count.
  c.AuthURL.scheme = "http";
  c.AuthURL.host = "127.0.0.1:1";
  c.Timeout = std::chrono::seconds(5);
  return c;
}

// The platform part is fixed text here, so the expectation holds for a header that names
// linux-amd64.
TEST(UserAgent, Form) {
  EXPECT_EQ(version::GetUserAgentHeader(), std::string("tolvern-orlan-mcp-server/") + version::AppVersion + "/linux-amd64");
}

// One client with one token serves the whole table, and each case goes over a real local
// connection. This checks both sides of the exchange: what ExecuteResult holds and what the fake
// received.
TEST(LivePlatformClient, RequestsAndAnswers) {
  // The replies depend on the path alone, so GET and POST of "/v1/ok" get the same answer. A path
  // not listed, such as "/v1/nope", falls through to the 404.
  FakeHttpServer api([](const RecordedRequest& s) -> Reply {
    if (s.path == "/v1/ok") return {200, R"({"ok":true})"};
    if (s.path == "/v1/denied") return {403, R"({"message":"no"})"};
    if (s.path == "/v1/created") return {201, "{}"};
    return {404, "missing"};
  });
  auto client = NewLivePlatformClient(configFor(api));
  // The prefix makes the credential a personal token. Without it SetSourceAccessToken would try to
  // read the text as a JWT and fail.
  const std::string token = std::string(kPersonalTokenPrefix) + "secret-token";
  ASSERT_TRUE(client->SetSourceAccessToken(token).ok());

  struct Case {
    const char* method;
    const char* path;
    std::optional<json::Value> body;
    int status;
    std::string body_text;
    std::string error;
    std::string sent_body;
  } cases[] = {
      {"GET", "/v1/ok", std::nullopt, 200, R"({"ok":true})", "", ""},
      {"GET", "/v1/denied", std::nullopt, 403, R"({"message":"no"})", "access denied: 403 Forbidden", ""},
      {"GET", "/v1/nope", std::nullopt, 404, "missing", "bad response: 404 Not Found", ""},
      {"GET", "/v1/created", std::nullopt, 201, "{}", "bad response: 201 Created", ""},
      {"POST", "/v1/ok", std::nullopt, 200, R"({"ok":true})", "", "{}"},
      {"POST", "/v1/ok", json::Value(json::Object{{"b", "<&>"}, {"a", 1}, {"c", json::Object{{"z", 1}, {"y", 2}}}}),
       200, R"({"ok":true})", "", R"({"a":1,"b":"\u003c\u0026\u003e","c":{"y":2,"z":1}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // The fake keeps its requests from all cases, so the count before the call is the index of the
    // request this case adds. The third case, for example, reads index 2.
    size_t before = api.Requests().size();
    ExecuteResult r =
        std::string(c.method) == "GET" ? client->ExecuteGet(c.path, {}) : client->ExecutePost(c.path, c.body, {});
    ASSERT_TRUE(r.response.has_value());
    EXPECT_EQ(r.response->status, c.status);
    EXPECT_EQ(r.body, c.body_text);
    EXPECT_EQ(r.response->body, "") << "the body is kept once, in body";
    EXPECT_EQ(r.error.Text(), c.error);
    // Callers can tell a refusal from other failures by the error's type, so no status but 403 may
    // give an AccessDeniedError.
    EXPECT_EQ(r.error.As<AccessDeniedError>() != nullptr, c.status == 403);
    auto seen = api.Requests().at(before);
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.path, c.path);
    EXPECT_EQ(seen.Header("User-Agent").value_or(""), version::GetUserAgentHeader());
    EXPECT_EQ(seen.Header("Authorization").value_or(""), "Bearer " + token);
    // HTTP libraries such as libcurl add headers like these on their own. The requests must go out
    // without them, also a POST that carries JSON.
    EXPECT_FALSE(seen.Header("Accept").has_value());
    EXPECT_FALSE(seen.Header("Content-Type").has_value());
    EXPECT_FALSE(seen.Header("Expect").has_value());
    EXPECT_EQ(seen.body, c.sent_body);
  }
}

// When the connection ends before the promised body is complete, the status is still reported, but
// the part that did arrive is dropped: body is empty and the error says why. GET and POST must
// behave alike.
TEST(LivePlatformClient, BodyReadFailureKeepsTheResponse) {
  FakeHttpServer api(
      [](const RecordedRequest&) { return Reply{.status = 200, .body = R"({"items":[1,2,3]})", .cut_body = true}; });
  auto client = NewLivePlatformClient(configFor(api));
  ASSERT_TRUE(client->SetSourceAccessToken(std::string(kPersonalTokenPrefix) + "x").ok());
  for (bool post : {false, true}) {
    SCOPED_TRACE(post ? "POST" : "GET");
    ExecuteResult r = post ? client->ExecutePost("/v1/x", std::nullopt, {}) : client->ExecuteGet("/v1/x", {});
    ASSERT_TRUE(r.response.has_value()) << r.error.Text();
    EXPECT_EQ(r.response->status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.error.Text(), "unexpected EOF");
  }
}

// The authorization debug line shows at most the token's first eight
// characters, and nothing of a token that short.
TEST(LivePlatformClient, AuthorizationDebugLine) {
  FakeHttpServer api([](const RecordedRequest&) { return Reply{200, "{}"}; });
  auto sink = std::make_shared<logging::MemorySink>();
  // Sink and level are shared by the whole program, so the old ones are kept here and put back
  // after the loop, or later tests would log into this sink.
  auto oldSink = logging::GetSink();
  auto oldLevel = logging::GetLevel();
  logging::SetSink(sink);
  logging::SetLevel(logging::Level::Debug);
  const std::string prefix = kPersonalTokenPrefix;
  // The prefix has 7 characters. With "x" the token has 8, which is short enough that nothing is
  // shown. "tlo_patsecret-rest" is longer, so its first 8 characters, "tlo_pats", appear.
  struct Case {
    std::string token;
    std::string shown;
  } cases[] = {
      {prefix + "x", ""},
      {prefix + "secret-rest", (prefix + "secret-rest").substr(0, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    auto client = NewLivePlatformClient(configFor(api));
    ASSERT_TRUE(client->SetSourceAccessToken(c.token).ok());
    // Dropping what was logged while the token was set leaves only the lines of the request
    // itself.
    sink->Clear();
    EXPECT_TRUE(client->ExecuteGet("/v1/x", {}).error.ok());
    std::string lines;
    for (const auto& l : sink->Lines()) lines += l;
    // The closing quote and the line end directly after the shown part prove that nothing more of
    // the token follows it.
    EXPECT_NE(lines.find("msg=\"Adding Authorization header: " + c.shown + "\"\n"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("secret-rest"), std::string::npos) << lines;
  }
  logging::SetSink(oldSink);
  logging::SetLevel(oldLevel);
}

TEST(LivePlatformClient, RefusedConnection) {
  const test_support::ClosedPort closed;
  const std::string host = "127.0.0.1:" + std::to_string(closed.port());
  Config c;
  c.APIURL.scheme = "http";
  c.APIURL.host = host;
  auto client = NewLivePlatformClient(c);
  ASSERT_TRUE(client->SetSourceAccessToken(std::string(kPersonalTokenPrefix) + "x").ok());
  auto r = client->ExecuteGet("/v1/x", {});
  // No answer arrived, so response stays empty. That is how a caller tells a failed connection
  // from an answer with a bad status.
  EXPECT_FALSE(r.response.has_value());
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.error.Text(), "Get \"http://" + host + "/v1/x\": dial tcp " + host + ": connect: connection refused");
}

TEST(LivePlatformClient, CancelledCallSendsNothing) {
  FakeHttpServer api([](const RecordedRequest&) { return Reply{200, "{}"}; });
  auto client = NewLivePlatformClient(configFor(api));
  ASSERT_TRUE(client->SetSourceAccessToken(std::string(kPersonalTokenPrefix) + "x").ok());
  // The token fires before the calls start, so both must fail without reaching the fake. The error
  // spells the method "Get" or "Post", although the request itself carries it in capitals.
  auto cancel = support::CancelToken::New();
  cancel.Cancel();
  const std::string url = "http://127.0.0.1:" + std::to_string(api.port()) + "/v1/x";
  EXPECT_EQ(client->ExecuteGet("/v1/x", cancel).error.Text(), "Get \"" + url + "\": context canceled");
  EXPECT_EQ(client->ExecutePost("/v1/x", std::nullopt, cancel).error.Text(), "Post \"" + url + "\": context canceled");
  EXPECT_TRUE(api.Requests().empty());
}

TEST(LivePlatformClient, WithoutTokenSource) {
  FakeHttpServer api([](const RecordedRequest&) { return Reply{200, "{}"}; });
  auto client = NewLivePlatformClient(configFor(api));
  // The two calls report the missing source in different words. ExecuteGet passes on the text of
  // GetAccessToken and stops before it sends anything, so the fake sees no request.
  EXPECT_EQ(client->GetAccessToken({}).error().Text(), "source access token not set");
  EXPECT_EQ(client->GetUser({}).error().Text(), "AccessTokenRetriever not set");
  auto r = client->ExecuteGet("/v1/x", {});
  EXPECT_EQ(r.error.Text(), "source access token not set");
  EXPECT_FALSE(r.response.has_value());
  EXPECT_TRUE(api.Requests().empty());
  // An unreadable credential leaves the client without a source.
  EXPECT_EQ(client->SetSourceAccessToken("a.b").Text(), "failed to decode JWT: invalid token format");
  EXPECT_EQ(client->GetAccessToken({}).error().Text(), "source access token not set");
  EXPECT_FALSE(client->Debug());
  client->SetDebug(true);
  EXPECT_TRUE(client->Debug());
  EXPECT_EQ(client->Config().DefaultOrganizationId, "org");
}

TEST(LivePlatformClientDeathTest, MustGetAccessTokenWithoutSourceStops) {
  auto client = NewLivePlatformClient(Config{});
  // EXPECT_EXIT runs the call in a child process, so the test program survives the stop. It checks
  // the exit code 2 and looks for the message in the child's standard error.
  EXPECT_EXIT(client->MustGetAccessToken(), testing::ExitedWithCode(2), "source access token not set");
}

TEST(ReplaceVariables, Table) {
  const std::string uuid = "123e4567-e89b-12d3-a456-426614174000";
  // The brace case shows the single pass: "/{a}/{b}" with a = "{b}" and b = "y" gives "/{b}/y",
  // because inserted text is not searched again. The escaped "..%2Fadmin%3Fx=1%23f" is accepted,
  // as only a value of exactly "." or ".." is refused. The last row guards against a string
  // literal being taken as a bool, which older std::variant rules allowed and which would give
  // "/true".
  struct Case {
    const char* name;
    std::string tmpl;
    std::map<std::string, PathValue> values;
    std::string want;  // or the error
    bool fails;
  } cases[] = {
      {"uuid unchanged", "/v1/orgs/{orgId}/x", {{"orgId", uuid}}, "/v1/orgs/" + uuid + "/x", false},
      {"several and repeated", "/{a}/{b}/{a}", {{"a", std::string("x")}, {"b", int64_t(-42)}}, "/x/-42/x", false},
      {"boolean", "/f/{on}", {{"on", true}}, "/f/true", false},
      {"values go in unchanged", "/v1/{id}/runs", {{"id", std::string("a%2Fb c/d?x")}}, "/v1/a%2Fb c/d?x/runs", false},
      {"escaped by the caller", "/v1/{id}/runs", {{"id", support::PathEscape("../admin?x=1#f")}},
       "/v1/..%2Fadmin%3Fx=1%23f/runs", false},
      {"value with braces is not filled again", "/{a}/{b}", {{"a", std::string("{b}")}, {"b", std::string("y")}},
       "/{b}/y", false},
      {"unknown placeholder kept", "/{a}/{zz}", {{"a", std::string("x")}}, "/x/{zz}", false},
      {"unclosed brace kept", "/{a}/{b", {{"a", std::string("x")}, {"b", std::string("y")}}, "/x/{b", false},
      {"dot refused", "/v1/{id}", {{"id", std::string(".")}},
       "path parameter id must not be \".\": it would change the request path", true},
      {"dot-dot refused", "/v1/{id}", {{"id", std::string("..")}},
       "path parameter id must not be \"..\": it would change the request path", true},
      {"text from a literal", "/{s}", {{"s", "lit"}}, "/lit", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ReplaceVariables(c.tmpl, c.values);
    if (c.fails) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), c.want);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(*r, c.want);
    }
  }
}

}  // namespace
}  // namespace platform
