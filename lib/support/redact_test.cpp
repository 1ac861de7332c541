// Passwords of URLs in free text.
#include "lib/support/redact.h"

#include <gtest/gtest.h>

namespace support {
namespace {

TEST(RedactTest, URLPasswords) {
  EXPECT_EQ(RedactURLPasswords("url=https://u:p@h/x and http://h2/y"), "url=https://u:***@h/x and http://h2/y");
  EXPECT_EQ(RedactURLPasswords("no url"), "no url");
  EXPECT_EQ(RedactURLPasswords("https://onlyuser@h"), "https://onlyuser@h");
}

}  // namespace
}  // namespace support
