// Go's %q forms of strings and runes.
#include "lib/support/quote.h"

#include <gtest/gtest.h>

namespace support {
namespace {

struct Pair {
  std::string in;
  std::string out;
};

TEST(QuoteTest, Table) {
  const Pair cases[] = {
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r\a\b\f\v", R"("\n\t\r\a\b\f\v")"},
      {std::string("\x00\x7f", 2), R"("\x00\x7f")"},
      {"\xff", R"("\xff")"},
      {"\xc3\xa9", "\"\xc3\xa9\""},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
  EXPECT_EQ(QuoteRune('x'), "'x'");
  EXPECT_EQ(QuoteRune('\n'), "'\\n'");
  EXPECT_EQ(QuoteRune('\''), "'\\''");
}

}  // namespace
}  // namespace support
