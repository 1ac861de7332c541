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

TEST(FloatTest, FormatFloatShortest) {
  const struct {
    double in;
    int bits;
    const char* want;
  } cases[] = {
      {0.1, 32, "0.1"},           {1234567.0, 32, "1.234567e+06"}, {123456.0, 32, "123456"},
      {0.0001, 32, "0.0001"},     {0.00001, 32, "1e-05"},          {-2.5, 32, "-2.5"},
      {0.0, 32, "0"},             {1e21, 64, "1e+21"},             {0.1, 64, "0.1"},
      {16777217.0, 32, "1.6777216e+07"}, {1.0 / 3, 32, "0.33333334"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloatShortest(c.in, c.bits), c.want) << c.in;
  EXPECT_EQ(FormatFloatShortest(std::nan(""), 32), "NaN");
  EXPECT_EQ(FormatFloatShortest(-INFINITY, 32), "-Inf");
}

// A double is reduced to single precision as Go's float32() does: up to half
// a unit past the largest float it rounds to that float, from there on it is
// an infinity, written in Go's form.
TEST(FloatTest, DoublesPastTheSingleRange) {
  const struct {
    double in;
    const char* want;
  } cases[] = {
      {1e39, "+Inf"},
      {-1e39, "-Inf"},
      {1.7976931348623157e308, "+Inf"},
      {3.4028234663852886e38, "3.4028235e+38"},
      {0x1.fffffefffffffp127, "3.4028235e+38"},
      {-0x1.fffffefffffffp127, "-3.4028235e+38"},
      {0x1.ffffffp127, "+Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloatShortest(c.in, 32), c.want) << c.in;
    EXPECT_EQ(FormatFloatG(c.in, 32), c.want) << c.in;
  }
  EXPECT_EQ(FormatFloatShortest(1e39, 64), "1e+39");
  EXPECT_TRUE(std::isinf(ToFloat32(1e39)));
  EXPECT_EQ(ToFloat32(0.1), 0.1f);
}

}  // namespace
}  // namespace support
