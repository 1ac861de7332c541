// Go-compatible forms of quoting, durations, case and URL escaping.
#include "lib/support/text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace support {
namespace {

struct Pair {
  std::string in;
  std::string out;
};

TEST(TextTest, Quote) {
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

TEST(TextTest, ParseDuration) {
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
      ASSERT_FALSE(d.ok()) << c.in;
      EXPECT_EQ(d.error().Text(), c.err);
    } else {
      ASSERT_TRUE(d.ok()) << c.in << d.error().Text();
      EXPECT_EQ(d->count(), c.ns) << c.in;
    }
  }
}

TEST(TextTest, FormatDuration) {
  struct Case {
    int64_t ns;
    const char* out;
  };
  const Case cases[] = {
      {0, "0s"},           {1, "1ns"},          {1500, "1.5\xc2\xb5s"},
      {500'000'000, "500ms"}, {1'500'000'000, "1.5s"}, {90'000'000'000, "1m30s"},
      {7'200'000'000'000, "2h0m0s"}, {-5'000'000'000, "-5s"}, {3'723'500'000'000, "1h2m3.5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(Duration(c.ns)), c.out);
}

TEST(TextTest, CaseAndSpace) {
  EXPECT_EQ(ToLower("HeLLo \xc3\x89\xce\xa3"), "hello \xc3\xa9\xcf\x83");
  EXPECT_EQ(ToUpper("abc\xc3\xa9"), "ABC\xc3\x89");
  EXPECT_EQ(TrimSpace(" \t\n x y \xc2\xa0\xe3\x80\x80"), "x y");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_TRUE(EqualFold("Go", "GO"));
  EXPECT_TRUE(EqualFold("\xc3\xa9", "\xc3\x89"));
  EXPECT_FALSE(EqualFold("a", "ab"));
}

TEST(TextTest, Escaping) {
  const Pair query[] = {{"a b&c=d/e?", "a+b%26c%3Dd%2Fe%3F"}, {"-_.~", "-_.~"}, {"\xc3\xa9", "%C3%A9"}};
  for (const auto& c : query) EXPECT_EQ(QueryEscape(c.in), c.out);
  const Pair path[] = {{"a b/c;d,e?", "a%20b%2Fc%3Bd%2Ce%3F"}, {"$&+:=@", "$&+:=@"}, {"..", ".."}};
  for (const auto& c : path) EXPECT_EQ(PathEscape(c.in), c.out);
  EXPECT_EQ(EncodeQueryValues({}), "");
  EXPECT_EQ(EncodeQueryValues({{"z", {"2", "1"}}, {"a b", {"x&y"}}, {"m", {}}}), "a+b=x%26y&z=2&z=1");
  EXPECT_EQ(QueryUnescape("a+b%26").value(), "a b&");
  EXPECT_FALSE(QueryUnescape("%zz").ok());
  EXPECT_FALSE(QueryUnescape("%4").ok());
}

TEST(TextTest, ParseURL) {
  auto u = ParseURL("https://user:secret@API.example.com:8443/a%20b/c?x=1#frag");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->Hostname(), "API.example.com");
  EXPECT_EQ(u->Port(), "8443");
  EXPECT_EQ(u->path, "/a b/c");
  EXPECT_EQ(u->raw_query, "x=1");
  EXPECT_EQ(u->Redacted(), "https://user:***@API.example.com:8443/a%20b/c?x=1#frag");
  EXPECT_EQ(u->String(), "https://user:secret@API.example.com:8443/a%20b/c?x=1#frag");

  auto bare = ParseURL("example.com");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->scheme, "");
  EXPECT_EQ(bare->host, "");
  EXPECT_EQ(bare->path, "example.com");

  auto v6 = ParseURL("https://[::1]:80/x");
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->Hostname(), "::1");

  EXPECT_EQ(ParseURL(":foo").error().Text(), "parse \":foo\": missing protocol scheme");
  EXPECT_EQ(ParseURL("http://h:x/").error().Text(), "parse \"http://h:x/\": invalid port \":x\" after host");
  EXPECT_EQ(ParseURL("a:b/c").ok(), true);
  EXPECT_EQ(ParseURL("http://bad host/").error().Text(),
            "parse \"http://bad host/\": invalid character \" \" in host name");
  EXPECT_TRUE(ParseURL("http://h_1.example-x.com:80").ok());
  EXPECT_EQ(ParseURL("1a:b").error().Text(), "parse \"1a:b\": first path segment in URL cannot contain colon");
}

TEST(TextTest, RedactURLPasswords) {
  EXPECT_EQ(RedactURLPasswords("url=https://u:p@h/x and http://h2/y"), "url=https://u:***@h/x and http://h2/y");
  EXPECT_EQ(RedactURLPasswords("no url"), "no url");
  EXPECT_EQ(RedactURLPasswords("https://onlyuser@h"), "https://onlyuser@h");
}

TEST(TextTest, FormatFloatShortest) {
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

TEST(TextTest, FormatRFC3339Nano) {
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

TEST(TextTest, ParseQuery) {
  using Q = std::map<std::string, std::vector<std::string>>;
  EXPECT_EQ(ParseQuery(""), Q{});
  EXPECT_EQ(ParseQuery("a=1&b=x+y&a=2&c"), (Q{{"a", {"1", "2"}}, {"b", {"x y"}}, {"c", {""}}}));
  EXPECT_EQ(ParseQuery("k%5B0%5D=%26&bad=%zz&x;y=1&&"), (Q{{"k[0]", {"&"}}}));
}

}  // namespace
}  // namespace support
