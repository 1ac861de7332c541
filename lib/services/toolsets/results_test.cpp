// Table tests of the tool result builders.
#include "lib/services/toolsets/results.h"

#include <gtest/gtest.h>

namespace toolsets {
namespace {

// A text that does not parse is recorded as a failure and replaced by a default value, so the
// tables can still be built.
json::Value parse(const char* text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

TEST(Results, JSONText) {
  struct Case {
    const char* name;
    json::Value value;
    const char* want;
  } cases[] = {
      {"absent value", json::Value(), "null"},
      {"key order kept as read", parse(R"({"b":1,"a":2})"), R"({"b":1,"a":2})"},
      {"html escapes", json::Value("<a href=\"x\">&</a>"), R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"number text kept", parse(R"([1.0,1e3,-0,12345678901234567890])"), "[1.0,1e3,-0,12345678901234567890]"},
      {"float64 form", json::Value(1e21), "1e+21"},
      {"float64 small", json::Value(0.000001), "0.000001"},
      {"empty list", json::Value::EmptyArray(), "[]"},
  };
  // Each row goes through the json::Value overload and must give exactly one text item without the
  // error flag. The parsed numbers keep their spelling, 1.0 and 1e3, while numbers built from a
  // double are formatted, 1e21 as 1e+21.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = NewToolResultJSON(c.value);
    ASSERT_TRUE(r.ok());
    // The size is asserted, not just expected, because the next lines index the first item.
    ASSERT_EQ(r->content.size(), 1u);
    EXPECT_EQ(r->content[0].type, "text");
    EXPECT_EQ(r->content[0].text, c.want);
    EXPECT_FALSE(r->is_error);
  }
}

// The failed value is declared as an Expected, which selects the overload that adds the "failed to
// marshal response" prefix in front of the original text.
TEST(Results, MarshalFailure) {
  support::Expected<json::Value> bad = support::Error::New("json: unsupported value: NaN");
  auto r = NewToolResultJSON(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "failed to marshal response: json: unsupported value: NaN");
}

TEST(Results, Text) {
  EXPECT_EQ(NewToolResultText("a<b").content.at(0).text, "a<b");
  auto ok = NewToolResultText(json::Value("x"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->content.at(0).text, "x");
  auto bad = NewToolResultText(json::Value(5));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "content must be a string");
  auto err = NewToolResultError("boom");
  EXPECT_TRUE(err.is_error);
  ASSERT_EQ(err.content.size(), 1u);
  EXPECT_EQ(err.content[0].text, "boom");
}

// Four additions leave two items: std::nullopt adds none, the object and the default json::Value
// add one each, and the failed value adds none and returns its error without a prefix.
TEST(Results, Multi) {
  ToolResultMulti m = NewToolResultMulti();
  EXPECT_TRUE(m.content.empty());
  EXPECT_TRUE(m.AddJSONTextContent(std::nullopt).ok());
  EXPECT_TRUE(m.content.empty());
  EXPECT_TRUE(m.AddJSONTextContent(parse(R"({"a":"<"})")).ok());
  EXPECT_TRUE(m.AddJSONTextContent(json::Value()).ok());
  support::Expected<json::Value> bad = support::Error::New("bad value");
  EXPECT_EQ(m.AddJSONTextContent(bad).Text(), "bad value");
  ASSERT_EQ(m.content.size(), 2u);
  EXPECT_EQ(m.content[0].text, R"({"a":"\u003c"})");
  EXPECT_EQ(m.content[1].text, "null");
  EXPECT_FALSE(m.is_error);
}

}  // namespace
}  // namespace toolsets
