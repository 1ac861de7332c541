// Table tests of the glob matcher and its containment forms.
#include "lib/support/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace support {
namespace {

// Rows of this type drive both the plain matcher and the case-folding containment test, whose
// pattern column holds a bare query. The other tests cover compile errors with their exact texts,
// the brace depth limit and the stars added by CompileContains.
struct MatchCase {
  const char* pattern;
  const char* text;
  bool want;
};

TEST(GlobTest, Match) {
  // The rows go from literals and stars through "?", classes and braces to escapes. The pattern
  // with many stars and no "b" in the text would make a backtracking matcher try a huge number of
  // splits.
  const MatchCase cases[] = {
      {"", "", true},
      {"", "a", false},
      {"abc", "abc", true},
      {"abc", "abcd", false},
      {"abc", "ABC", false},
      {"*", "", true},
      {"*", "a/b.c", true},
      {"a*", "a", true},
      {"a*c", "abbbc", true},
      {"a*c", "abbbd", false},
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"?", "", false},
      {"?", "x", true},
      {"?", "é", true},  // one character, two bytes
      {"w?b", "web", true},
      {"w?b", "wab", true},
      {"w?b", "wb", false},
      {"a?c", "a/c", true},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-z]x", "qx", true},
      {"[a-z]x", "Qx", false},
      {"[!abc]", "d", true},
      {"[!abc]", "a", false},
      {"[!a-c]", "/", true},
      {"[a-cx-z]", "y", true},
      {"[-a]", "-", true},
      {"[a-]", "-", true},
      {"[\\]]", "]", true},
      {"[α-ω]", "λ", true},
      {"{alpha,beta}", "beta", true},
      {"{alpha,beta}", "gamma", false},
      {"x{a,b{c,d}}y", "xbdy", true},
      {"x{a,b{c,d}}y", "xby", false},
      {"{a,}z", "z", true},
      {"{a*,b?}", "bc", true},
      {"{a*,b?}", "bcd", false},
      {"a,b", "a,b", true},
      {"a}b", "a}b", true},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"\\?\\[\\{\\\\", "?[{\\", true},
      {"a b", "a b", true},
  };
  for (const auto& c : cases) {
    auto g = Glob::Compile(c.pattern);
    // Every pattern here must compile; a failure ends the test before the result is used.
    ASSERT_TRUE(g.ok()) << c.pattern << ": " << g.error().Text();
    EXPECT_EQ(g->Match(c.text), c.want) << c.pattern << " vs " << c.text;
    // String() must return the source text unchanged, even where the parser resolves escapes or
    // merges stars.
    EXPECT_EQ(g->String(), c.pattern);
  }
}

// "[]" and "[!]" fail as empty, since the first "]" closes the class. "[a\" counts as an unclosed
// class, not as a trailing backslash, because the class reader meets the end first.
TEST(GlobTest, CompileErrors) {
  const struct {
    const char* pattern;
    const char* want;
  } cases[] = {
      {"[ab", "invalid glob pattern \"[ab\": unclosed \"[\""},
      {"*[*", "invalid glob pattern \"*[*\": unclosed \"[\""},
      {"[]", "invalid glob pattern \"[]\": empty character class"},
      {"[!]", "invalid glob pattern \"[!]\": empty character class"},
      {"[z-a]", "invalid glob pattern \"[z-a]\": invalid range \"z-a\""},
      {"{a,b", "invalid glob pattern \"{a,b\": unclosed \"{\""},
      {"ab\\", "invalid glob pattern \"ab\\\\\": trailing \"\\\\\" escapes nothing"},
      {"[a\\", "invalid glob pattern \"[a\\\\\": unclosed \"[\""},
  };
  for (const auto& c : cases) {
    auto g = Glob::Compile(c.pattern);
    ASSERT_FALSE(g.ok()) << c.pattern;
    EXPECT_EQ(g.error().Text(), c.want);
  }
}

TEST(GlobTest, DeepBracesAreRefusedNotOverflowed) {
  // Far more levels than the parser's limit of 100: it must stop at level 101 with an error
  // instead of recursing on and exhausting the stack.
  std::string deep(100000, '{');
  auto g = Glob::Compile(deep);
  ASSERT_FALSE(g.ok());
  EXPECT_NE(g.error().Text().find("braces nested too deeply"), std::string::npos);
  // Fifty levels are within the limit. Each group has a single alternative, so the whole pattern
  // matches just "x".
  std::string ok = std::string(50, '{') + "x" + std::string(50, '}');
  auto g2 = Glob::Compile(ok);
  ASSERT_TRUE(g2.ok()) << g2.error().Text();
  EXPECT_TRUE(g2->Match("x"));
}

// The plain form compares characters exactly; only FoldedContains ignores case.
TEST(GlobTest, ContainsIsCaseSensitive) {
  auto g = CompileContains("api");
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g->String(), "*api*");
  EXPECT_TRUE(g->Match("my-api-server"));
  EXPECT_FALSE(g->Match("MY-API"));
}

TEST(GlobTest, FoldedContains) {
  // Upper case appears in queries, in texts and in both, also inside a class, inside braces and
  // outside ASCII. The empty query matches everything, the empty text included.
  const MatchCase cases[] = {
      {"Web", "web-portal", true},
      {"Web", "WEBSITE", true},
      {"Web", "wbe", false},
      {"w?b", "WAB", true},
      {"[A-C]x", "bx", true},
      {"{ALPHA,beta}", "pre-Alpha-post", true},
      {"ÄB", "xäbx", true},
      {"", "anything", true},
      {"", "", true},
      {"a b", "A B", true},
  };
  for (const auto& c : cases) {
    auto g = FoldedContains::Compile(c.pattern);
    ASSERT_TRUE(g.ok()) << c.pattern << ": " << g.error().Text();
    EXPECT_EQ(g->Match(c.text), c.want) << c.pattern << " vs " << c.text;
  }
  auto bad = FoldedContains::Compile("[ab");
  ASSERT_FALSE(bad.ok());
  // The error quotes the wrapped pattern, not the query: the added final star falls inside the
  // open class, so "]" is still missing at the end.
  EXPECT_EQ(bad.error().Text(), "invalid glob pattern \"*[ab*\": unclosed \"[\"");
}

}  // namespace
}  // namespace support
