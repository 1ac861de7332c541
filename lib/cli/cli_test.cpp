// Tests of the command-line layer's own parts: string-list flags and the
// CSV reading of their values.
#include "lib/cli/cli.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

// Table-driven checks of two routes to the same CSV rules: values set one after another on a
// string-list flag, and single records handed straight to the reader. Each row is compared with
// the exact list or the exact error text it must give.
TEST(StringSliceFlagTest, FirstUseReplacesLaterAppend) {
  struct Case {
    std::vector<std::string> values;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {"all"}},
      {{"a,b"}, {"a", "b"}},
      {{"a", "b"}, {"a", "b"}},
      {{"\"a,b\",c"}, {"a,b", "c"}},
      {{""}, {}},
      {{"x", ""}, {"x"}},
      {{"a,,b"}, {"a", "", "b"}},
  };
  for (const auto& c : cases) {
    // A new set for each row, because whether a flag was used before decides if a value replaces
    // or appends.
    FlagSet fs;
    std::vector<std::string> list;
    fs.StringSlice(&list, "toolsets", 0, {"all"}, "");
    // The first value drops the default: {""} leaves an empty list, not {"all"}.
    for (const auto& v : c.values) ASSERT_FALSE(fs.flags()[0]->Set(v));
    EXPECT_EQ(list, c.want);
  }
}

// Columns in the errors count from 1: in ab"c the stray quote is the third byte, hence column 3.
TEST(ReadCSVRecordTest, Table) {
  struct Case {
    const char* in;
    std::vector<std::string> want;
    const char* error;
  } cases[] = {
      {"a,b", {"a", "b"}, nullptr},
      {"\"a\"\"b\",c", {"a\"b", "c"}, nullptr},
      {" a , b", {" a ", " b"}, nullptr},
      {"a\nb", {"a"}, nullptr},
      {"a\r\n", {"a"}, nullptr},
      {"ab\"c", {}, "parse error on line 1, column 3: bare \" in non-quoted-field"},
      {"\"ab\"c", {}, "parse error on line 1, column 5: extraneous or missing \" in quoted-field"},
      {"\"ab", {}, "parse error on line 1, column 4: extraneous or missing \" in quoted-field"},
  };
  for (const auto& c : cases) {
    auto got = ReadCSVRecord(c.in);
    if (c.error) {
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.error().Text(), c.error) << c.in;
    } else {
      ASSERT_TRUE(got.ok()) << c.in;
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
}

}  // namespace
}  // namespace cli
