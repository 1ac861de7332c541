// Go's shortest text of floating-point numbers, and its reading.
#include "lib/support/float.h"

#include <gtest/gtest.h>

#include <cmath>

namespace support {
namespace {

TEST(FloatTest, Format) {
  struct Case {
    double in;
    int bits;
    const char* out;
  } cases[] = {
      {0, 64, "0"},           {1.5, 64, "1.5"},     {-2, 64, "-2"},       {0.1, 64, "0.1"},
      {1e21, 64, "1e+21"},    {1e20, 64, "100000000000000000000"},        {0.00001, 64, "1e-05"},
      {0.1, 32, "0.1"},       {NAN, 64, "NaN"},     {-INFINITY, 64, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloatG(c.in, c.bits), c.out) << c.out;
}

TEST(FloatTest, Parse) {
  EXPECT_EQ(ParseFloat("1.25"), 1.25);
  EXPECT_EQ(ParseFloat("-3e2"), -300);
  for (const char* bad : {"", "1x", "0x10", "1e999"}) EXPECT_FALSE(ParseFloat(bad).has_value()) << bad;
}

}  // namespace
}  // namespace support
