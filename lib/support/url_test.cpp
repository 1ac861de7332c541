// URL escaping and parsing.
#include "lib/support/url.h"

#include <gtest/gtest.h>

namespace support {
namespace {

struct UrlPair {
  std::string in;
  std::string out;
};

TEST(URLTest, Escaping) {
  const UrlPair query[] = {{"a b&c=d/e?", "a+b%26c%3Dd%2Fe%3F"}, {"-_.~", "-_.~"}, {"\xc3\xa9", "%C3%A9"}};
  for (const auto& c : query) EXPECT_EQ(QueryEscape(c.in), c.out);
  const UrlPair path[] = {{"a b/c;d,e?", "a%20b%2Fc%3Bd%2Ce%3F"}, {"$&+:=@", "$&+:=@"}, {"..", ".."}};
  for (const auto& c : path) EXPECT_EQ(PathEscape(c.in), c.out);
  EXPECT_EQ(EncodeQueryValues({}), "");
  EXPECT_EQ(EncodeQueryValues({{"z", {"2", "1"}}, {"a b", {"x&y"}}, {"m", {}}}), "a+b=x%26y&z=2&z=1");
  EXPECT_EQ(QueryUnescape("a+b%26").value(), "a b&");
  EXPECT_FALSE(QueryUnescape("%zz").ok());
  EXPECT_FALSE(QueryUnescape("%4").ok());
}

TEST(URLTest, Parse) {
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
  // A password never reaches an error text.
  EXPECT_EQ(ParseURL("http://u:pw@h:x/").error().Text(), "parse \"http://u:***@h:x/\": invalid port \":x\" after host");
}

// The path as a parsed URL writes it: kept as given while it is a valid
// escaped form of the same path, written anew from the decoded path when
// it holds a byte that must be escaped.
TEST(URLTest, WrittenPath) {
  const UrlPair cases[] = {
      {"http://localhost:1234/a b", "http://localhost:1234/a%20b"},
      {"http://h/a b/rest/v1.0/sessions?token=t%2B1", "http://h/a%20b/rest/v1.0/sessions?token=t%2B1"},
      {"http://h/a%20b", "http://h/a%20b"},
      {"http://h/a%2Fb", "http://h/a%2Fb"},
      {"http://h/a%2fb", "http://h/a%2fb"},
      {"http://h/a(b)!*'[c]", "http://h/a(b)!*'[c]"},
      {"http://h/$&+,;=:@~", "http://h/$&+,;=:@~"},
      {"http://h/a\"b{c}|d^e`f<g>\\", "http://h/a%22b%7Bc%7D%7Cd%5Ee%60f%3Cg%3E%5C"},
      {"http://h/\xc3\xa9t\xc3\xa9", "http://h/%C3%A9t%C3%A9"},
      // Once a byte must be escaped the escapes as given are not kept.
      {"http://h/a b%2Fc(d)", "http://h/a%20b/c%28d%29"},
      {"http://h/p#a?b!'c d", "http://h/p#a?b!%27c%20d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = ParseURL(c.in);
    ASSERT_TRUE(u.ok()) << u.error().Text();
    EXPECT_EQ(u->String(), c.out);
  }
  URL built;
  built.scheme = "https";
  built.host = "h";
  built.path = "/a(b) c?d!*'/e;f,g";
  EXPECT_EQ(built.EscapedPath(), "/a%28b%29%20c%3Fd%21%2A%27/e;f,g");
}

TEST(URLTest, ParseQuery) {
  using Q = std::map<std::string, std::vector<std::string>>;
  EXPECT_EQ(ParseQuery(""), Q{});
  EXPECT_EQ(ParseQuery("a=1&b=x+y&a=2&c"), (Q{{"a", {"1", "2"}}, {"b", {"x y"}}, {"c", {""}}}));
  EXPECT_EQ(ParseQuery("k%5B0%5D=%26&bad=%zz&x;y=1&&"), (Q{{"k[0]", {"&"}}}));
}

}  // namespace
}  // namespace support
