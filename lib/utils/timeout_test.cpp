// Table test of the HTTP time-out read from the environment.
#include "lib/utils/timeout.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/logging/logging.h"
#include "lib/support/text.h"

namespace utils {
namespace {

TEST(InitHttpTimeout, Table) {
  using std::chrono::nanoseconds;
  struct Case {
    const char* value;  // nullptr: unset
    const char* want;   // the duration in Go's text form
    bool from_env;      // which debug line is written
  } cases[] = {
      {"90s", "1m30s", true},       {"90", "1m0s", false},  {"0", "0s", true},          {"-5s", "-5s", true},
      {"1h2m3.5s", "1h2m3.5s", true}, {"abc", "1m0s", false}, {"", "1m0s", false},       {nullptr, "1m0s", false},
      {"300ms", "300ms", true},
  };
  auto sink = std::make_shared<logging::MemorySink>();
  auto oldSink = logging::GetSink();
  auto oldLevel = logging::GetLevel();
  logging::SetSink(sink);
  logging::SetLevel(logging::Level::Debug);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) setenv(kTimeoutEnv, c.value, 1);
    else unsetenv(kTimeoutEnv);
    sink->Clear();
    EXPECT_EQ(support::FormatDuration(InitHttpTimeout()), c.want);
    auto lines = sink->Lines();
    ASSERT_EQ(lines.size(), 1u);
    std::string msg = c.from_env ? "Timeout set from TOLVERN_ORLAN_MCP_TIMEOUT environment: " + std::string(c.want)
                                 : "Default timeout used: 1m0s";
    EXPECT_NE(lines[0].find("level=debug msg=\"" + msg + "\""), std::string::npos) << lines[0];
    // The quiet reader gives the same and writes nothing.
    sink->Clear();
    EXPECT_EQ(support::FormatDuration(ReadHttpTimeout()), c.want);
    EXPECT_TRUE(sink->Lines().empty());
  }
  logging::SetSink(oldSink);
  logging::SetLevel(oldLevel);
  unsetenv(kTimeoutEnv);
}

}  // namespace
}  // namespace utils
