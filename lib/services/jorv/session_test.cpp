// Tests of the session request and the per-call client it configures, over
// a recording sender.
#include "lib/services/jorv/session.h"

#include <gtest/gtest.h>

#include "lib/logging/logging.h"

namespace jorv_service {
namespace {

using namespace std::chrono_literals;

struct Fake {
  std::vector<http::Request> requests;
  std::vector<http::ClientOptions> options;
  // Replies in turn: session first, then the API request.
  std::vector<support::Expected<http::Response>> replies;

  api::SendFn sender() {
    return [this](const http::Request& r, const http::ClientOptions& o) -> support::Expected<http::Response> {
      requests.push_back(r);
      options.push_back(o);
      size_t i = requests.size() - 1;
      if (i < replies.size()) return replies[i];
      return http::Response{200, "200 OK", {}, "{}"};
    };
  }
};

http::Response ok(std::string body) { return http::Response{200, "200 OK", {}, std::move(body)}; }

JORVToolContext context(std::string url, std::string credential = "tok", bool insecure = false) {
  return JORVToolContext{std::move(credential), std::move(url), insecure, 60s};
}

TEST(SessionTest, SessionRequestThenConfiguredClient) {
  Fake fake;
  fake.replies = {ok("s3cr et=;x")};
  auto client = ClientFactory(fake.sender()).NewAPIClient(context("http://127.0.0.1:9/base", "a+b&c#d%"));
  ASSERT_TRUE(client.ok()) << client.error().Text();
  ASSERT_EQ(fake.requests.size(), 1u);
  const http::Request& s = fake.requests[0];
  EXPECT_EQ(s.method, "POST");
  EXPECT_EQ(s.url, "http://127.0.0.1:9/base/rest/v1.0/sessions?token=a%2Bb%26c%23d%25");
  EXPECT_EQ(s.headers, (http::Headers{{"Accept", "application/json"}}));
  EXPECT_EQ(fake.options[0].timeout, std::chrono::nanoseconds(5s));
  EXPECT_FALSE(fake.options[0].proxy_from_environment);
  EXPECT_FALSE(fake.options[0].reuse_connections);
  EXPECT_FALSE(fake.options[0].insecure_skip_verify);

  const api::Configuration& cfg = client->GetConfig();
  EXPECT_EQ(cfg.Scheme, "http");
  EXPECT_EQ(cfg.Host, "127.0.0.1:9");
  EXPECT_EQ(cfg.DefaultHeader.at("Cookie"), "session=s3cr+et%3D%3Bx");
  EXPECT_EQ(cfg.DefaultHeader.at("Accept"), "application/json");
  EXPECT_EQ(cfg.UserAgent, UserAgent());
  EXPECT_EQ(cfg.HTTPClient.timeout, std::chrono::nanoseconds(60s));
  EXPECT_TRUE(cfg.HTTPClient.proxy_from_environment);
  EXPECT_TRUE(cfg.HTTPClient.reuse_connections);
  EXPECT_FALSE(cfg.HTTPClient.insecure_skip_verify);

  // API requests go to scheme, host and port only, without /base.
  ASSERT_TRUE(client->NewRequest(api::Operation::GetJobs).Execute().ok());
  ASSERT_EQ(fake.requests.size(), 2u);
  EXPECT_EQ(fake.requests[1].url, "http://127.0.0.1:9/rest/v1.0/jobs");
}

TEST(SessionTest, InsecureUsesItsOwnConnections) {
  Fake fake;
  auto ctx = context("https://jorv.example:8443/", "t", true);
  ctx.Timeout = 0s;
  auto client = ClientFactory(fake.sender()).NewAPIClient(ctx);
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(fake.requests[0].url, "https://jorv.example:8443//rest/v1.0/sessions?token=t");
  EXPECT_TRUE(fake.options[0].insecure_skip_verify);
  const auto& o = client->GetConfig().HTTPClient;
  EXPECT_TRUE(o.insecure_skip_verify);
  EXPECT_FALSE(o.proxy_from_environment);
  EXPECT_FALSE(o.reuse_connections);
  EXPECT_EQ(o.timeout, std::chrono::nanoseconds(0));
}

TEST(SessionTest, NegativeTimeoutMeansNoLimit) {
  Fake fake;
  auto ctx = context("http://h");
  ctx.Timeout = -5s;
  auto client = ClientFactory(fake.sender()).NewAPIClient(ctx);
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(client->GetConfig().HTTPClient.timeout, std::chrono::nanoseconds(0));
}

TEST(SessionTest, Failures) {
  const struct {
    std::string url;
    support::Expected<http::Response> reply;
    std::string want;
  } cases[] = {
      {"http://127.0.0.1:9", http::Response{401, "401 Unauthorized", {}, "no"},
       "failed to retrieve session for http://127.0.0.1:9: bad response: 401 Unauthorized"},
      {"http://127.0.0.1:9", http::Response{201, "201 Created", {}, "s"},
       "failed to retrieve session for http://127.0.0.1:9: bad response: 201 Created"},
      {"http://127.0.0.1:9", http::Response{204, "204 No Content", {}, ""},
       "failed to retrieve session for http://127.0.0.1:9: bad response: 204 No Content"},
      // A transport failure that names the URL loses the query.
      {"http://127.0.0.1:1",
       support::Error::New("Post \"http://127.0.0.1:1/rest/v1.0/sessions?token=sec%2Bret\": dial tcp "
                           "127.0.0.1:1: connect: connection refused"),
       "failed to retrieve session for http://127.0.0.1:1: Post \"http://127.0.0.1:1/rest/v1.0/sessions\": "
       "dial tcp 127.0.0.1:1: connect: connection refused"},
      // A password in the URL is shown as ***.
      {"http://admin:pw@127.0.0.1:9", http::Response{401, "401 Unauthorized", {}, ""},
       "failed to retrieve session for http://admin:***@127.0.0.1:9: bad response: 401 Unauthorized"},
  };
  for (const auto& c : cases) {
    Fake fake;
    fake.replies = {c.reply};
    auto client = ClientFactory(fake.sender()).NewAPIClient(context(c.url, "sec+ret"));
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().Text(), c.want);
    EXPECT_EQ(client.error().Text().find("sec"), std::string::npos);
    EXPECT_EQ(fake.requests.size(), 1u);
  }
}

TEST(SessionTest, UnparsableURLSendsNothingAndHidesTheCredential) {
  Fake fake;
  auto client = ClientFactory(fake.sender()).NewAPIClient(context("http://h/%zz", "sec+ret"));
  ASSERT_FALSE(client.ok());
  EXPECT_TRUE(fake.requests.empty());
  const std::string text = client.error().Text();
  EXPECT_EQ(text.rfind("failed to retrieve session for http://h/%zz: ", 0), 0u) << text;
  EXPECT_EQ(text.find("sec"), std::string::npos) << text;
  EXPECT_EQ(text.find("token"), std::string::npos) << text;
}

// The session and TLS lines name the URL with its password masked and
// never the credential.
TEST(SessionTest, LogLines) {
  auto sink = std::make_shared<logging::MemorySink>();
  auto oldSink = logging::GetSink();
  auto oldLevel = logging::GetLevel();
  logging::SetSink(sink);
  logging::SetLevel(logging::Level::Debug);
  const struct {
    std::string url;
    bool insecure;
    std::vector<std::string> want;
  } cases[] = {
      {"https://admin:pw@jorv.example", false,
       {"level=debug msg=\"Retrieving session token for https://admin:***@jorv.example\"\n",
        "level=debug msg=\"Using secure TLS verification for JORV API client to https://admin:***@jorv.example\"\n"}},
      {"https://jorv.example:8443", true,
       {"level=debug msg=\"Retrieving session token for https://jorv.example:8443\"\n",
        "level=warning msg=\"Skipping TLS verification for JORV API client to https://jorv.example:8443\"\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    sink->Clear();
    Fake fake;
    ASSERT_TRUE(ClientFactory(fake.sender()).NewAPIClient(context(c.url, "sec+ret", c.insecure)).ok());
    std::vector<std::string> lines;
    for (const auto& l : sink->Lines()) lines.push_back(l.substr(l.find("level=")));
    EXPECT_EQ(lines, c.want);
  }
  logging::SetSink(oldSink);
  logging::SetLevel(oldLevel);
}

TEST(SessionTest, BothRequestsFollowTheCallsCancellation) {
  Fake fake;
  auto cancel = support::CancelToken::New();
  auto client = ClientFactory(fake.sender()).NewAPIClient(context("http://h"), cancel);
  ASSERT_TRUE(client.ok());
  auto reply = client->NewRequest(api::Operation::GetJobs, {}, cancel).Execute();
  ASSERT_TRUE(reply.ok());
  ASSERT_EQ(fake.options.size(), 2u);
  EXPECT_FALSE(fake.options[0].cancel.Cancelled());
  cancel.Cancel();
  EXPECT_TRUE(fake.options[0].cancel.Cancelled());
  EXPECT_TRUE(fake.options[1].cancel.Cancelled());
}

TEST(SessionTest, RetrieverCachesItsSession) {
  Fake fake;
  fake.replies = {ok("one")};
  SessionRetriever r("http://h", "t", false, fake.sender());
  EXPECT_EQ(r.GetSession().value(), "one");
  EXPECT_EQ(r.GetSession().value(), "one");
  EXPECT_EQ(fake.requests.size(), 1u);
}

}  // namespace
}  // namespace jorv_service
