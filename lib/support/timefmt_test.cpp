// Go's time text forms.
#include "lib/support/timefmt.h"

#include <gtest/gtest.h>

namespace support {
namespace {

TEST(TimeFormatTest, FormatRFC3339Nano) {
  using namespace std::chrono;
  const sys_seconds noon = sys_days{year{2024} / May / 1} + hours{12};
  const struct {
    Time in;
    const char* want;
  } cases[] = {
      {Time{noon}, "2024-05-01T12:00:00Z"},
      {Time{noon, 500000000}, "2024-05-01T12:00:00.5Z"},
      {Time{noon, 123456789}, "2024-05-01T12:00:00.123456789Z"},
      {Time{noon, 1000}, "2024-05-01T12:00:00.000001Z"},
      {Time{noon, 0, hours{2}}, "2024-05-01T14:00:00+02:00"},
      {Time{noon, 0, -(hours{5} + minutes{30})}, "2024-05-01T06:30:00-05:30"},
      {Time{noon, 0, hours{-13}}, "2024-04-30T23:00:00-13:00"},
      {ZeroTime(), "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRFC3339Nano(c.in), c.want);
}

}  // namespace
}  // namespace support
