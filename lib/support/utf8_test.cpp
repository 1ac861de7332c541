// UTF-8 decoding with one replacement per invalid byte.
#include "lib/support/utf8.h"

#include <gtest/gtest.h>

namespace support {
namespace {

TEST(UTF8Test, Table) {
  struct Case {
    std::string in;
    bool valid;
    std::string repaired;
  } cases[] = {
      {"abc", true, "abc"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"a\xff" "b", false, "a\xef\xbf\xbd" "b"},
      {"\xc3", false, "\xef\xbf\xbd"},
      {"\xe0\x80\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // overlong
      {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidUTF8(c.in), c.valid) << c.in;
    EXPECT_EQ(ToValidUTF8(c.in), c.repaired) << c.in;
  }
  size_t len = 0;
  EXPECT_EQ(DecodeRune("\xe2\x82\xac", 0, &len), U'\u20ac');
  EXPECT_EQ(len, 3u);
  std::string out;
  AppendRune(out, 0xD800);
  EXPECT_EQ(out, "\xef\xbf\xbd");
}

}  // namespace
}  // namespace support
