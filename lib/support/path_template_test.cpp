// Filling path templates: escaping by mode, refusal of "." and "..",
// placeholders left alone.
#include "lib/support/path_template.h"

#include <gtest/gtest.h>

namespace support {
namespace {

TEST(FillPathTemplate, Table) {
  using Values = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    const char* pattern;
    Values values;
    PathValues mode;
    const char* want;  // the path, or the error text when `fails`
    bool fails = false;
  } cases[] = {
      {"escaped as one segment", "/v1/{id}/x", {{"id", "a/b?c d"}}, PathValues::EscapeEach, "/v1/a%2Fb%3Fc%20d/x"},
      {"as given", "/v1/{id}/x", {{"id", "a%2Fb/c"}}, PathValues::AsGiven, "/v1/a%2Fb/c/x"},
      {"every occurrence", "/{a}/{a}", {{"a", "1"}}, PathValues::EscapeEach, "/1/1"},
      {"unknown placeholder kept", "/{a}/{b}", {{"a", "1"}}, PathValues::EscapeEach, "/1/{b}"},
      {"filled value not filled again", "/{a}/{b}", {{"a", "{b}"}, {"b", "2"}}, PathValues::AsGiven, "/{b}/2"},
      {"nested brace", "/{x{a}", {{"a", "1"}}, PathValues::EscapeEach, "/{x1"},
      {"unclosed brace", "/{a", {{"a", "1"}}, PathValues::EscapeEach, "/{a"},
      {"empty value", "/v1/{a}/x", {{"a", ""}}, PathValues::EscapeEach, "/v1//x"},
      {"dots inside a value allowed", "/{a}", {{"a", "..."}}, PathValues::EscapeEach, "/..."},
      {"dot refused", "/v1/{id}", {{"id", "."}}, PathValues::EscapeEach,
       "path parameter id must not be \".\": it would change the request path", true},
      {"dot-dot refused as given", "/v1/{id}", {{"id", ".."}}, PathValues::AsGiven,
       "path parameter id must not be \"..\": it would change the request path", true},
  };
  for (const auto& c : cases) {
    auto got = FillPathTemplate(c.pattern, c.values, c.mode);
    if (c.fails) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Text(), c.want) << c.name;
    } else {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace support
