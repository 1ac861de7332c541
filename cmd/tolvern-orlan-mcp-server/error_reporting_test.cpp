// Tests of the start-up texts of error reporting.
#include "cmd/tolvern-orlan-mcp-server/error_reporting.h"

#include <gtest/gtest.h>

#include "lib/logging/logging.h"

namespace server_cmd {
namespace {

// Captures the log in memory at debug level, since several of the expected messages are debug
// entries that the usual info level would leave out.
class ConfigureSentryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<logging::MemorySink>();
    logging::SetSink(sink_);
    logging::SetLevel(logging::Level::Debug);
  }
  void TearDown() override {
    // Sets fixed values, not the ones found in SetUp; tests that run later start from standard
    // error at level info.
    logging::SetSink(logging::StderrSink());
    logging::SetLevel(logging::Level::Info);
  }
  std::string messages() {
    std::string out;
    // Drops what precedes the level in each entry, so the texts can be compared exactly. An entry
    // without " level=" would make substr throw.
    for (const auto& l : sink_->Lines()) out += l.substr(l.find(" level=")) ;
    return out;
  }
  std::shared_ptr<logging::MemorySink> sink_;
};

TEST_F(ConfigureSentryTest, AskedForWithoutEndpoint) {
  configureSentryWithDSN(true, "");
  EXPECT_EQ(messages(),
            " level=warning msg=\"Sentry DSN is not set. Error reporting will NOT be reported.\"\n"
            " level=debug msg=\"Configuring error reporting\" Environment=development\n"
            " level=debug msg=\"Error reporting initialized successfully\"\n"
            " level=info msg=\"Error reporting is disabled. Errors will NOT be reported to the Tolvern error "
            "reporting service.\"\n");
  // Events are dropped with a debug note.
  sink_->Clear();
  // Reporter() returns the same object that the call above configured, so its event filter is in
  // force. Clearing the sink first leaves the note as the only line.
  Reporter().CaptureError(support::Error::New("boom"));
  auto lines = sink_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("msg=\"Error reporting suppressed for: &{EventID:"), std::string::npos) << lines[0];
}

TEST_F(ConfigureSentryTest, EnabledWithEndpoint) {
  configureSentryWithDSN(true, "https://k@sentry.invalid/1");
  EXPECT_NE(messages().find(" level=info msg=\"Error reporting is enabled. Errors will be reported to the Tolvern "
                            "error reporting service.\""),
            std::string::npos);
  // Initialises the same reporter again. The sink still holds the first call's lines, which does
  // no harm because only the new error text is searched for.
  configureSentryWithDSN(true, "ftp://k@h/1");
  EXPECT_NE(messages().find(" level=error msg=\"Error reporting initialization failed: [Sentry] DsnParseError: "
                            "invalid scheme\""),
            std::string::npos);
  // Leave the process reporter switched off for the tests that follow.
  configureSentryWithDSN(false, "");
}

}  // namespace
}  // namespace server_cmd
