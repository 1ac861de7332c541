// The display form of URLs and the scrub of free text.
#include "lib/support/redact.h"

#include <gtest/gtest.h>

namespace support {
namespace {

struct RedactPair {
  std::string in;
  std::string out;
};

TEST(RedactTest, DisplayURL) {
  const RedactPair cases[] = {
      {"https://bob:s3cret@h.example:8443/x?q=1", "https://bob:***@h.example:8443/x?q=1"},
      {"bob:s3cret@h.example/x", "bob:***@h.example/x"},
      {"bob@h.example", "bob@h.example"},
      {"orlan.tolvern.com", "orlan.tolvern.com"},
      {"", ""},
  };
  for (const RedactPair& c : cases) EXPECT_EQ(DisplayURL(c.in), c.out) << c.in;
}

TEST(RedactTest, URLPasswords) {
  EXPECT_EQ(RedactURLPasswords("url=https://u:p@h/x and http://h2/y"), "url=https://u:***@h/x and http://h2/y");
  EXPECT_EQ(RedactURLPasswords("no url"), "no url");
  EXPECT_EQ(RedactURLPasswords("https://onlyuser@h"), "https://onlyuser@h");
}

}  // namespace
}  // namespace support
