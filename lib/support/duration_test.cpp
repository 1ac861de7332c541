// Go's duration texts, read and written.
#include "lib/support/duration.h"

#include <gtest/gtest.h>

namespace support {
namespace {

// The parse table checks values and error texts in one loop, and the format table below runs the
// other way, from nanoseconds to text. A row with a null err must parse to ns; on any other row
// the text must match err, and ns is ignored.
TEST(DurationTest, Parse) {
  struct Case {
    const char* in;
    int64_t ns;
    const char* err;
  };
  const Case cases[] = {
      {"90s", 90'000'000'000, nullptr},
      {"0", 0, nullptr},
      {"-5s", -5'000'000'000, nullptr},
      {"1h2m3.5s", 3'723'500'000'000, nullptr},
      {"1.5ms", 1'500'000, nullptr},
      {"300us", 300'000, nullptr},
      {"+2m", 120'000'000'000, nullptr},
      {".5s", 500'000'000, nullptr},
      {"90", 0, "time: missing unit in duration \"90\""},
      {"abc", 0, "time: invalid duration \"abc\""},
      {"", 0, "time: invalid duration \"\""},
      {"5x", 0, "time: unknown unit \"x\" in duration \"5x\""},
      {"9999999999h", 0, "time: invalid duration \"9999999999h\""},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.in);
    if (c.err) {
      // An ASSERT leaves the whole test at the first bad row.
      ASSERT_FALSE(d.ok()) << c.in;
      EXPECT_EQ(d.error().Text(), c.err);
    } else {
      // This must hold before the value is read, since -> on an Expected holding an error throws
      // std::bad_variant_access.
      ASSERT_TRUE(d.ok()) << c.in << d.error().Text();
      EXPECT_EQ(d->count(), c.ns) << c.in;
    }
  }
}

TEST(DurationTest, Format) {
  struct Case {
    int64_t ns;
    const char* out;
  };
  // "\xc2\xb5" is the micro sign in UTF-8. The last row is 3600 + 120 + 3.5 = 3723.5 seconds.
  const Case cases[] = {
      {0, "0s"},           {1, "1ns"},          {1500, "1.5\xc2\xb5s"},
      {500'000'000, "500ms"}, {1'500'000'000, "1.5s"}, {90'000'000'000, "1m30s"},
      {7'200'000'000'000, "2h0m0s"}, {-5'000'000'000, "-5s"}, {3'723'500'000'000, "1h2m3.5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(Duration(c.ns)), c.out);
}

}  // namespace
}  // namespace support
