// Tests of the Sentry client: DSN parsing, the event sent to a fake
// endpoint, the event filter and the flush limit.
#include "lib/sentry/sentry.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "lib/json/json.h"
#include "lib/logging/logging.h"
#include "tests/support/helpers.h"
#include "tests/support/servers.h"

namespace sentry {
namespace {

// The ids of this process's threads.
std::set<std::string> Threads() {
  std::set<std::string> ids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') ids.insert(e->d_name);
    }
    closedir(dir);
  }
  return ids;
}

// The reporter's sender is detached: each test waits for it to be gone, so
// that it has left OpenSSL (which libcurl uses on it) before the program
// returns from main and OpenSSL frees its locks.
class ErrorReporterTest : public ::testing::Test {
 protected:
  // reporter.CaptureError, noting the sender it starts.
  void capture(ErrorReporter& reporter, const support::Error& err) {
    const auto before = Threads();
    reporter.CaptureError(err);
    for (const auto& id : Threads()) {
      if (!before.count(id)) senders_.insert(id);
    }
  }

  void TearDown() override {
    EXPECT_TRUE(test_support::WaitFor([&] {
      const auto now = Threads();
      return std::none_of(senders_.begin(), senders_.end(), [&](const std::string& id) { return now.count(id); });
    })) << "the sender is still running";
  }

 private:
  std::set<std::string> senders_;
};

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

// The envelope endpoint of project 42 on a recording fake server.
class FakeSentry {
 public:
  FakeSentry() { http_.On("POST", "/api/42/envelope/", test_support::Reply{200, "{}"}); }
  std::string DSN() const { return "http://pubkey@127.0.0.1:" + std::to_string(http_.port()) + "/42"; }
  std::vector<test_support::RecordedRequest> Requests() const { return http_.Requests(); }

 private:
  test_support::FakeHttpServer http_;
};

TEST_F(ErrorReporterTest, SendsOneEnvelopePerCapturedError) {
  FakeSentry fake;
  ErrorReporter reporter;
  ASSERT_FALSE(reporter.Init({fake.DSN(), "development", nullptr, "prog@1.2", "prog", "1.2"}));
  capture(reporter, support::Error::New("invalid URL: parse \"https://u:***@h\": oops"));
  ASSERT_TRUE(reporter.Flush(std::chrono::seconds(10)));
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/api/42/envelope/");
  std::string auth = reqs[0].Header("X-Sentry-Auth").value_or("");
  EXPECT_TRUE(auth.starts_with("Sentry sentry_version=7, sentry_client=prog/1.2,")) << auth;
  EXPECT_TRUE(auth.ends_with(", sentry_key=pubkey")) << auth;
  EXPECT_EQ(reqs[0].Header("Content-Type").value_or(""), "application/x-sentry-envelope");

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

TEST_F(ErrorReporterTest, FilterDropsEvents) {
  FakeSentry fake;
  ErrorReporter reporter;
  int seen = 0;
  ASSERT_FALSE(reporter.Init({fake.DSN(), "development", [&](const SentryEvent&) { return ++seen, false; }}));
  reporter.CaptureError(support::Error::New("boom"));
  EXPECT_TRUE(reporter.Flush(std::chrono::seconds(10)));
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(ErrorReporterTest, WithoutInitOrEndpointNothingIsSent) {
  ErrorReporter reporter;
  reporter.CaptureError(support::Error::New("boom"));
  EXPECT_TRUE(reporter.Flush(std::chrono::milliseconds(10)));
  ASSERT_FALSE(reporter.Init({"", "development", nullptr}));
  reporter.CaptureError(support::Error::New("boom"));
  EXPECT_TRUE(reporter.Flush(std::chrono::milliseconds(10)));
}

TEST_F(ErrorReporterTest, FlushGivesUpAtItsLimit) {
  // The sender's note of the failed send comes here.
  auto sink = std::make_shared<logging::MemorySink>();
  auto old_sink = logging::GetSink();
  auto old_level = logging::GetLevel();
  logging::SetSink(sink);
  logging::SetLevel(logging::Level::Debug);
  {
    // An endpoint that accepts the connection and never answers.
    test_support::RawHttpServer silent;
    // The reporter ends while its sender is still inside the request; the
    // sender keeps what it uses. The endpoint goes next, ending the request.
    ErrorReporter reporter;
    ASSERT_FALSE(reporter.Init({"http://k@127.0.0.1:" + std::to_string(silent.port()) + "/1", "development", nullptr}));
    capture(reporter, support::Error::New("boom"));
    EXPECT_FALSE(reporter.Flush(std::chrono::milliseconds(200)));
  }
  EXPECT_TRUE(test_support::WaitFor([&] {
    return sink->Text().find("Error report could not be sent") != std::string::npos;
  })) << sink->Text();
  logging::SetLevel(old_level);
  logging::SetSink(old_sink);
}

}  // namespace
}  // namespace sentry
