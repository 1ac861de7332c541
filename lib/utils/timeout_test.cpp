// Table test of the HTTP time-out read from the environment.
#include "lib/utils/timeout.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/support/text.h"

namespace utils {
namespace {

TEST(InitHttpTimeout, Table) {
  using std::chrono::nanoseconds;
  struct Case {
    const char* value;  // nullptr: unset
    const char* want;   // the duration in Go's text form
  } cases[] = {
      {"90s", "1m30s"}, {"90", "1m0s"},  {"0", "0s"},         {"-5s", "-5s"},
      {"1h2m3.5s", "1h2m3.5s"}, {"abc", "1m0s"}, {"", "1m0s"}, {nullptr, "1m0s"},
      {"300ms", "300ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) setenv(kTimeoutEnv, c.value, 1);
    else unsetenv(kTimeoutEnv);
    EXPECT_EQ(support::FormatDuration(InitHttpTimeout()), c.want);
  }
  unsetenv(kTimeoutEnv);
}

}  // namespace
}  // namespace utils
