// Go's %q forms of strings and runes.
#include "lib/support/quote.h"

#include <gtest/gtest.h>

#include "lib/support/utf8.h"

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
  EXPECT_EQ(QuoteRune(0x061C), R"('\u061c')");
  EXPECT_EQ(QuoteRune('\''), "'\\''");
}

// Printable: letters, marks, numbers, punctuation, symbols (Unicode 15.0.0)
// and the ASCII space; every other rune is escaped.
TEST(QuoteTest, EscapesEveryRuneThatIsNotPrintable) {
  struct Case {
    char32_t rune;
    const char* quoted;  // "" when printable: written as it is
  } cases[] = {
      {0x20, ""},                 // the ASCII space
      {0xE9, ""},                 // é, a letter
      {0x0301, ""},               // a combining mark
      {0x4E2D, ""},               // 中
      {0x0660, ""},               // an Arabic-Indic digit
      {0x20AC, ""},               // €, a symbol
      {0x1F600, ""},              // 😀, a symbol beyond the BMP
      {0xFFFD, ""},               // the replacement character, a symbol
      {0x1FBF9, ""},              // a digit new in Unicode 13
      {0x1F6DC, ""},              // a symbol new in Unicode 15
      {0xE0100, ""},              // a variation selector, a mark
      {0x00A0, R"(\u00a0)"},      // a space separator
      {0x3000, R"(\u3000)"},      // the ideographic space
      {0x00AD, R"(\u00ad)"},      // the soft hyphen, a format character
      {0x061C, R"(\u061c)"},      // format characters
      {0x0600, R"(\u0600)"},
      {0x180E, R"(\u180e)"},
      {0xFEFF, R"(\ufeff)"},
      {0xE0001, R"(\U000e0001)"},
      {0x2028, R"(\u2028)"},      // the line and paragraph separators
      {0x2029, R"(\u2029)"},
      {0x0378, R"(\u0378)"},      // unassigned
      {0x1FBFA, R"(\U0001fbfa)"},
      {0xFFFE, R"(\ufffe)"},      // noncharacters
      {0x10FFFF, R"(\U0010ffff)"},
      {0xE000, R"(\ue000)"},      // private use, in the BMP and in both planes
      {0xF0000, R"(\U000f0000)"},
      {0x100000, R"(\U00100000)"},
      {0x0085, R"(\u0085)"},      // a C1 control
  };
  for (const auto& c : cases) {
    std::string text;
    AppendRune(text, c.rune);
    std::string want = *c.quoted ? c.quoted : text;
    EXPECT_EQ(Quote("a" + text + "b"), "\"a" + want + "b\"") << std::hex << static_cast<uint32_t>(c.rune);
    EXPECT_EQ(IsPrint(c.rune), !*c.quoted) << std::hex << static_cast<uint32_t>(c.rune);
  }
}

}  // namespace
}  // namespace support
