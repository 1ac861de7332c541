// End-to-end tests of the HTTP layer through the built server, in both
// modes: replies cut off inside their header block or their body, replies
// that break the protocol, and redirects that would take a credential to
// another host (the token exchange, the JORV session request, the API
// requests). Raw servers on 127.0.0.1 send the bytes a real HTTP library
// never would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "lib/support/base64.h"
#include "tests/e2e/harness.h"

namespace e2e::http_replies {
namespace {

constexpr const char* kComponent = "3f9c2a1e-8b7d-4c6e-9a5f-1d2e3c4b5a69";
constexpr const char* kAutomation = "5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d";
constexpr const char* kEnvironment = "7c6b5a49-3827-4165-a4b3-c2d1e0f9a8b7";
constexpr const char* kFlag = "9e8d7c6b-5a49-4382-a716-5b4c3d2e1f0a";
constexpr const char* kTokenPath = "/realms/tolvern/protocol/openid-connect/token";
constexpr const char* kSessionsPath = "/rest/v1.0/sessions";
constexpr const char* kJorvCredential = "jorv-secret&1";
constexpr const char* kJorvEscaped = "jorv-secret%261";

const std::string kChunked = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                             "Connection: close\r\n\r\n";

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An unsigned token with the given payload (nothing checks signatures).
std::string jwt(const json::Value& payload) {
  auto part = [](const std::string& s) { return support::Base64Encode(s, support::Base64Encoding::RawURL); };
  return part(R"({"alg":"RS256","typ":"JWT"})") + "." + part(json::Write(payload)) + ".c2ln";
}

// A raw reply of `status_line` with a JSON body, the connection closed after it.
std::string whole(const std::string& body, const std::string& status_line = "HTTP/1.1 200 OK") {
  return RawJSONReply(status_line, body);
}

// The path of a raw request ("/v1/x?y").
std::string target(const std::string& raw) {
  std::string line = RequestLine(raw);
  size_t sp = line.find(' ');
  return line.substr(sp + 1, line.rfind(' ') - sp - 1);
}

// One Orlan tool call that sends one API request: the request's method and
// path, and the tool's words before the error.
struct OrlanCall {
  const char* tool;
  json::Value args;
  const char* method;  // Go's op: "Get", "Post", ...
  std::string path;
  std::string message;  // "failed to list components: "
};

std::vector<OrlanCall> OrlanCalls() {
  return {
      {"components_list", json::Value{{"organizationId", kOrg}}, "Get",
       std::string("/v1/resources/") + kOrg + "/services", "failure communicating with Orlan: "},
      {"components_delete", json::Value{{"organizationId", kOrg}, {"componentId", kComponent}}, "Delete",
       std::string("/v1/organizations/") + kOrg + "/services/" + kComponent, "failure communicating with Orlan: "},
      {"workflow_trigger",
       json::Value{{"organizationId", kOrg}, {"componentId", kComponent}, {"automationId", kAutomation}}, "Post",
       std::string("/v1/organizations/") + kOrg + "/components/" + kComponent + "/automations/" + kAutomation +
           "/trigger",
       "failed to trigger workflow: "},
      {"flags_configuration_state_update",
       json::Value{{"organizationId", kOrg}, {"environmentId", kEnvironment}, {"flagId", kFlag}}, "Post",
       std::string("/v2/applications/") + kOrg + "/flags/" + kFlag + "/configuration/environments/" + kEnvironment +
           "/configstate",
       "error updating flag configuration: "},
  };
}

// Cut-off replies: a reply whose header block never ended is no reply, and
// a body short of its Content-Length or its last chunk is no body. Either
// fails the call ("unexpected EOF"); nothing is taken for a success.
struct CutCase {
  const char* name;
  std::string reply;
  bool in_headers;  // the request's error names it (`Get "url": unexpected EOF`)
};

std::vector<CutCase> CutReplies() {
  return {
      {"after the status line", "HTTP/1.1 200 OK\r\n", true},
      {"after a header line", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", true},
      {"inside a header line", "HTTP/1.1 200 OK\r\nContent-Type: appli", true},
      {"before the blank line", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n", true},
      {"an HTTP/1.0 status line only", "HTTP/1.0 200 OK\r\n", true},
      {"before its Content-Length", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 20\r\n"
                                    "Connection: close\r\n\r\n{\"a\":",
       false},
      {"before its last chunk", kChunked + "5\r\n{\"a\":\r\n", false},
  };
}

TEST(HttpRepliesOrlan, CutRepliesFailEveryCall) {
  std::atomic<size_t> at{0};
  const std::vector<CutCase> cuts = CutReplies();
  RawHttpServer raw([&](const std::string&) { return cuts[at.load()].reply; });
  auto server = StartChecked(OrlanArgs(raw.localhost_url(), kOrg), {{"TOLVERN_PERSONAL_ACCESS_TOKEN", "tlo_pat_cut"}});
  const std::string api = "http://api.localhost:" + std::to_string(raw.port());
  for (const OrlanCall& call : OrlanCalls()) {
    for (size_t i = 0; i < cuts.size(); ++i) {
      SCOPED_TRACE(std::string(call.tool) + ", cut " + cuts[i].name);
      at = i;
      size_t before = raw.requests().size();
      auto answer = CallToolAnswer(*server, call.tool, call.args);
      EXPECT_TRUE(answer.is_error);
      std::string cause = cuts[i].in_headers ? std::string(call.method) + " \"" + api + call.path + "\": unexpected EOF"
                                             : "unexpected EOF";
      EXPECT_EQ(answer.text(), call.message + cause);
      ASSERT_EQ(raw.requests().size(), before + 1);
      EXPECT_EQ(target(raw.requests().back()), call.path);
    }
  }
}

// The JORV mode: the session request and the API request.
class HttpRepliesJorv : public ::testing::Test {
 protected:
  std::unique_ptr<ServerProcess> start(const std::string& url) {
    return StartChecked({"stdio", "--mode", "jorv", "--url", url, "--logfile", "stderr"},
                        {{"TOLVERN_JORV_PERSONAL_ACCESS_TOKEN", kJorvCredential},
                         {"TOLVERN_ORLAN_MCP_LOG_LEVEL", "debug"}});
  }
  static bool isSession(const std::string& raw) {
    return RequestLine(raw).rfind(std::string("POST ") + kSessionsPath + "?", 0) == 0;
  }
  // The whole log, once the server has ended.
  static std::string finalLog(ServerProcess& s) {
    return s.Finish();
  }
};

TEST_F(HttpRepliesJorv, CutRepliesFailTheCall) {
  std::atomic<size_t> at{0};
  std::atomic<bool> cutSession{true};
  const std::vector<CutCase> cuts = CutReplies();
  RawHttpServer raw([&](const std::string& request) {
    if (isSession(request) && !cutSession) return std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nsess");
    return cuts[at.load()].reply;
  });
  auto server = start(raw.url());
  for (bool session : {true, false}) {
    cutSession = session;
    for (size_t i = 0; i < cuts.size(); ++i) {
      SCOPED_TRACE(std::string(session ? "session" : "API") + " reply cut " + cuts[i].name);
      at = i;
      size_t before = raw.requests().size();
      auto answer = CallToolAnswer(*server, "jorv_projects_list", json::Value::EmptyObject());
      EXPECT_TRUE(answer.is_error);
      std::string want;
      if (session) {
        want = "failed to retrieve session for " + raw.url() + ": " +
               (cuts[i].in_headers ? "Post \"" + raw.url() + kSessionsPath + "\": unexpected EOF" : "unexpected EOF");
      } else {
        want = cuts[i].in_headers ? "Get \"" + raw.url() + "/rest/v1.0/projects\": unexpected EOF" : "unexpected EOF";
      }
      EXPECT_EQ(answer.text(), want);
      EXPECT_EQ(raw.requests().size(), before + (session ? 1u : 2u));
    }
  }
}

// Replies that break the protocol fail with Go's words for the fault, not
// with one that did not happen ("Out of memory", "connection reset by peer",
// "unsupported protocol scheme").
struct MalformedCase {
  const char* name;
  std::string reply;
  std::string cause;  // after `Get "url": ` unless body_read
  bool body_read;
};

std::vector<MalformedCase> MalformedReplies() {
  std::string manyHeaders = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 1000; ++i) manyHeaders += "X-H" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  manyHeaders += "Content-Length: 2\r\n\r\n{}";
  return {
      {"a header line of 1 MB",
       "HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\nContent-Length: 2\r\n\r\n{}",
       "net/http: server response header line exceeded 102400 bytes; aborted", false},
      {"1 MB of headers", manyHeaders, "net/http: server response headers exceeded 307200 bytes; aborted", false},
      {"a chunk length that is no number", kChunked + "zz\r\n{}\r\n0\r\n\r\n", "invalid byte in chunk length", true},
      {"no status line", "SURPRISE\r\n\r\n{}", "malformed HTTP response", false},
      {"a status code that is no number", "HTTP/1.1 2x0 OK\r\nContent-Length: 2\r\n\r\n{}", "malformed HTTP response",
       false},
      {"two Content-Lengths that differ",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nContent-Length: 12\r\n\r\n"
       "{}{\"a\":true}",
       "http: message cannot contain multiple Content-Length headers; got [\"2\" \"12\"]", false},
      {"two lengths in one Content-Length",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2, 12\r\n\r\n{}{\"a\":true}",
       "bad Content-Length \"2, 12\"", false},
      {"a Content-Length with a letter after its digits",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 12a\r\nConnection: close\r\n\r\n{}",
       "bad Content-Length \"12a\"", false},
  };
}

TEST(HttpRepliesOrlan, MalformedRepliesNameTheirFault) {
  std::atomic<size_t> at{0};
  const std::vector<MalformedCase> cases = MalformedReplies();
  RawHttpServer raw([&](const std::string&) { return cases[at.load()].reply; });
  auto server = StartChecked(OrlanArgs(raw.localhost_url(), kOrg), {{"TOLVERN_PERSONAL_ACCESS_TOKEN", "tlo_pat_bad"}});
  const OrlanCall call = OrlanCalls().front();
  const std::string url = "http://api.localhost:" + std::to_string(raw.port()) + call.path;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    at = i;
    auto answer = CallToolAnswer(*server, call.tool, call.args);
    EXPECT_TRUE(answer.is_error);
    EXPECT_EQ(answer.text(), call.message + (cases[i].body_read ? "" : "Get \"" + url + "\": ") + cases[i].cause);
  }
}

TEST_F(HttpRepliesJorv, MalformedRepliesNameTheirFault) {
  std::atomic<size_t> at{0};
  const std::vector<MalformedCase> cases = MalformedReplies();
  RawHttpServer raw([&](const std::string& request) {
    if (isSession(request)) return std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nsess");
    return cases[at.load()].reply;
  });
  auto server = start(raw.url());
  const std::string url = raw.url() + "/rest/v1.0/projects";
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    at = i;
    auto answer = CallToolAnswer(*server, "jorv_projects_list", json::Value::EmptyObject());
    EXPECT_TRUE(answer.is_error);
    EXPECT_EQ(answer.text(), (cases[i].body_read ? "" : "Get \"" + url + "\": ") + cases[i].cause);
  }
}

// Redirects ---------------------------------------------------------------------

// "ELSEWHERE" in a Location stands for the other server's base URL,
// "ELSEWHERE_LOCAL" for its localhost form.
std::string expandElsewhere(std::string text, const FakeHttpServer& other) {
  for (size_t at = text.find("ELSEWHERE_LOCAL"); at != std::string::npos; at = text.find("ELSEWHERE_LOCAL")) {
    text.replace(at, 15, other.localhost_url());
  }
  for (size_t at = text.find("ELSEWHERE"); at != std::string::npos; at = text.find("ELSEWHERE")) {
    text.replace(at, 9, other.url());
  }
  return text;
}

// The identity service (id.localhost) redirects the token exchange: the
// refresh token in its form goes nowhere but to the host it was meant for.
TEST(HttpRepliesOrlan, TokenExchangeIsNotRedirectedToAnotherHost) {
  const std::string access = jwt(json::Value{{"exp", nowSeconds() + 3600},
                                             {"email", "ann@acme.io"},
                                             {"name", "Ann"},
                                             {"https://tolvern.com/user/metadata", json::Value{{"userId", "u-1"}}}});
  const std::string refresh = jwt(json::Value{{"exp", nowSeconds() + 3600}, {"sub", "refresh-secret"}});
  const std::string tokenReply = json::Write(json::Value{{"access_token", access}, {"expires_in", 3600}});
  FakeHttpServer other;
  other.SetFallback([&](const RecordedRequest&) { return Reply{200, tokenReply}; });
  const struct {
    const char* name;
    std::string code;
    std::string location;
    std::string want;  // the tool's answer; empty: answered from the token
  } cases[] = {
      {"307 to another port", "307", "ELSEWHERE/token",
       "Post \"ELSEWHERE/token\": redirect to another host not followed (the request's body may hold a credential)"},
      {"308 to another host name", "308", "ELSEWHERE_LOCAL/token",
       "Post \"ELSEWHERE_LOCAL/token\": redirect to another host not followed (the request's body may hold a "
       "credential)"},
      {"302 to another host", "302", "ELSEWHERE/token",
       "Post \"ELSEWHERE/token\": redirect to another host not followed (the request's body may hold a credential)"},
      {"307 with the form copied into the query", "307", "ELSEWHERE/token?refresh_token=REFRESH",
       "Post \"ELSEWHERE/token\": redirect to another host not followed (the request's body may hold a credential)"},
      {"307 on the identity service's own host", "307", "/realms/tolvern/protocol/openid-connect/token2", ""},
  };
  std::atomic<size_t> at{0};
  RawHttpServer raw([&](const std::string& request) {
    if (target(request) == "/realms/tolvern/protocol/openid-connect/token2") return whole(tokenReply);
    if (target(request) != kTokenPath) return whole(R"({"error":"unexpected"})", "HTTP/1.1 500 Internal Server Error");
    std::string location = expandElsewhere(cases[at.load()].location, other);
    size_t r = location.find("REFRESH");
    if (r != std::string::npos) location.replace(r, 7, refresh);
    return "HTTP/1.1 " + cases[at.load()].code + " Moved\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    at = i;
    other.ClearRequests();
    // A fresh server each time: the access token is cached once had.
    auto server = StartChecked(OrlanArgs(raw.localhost_url(), kOrg), {{"TOLVERN_PERSONAL_ACCESS_TOKEN", refresh}});
    auto answer = CallToolAnswer(*server, "user_whoami", json::Value::EmptyObject());
    if (cases[i].want.empty()) {
      EXPECT_FALSE(answer.is_error) << answer.text();
      EXPECT_NE(answer.text().find("ann@acme.io"), std::string::npos) << answer.text();
    } else {
      EXPECT_TRUE(answer.is_error);
      EXPECT_EQ(answer.text(), "failed to retrieve user info: " + expandElsewhere(cases[i].want, other));
    }
    EXPECT_TRUE(other.Requests().empty()) << other.Requests().front().target;
    std::string log = server->Finish();
    EXPECT_EQ(log.find(refresh), std::string::npos);
    EXPECT_EQ(answer.text().find(refresh), std::string::npos);
  }
}

// API requests carry the token in the Authorization header, which another
// host name never gets (Go's rule); one with a body is not redirected to
// another host at all.
TEST(HttpRepliesOrlan, ApiRequestsCarryNoCredentialToAnotherHost) {
  FakeHttpServer other;
  other.SetFallback([](const RecordedRequest&) { return Reply{200, R"({"services":[]})"}; });
  std::atomic<int> code{302};
  RawHttpServer raw([&](const std::string& request) {
    return "HTTP/1.1 " + std::to_string(code.load()) + " Moved\r\nLocation: " + other.localhost_url() +
           target(request) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  });
  auto server =
      StartChecked(OrlanArgs(raw.localhost_url(), kOrg), {{"TOLVERN_PERSONAL_ACCESS_TOKEN", "tlo_pat_api-secret"}});
  const OrlanCall list = OrlanCalls()[0];
  for (int c : {301, 302, 307, 308}) {
    SCOPED_TRACE(c);
    code = c;
    other.ClearRequests();
    auto answer = CallToolAnswer(*server, list.tool, list.args);
    EXPECT_FALSE(answer.is_error) << answer.text();
    auto seen = other.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, list.path);
    EXPECT_FALSE(seen[0].Header("Authorization").has_value()) << *seen[0].Header("Authorization");
  }
  // A request with a body (flags_configuration_state_update posts "{}").
  const OrlanCall trigger = OrlanCalls()[3];
  for (int c : {302, 307, 308}) {
    SCOPED_TRACE(c);
    code = c;
    other.ClearRequests();
    auto answer = CallToolAnswer(*server, trigger.tool, trigger.args);
    EXPECT_TRUE(answer.is_error);
    EXPECT_EQ(answer.text(),
              trigger.message + "Post \"" + other.localhost_url() + trigger.path +
                  "\": redirect to another host not followed (the request's body may hold a credential)");
    EXPECT_TRUE(other.Requests().empty());
  }
}

// A host that got the request without its Authorization header sends it
// back to the API host, at a path of its choosing: the header stays dropped.
TEST(HttpRepliesOrlan, ApiRequestSentBackGetsNoCredentialAgain) {
  FakeHttpServer other;
  RawHttpServer raw([&](const std::string& request) {
    if (target(request) == "/chosen") return whole(R"({"services":[]})");
    return "HTTP/1.1 302 Found\r\nLocation: " + other.localhost_url() +
           "/bounce\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  });
  const std::string back = "http://api.localhost:" + std::to_string(raw.port()) + "/chosen";
  other.SetFallback([&](const RecordedRequest&) { return Reply{302, "", "text/plain", {{"Location", back}}}; });
  auto server =
      StartChecked(OrlanArgs(raw.localhost_url(), kOrg), {{"TOLVERN_PERSONAL_ACCESS_TOKEN", "tlo_pat_api-secret"}});
  const OrlanCall list = OrlanCalls()[0];
  auto answer = CallToolAnswer(*server, list.tool, list.args);
  EXPECT_FALSE(answer.is_error) << answer.text();
  const std::vector<std::string> seen = raw.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(target(seen[0]), list.path);
  EXPECT_NE(seen[0].find("api-secret"), std::string::npos) << seen[0];
  EXPECT_EQ(target(seen[1]), "/chosen");
  EXPECT_EQ(seen[1].find("api-secret"), std::string::npos) << seen[1];
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_FALSE(other.Requests()[0].Header("Authorization").has_value());
}

// The session request carries the credential in its query: a redirect to
// another host is not followed, also when the Location copies the query.
TEST_F(HttpRepliesJorv, SessionRequestIsNotRedirectedToAnotherHost) {
  FakeHttpServer other;
  other.SetFallback([](const RecordedRequest&) { return Reply{200, "stolen", "text/plain"}; });
  const struct {
    const char* name;
    std::string code;
    std::string location;  // the session request's target is put after it
    std::string shown;     // the redirect's URL in the error
  } cases[] = {
      {"307 to another port, the query copied", "307", "ELSEWHERE", "ELSEWHERE/rest/v1.0/sessions"},
      {"308 to another host name, the query copied", "308", "ELSEWHERE_LOCAL", "ELSEWHERE_LOCAL/rest/v1.0/sessions"},
      {"302 to another host", "302", "ELSEWHERE/login", "ELSEWHERE/login/rest/v1.0/sessions"},
  };
  std::atomic<size_t> at{0};
  RawHttpServer raw([&](const std::string& request) {
    return "HTTP/1.1 " + cases[at.load()].code + " Moved\r\nLocation: " +
           expandElsewhere(cases[at.load()].location, other) + target(request) +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  });
  auto server = start(raw.url());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    at = i;
    auto answer = CallToolAnswer(*server, "jorv_projects_list", json::Value::EmptyObject());
    EXPECT_TRUE(answer.is_error);
    EXPECT_EQ(answer.text(), "failed to retrieve session for " + raw.url() + ": Post \"" +
                                 expandElsewhere(cases[i].shown, other) +
                                 "\": redirect to another host not followed (the request's query may hold a "
                                 "credential)");
    EXPECT_EQ(answer.text().find("jorv-secret"), std::string::npos);
  }
  EXPECT_TRUE(other.Requests().empty());
  const std::string log = finalLog(*server);
  EXPECT_EQ(log.find("jorv-secret"), std::string::npos);
  EXPECT_EQ(log.find(kJorvEscaped), std::string::npos);
}

// The API requests carry the session in the Cookie header, which another
// host name never gets (JorvE2E.Redirects checks a GET): the releases
// query, a PUT without a body, is redirected without it too.
TEST_F(HttpRepliesJorv, ReleasesQueryCarriesNoSessionToAnotherHost) {
  FakeHttpServer other;
  other.SetFallback([](const RecordedRequest&) { return Reply{200, R"({"release":[]})"}; });
  std::atomic<int> code{307};
  RawHttpServer raw([&](const std::string& request) {
    if (isSession(request)) return std::string("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nsess-secret");
    return "HTTP/1.1 " + std::to_string(code.load()) + " Moved\r\nLocation: " + other.localhost_url() +
           target(request) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  });
  auto server = start(raw.url());
  const struct {
    int code;
    const char* method;  // as it reaches the other host
  } cases[] = {{302, "GET"}, {303, "GET"}, {307, "PUT"}, {308, "PUT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    code = c.code;
    other.ClearRequests();
    auto answer = CallToolAnswer(*server, "jorv_releases_list", json::Value{{"projectName", "p"}});
    EXPECT_FALSE(answer.is_error) << answer.text();
    EXPECT_EQ(answer.text(), "[]");
    auto seen = other.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].path, "/rest/v1.0/releases/_request/getReleaseFlowRuntimeMappings");
    EXPECT_FALSE(seen[0].Header("Cookie").has_value()) << *seen[0].Header("Cookie");
  }
}

// The same for the session in the Cookie header.
TEST_F(HttpRepliesJorv, ApiRequestSentBackGetsNoSessionAgain) {
  FakeHttpServer other;
  RawHttpServer raw([&](const std::string& request) {
    if (isSession(request)) return std::string("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nsess-secret");
    if (target(request) == "/chosen") return whole(R"({"release":[]})");
    return "HTTP/1.1 302 Found\r\nLocation: " + other.localhost_url() +
           "/bounce\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  });
  const std::string back = raw.url("/chosen");
  other.SetFallback([&](const RecordedRequest&) { return Reply{302, "", "text/plain", {{"Location", back}}}; });
  auto server = start(raw.url());
  auto answer = CallToolAnswer(*server, "jorv_releases_list", json::Value{{"projectName", "p"}});
  EXPECT_FALSE(answer.is_error) << answer.text();
  EXPECT_EQ(answer.text(), "[]");
  const std::vector<std::string> seen = raw.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[1].find("sess-secret"), std::string::npos) << seen[1];
  EXPECT_EQ(target(seen[2]), "/chosen");
  EXPECT_EQ(seen[2].find("sess-secret"), std::string::npos) << seen[2];
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_FALSE(other.Requests()[0].Header("Cookie").has_value());
}

}  // namespace
}  // namespace e2e::http_replies
