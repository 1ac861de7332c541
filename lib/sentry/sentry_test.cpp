// Tests of the Sentry client: DSN parsing, the event sent to a fake
// endpoint, the event filter and the flush limit.
#include "lib/sentry/sentry.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "lib/json/json.h"

namespace sentry {
namespace {

TEST(ParseSentryDSNTest, Table) {
  struct Case {
    const char* dsn;
    const char* url;    // envelope URL, or nullptr on error
    const char* error;
  } cases[] = {
      {"https://key@o1.ingest.example/42", "https://o1.ingest.example/api/42/envelope/", nullptr},
      {"http://key:secret@127.0.0.1:9000/sub/path/7", "http://127.0.0.1:9000/sub/path/api/7/envelope/", nullptr},
      {"ftp://key@h/1", nullptr, "[Sentry] DsnParseError: invalid scheme"},
      {"https://h/1", nullptr, "[Sentry] DsnParseError: empty username"},
      {"https://key@h/", nullptr, "[Sentry] DsnParseError: empty project id"},
      {"https://key@/1", nullptr, "[Sentry] DsnParseError: empty host"},
  };
  for (const auto& c : cases) {
    auto got = ParseSentryDSN(c.dsn);
    if (c.url) {
      ASSERT_TRUE(got.ok()) << c.dsn << ": " << got.error().Text();
      EXPECT_EQ(got->EnvelopeURL(), c.url);
    } else {
      ASSERT_FALSE(got.ok()) << c.dsn;
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
}

struct Received {
  std::mutex mu;
  std::vector<httplib::Request> requests;
};

class FakeSentry {
 public:
  FakeSentry() {
    server_.Post(R"(/api/(\d+)/envelope/)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(received_.mu);
      received_.requests.push_back(req);
      res.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the loop runs would be missed.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FakeSentry() {
    server_.stop();
    thread_.join();
  }
  std::string DSN() const { return "http://pubkey@127.0.0.1:" + std::to_string(port_) + "/42"; }
  std::vector<httplib::Request> Requests() {
    std::lock_guard<std::mutex> lock(received_.mu);
    return received_.requests;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  Received received_;
};

TEST(ErrorReporterTest, SendsOneEnvelopePerCapturedError) {
  FakeSentry fake;
  ErrorReporter reporter;
  ASSERT_FALSE(reporter.Init({fake.DSN(), "development", nullptr, "prog@1.2", "prog", "1.2"}));
  reporter.CaptureError(support::Error::New("invalid URL: parse \"https://u:***@h\": oops"));
  ASSERT_TRUE(reporter.Flush(std::chrono::seconds(10)));
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/api/42/envelope/");
  std::string auth = reqs[0].get_header_value("X-Sentry-Auth");
  EXPECT_TRUE(auth.starts_with("Sentry sentry_version=7, sentry_client=prog/1.2,")) << auth;
  EXPECT_TRUE(auth.ends_with(", sentry_key=pubkey")) << auth;
  EXPECT_EQ(reqs[0].get_header_value("Content-Type"), "application/x-sentry-envelope");

  // Envelope: header line, item header line, event line.
  std::string body = reqs[0].body;
  size_t a = body.find('\n'), b = body.find('\n', a + 1);
  ASSERT_NE(b, std::string::npos);
  auto item = json::Parse(body.substr(a + 1, b - a - 1));
  auto event = json::Parse(body.substr(b + 1, body.size() - b - 2));
  ASSERT_TRUE(item.ok() && event.ok()) << body;
  EXPECT_EQ(item->find("type")->as_string(), "event");
  EXPECT_EQ(item->find("length")->number_text(), std::to_string(body.size() - b - 2));
  EXPECT_EQ(event->find("environment")->as_string(), "development");
  EXPECT_EQ(event->find("level")->as_string(), "error");
  EXPECT_EQ(event->find("release")->as_string(), "prog@1.2");
  EXPECT_EQ(event->find("sdk")->find("name")->as_string(), "prog");
  EXPECT_EQ(event->find("event_id")->as_string().size(), 32u);
  const json::Value& ex = event->find("exception")->find("values")->as_array()[0];
  EXPECT_EQ(ex.find("value")->as_string(), "invalid URL: parse \"https://u:***@h\": oops");
}

TEST(ErrorReporterTest, FilterDropsEvents) {
  FakeSentry fake;
  ErrorReporter reporter;
  int seen = 0;
  ASSERT_FALSE(reporter.Init({fake.DSN(), "development", [&](const SentryEvent&) { return ++seen, false; }}));
  reporter.CaptureError(support::Error::New("boom"));
  EXPECT_TRUE(reporter.Flush(std::chrono::seconds(2)));
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(fake.Requests().empty());
}

TEST(ErrorReporterTest, WithoutInitOrEndpointNothingIsSent) {
  ErrorReporter reporter;
  reporter.CaptureError(support::Error::New("boom"));
  EXPECT_TRUE(reporter.Flush(std::chrono::milliseconds(10)));
  ASSERT_FALSE(reporter.Init({"", "development", nullptr}));
  reporter.CaptureError(support::Error::New("boom"));
  EXPECT_TRUE(reporter.Flush(std::chrono::milliseconds(10)));
}

TEST(ErrorReporterTest, FlushGivesUpAtItsLimit) {
  // An endpoint that accepts the connection and never answers.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // The reporter ends while its sender is still inside the request; the
  // sender keeps what it uses.
  ErrorReporter reporter;
  ASSERT_FALSE(reporter.Init({"http://k@127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/1", "development", nullptr}));
  reporter.CaptureError(support::Error::New("boom"));
  EXPECT_FALSE(reporter.Flush(std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace sentry
