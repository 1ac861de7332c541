// Unicode letter case and white space.
#include "lib/support/strings.h"

#include <gtest/gtest.h>

namespace support {
namespace {

TEST(StringsTest, CaseAndSpace) {
  EXPECT_EQ(ToLower("HeLLo \xc3\x89\xce\xa3"), "hello \xc3\xa9\xcf\x83");
  EXPECT_EQ(ToUpper("abc\xc3\xa9"), "ABC\xc3\x89");
  EXPECT_EQ(TrimSpace(" \t\n x y \xc2\xa0\xe3\x80\x80"), "x y");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_TRUE(EqualFold("Go", "GO"));
  EXPECT_TRUE(EqualFold("\xc3\xa9", "\xc3\x89"));
  EXPECT_FALSE(EqualFold("a", "ab"));
}

}  // namespace
}  // namespace support
