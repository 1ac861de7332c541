// Table test of the Go-compatible base64 forms.
#include "lib/support/base64.h"

#include <gtest/gtest.h>

namespace support {
namespace {

TEST(Base64, RoundTrip) {
  // The plain texts cover each remainder of the length modulo three. The last one splits into 62,
  // 63, 62, 63, so its text consists only of the two characters in which the alphabets differ.
  struct Case {
    std::string plain;
    const char* std_text;
    const char* raw_url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.std_text);
    EXPECT_EQ(Base64Encode(c.plain, Base64Encoding::Std), c.std_text);
    EXPECT_EQ(Base64Encode(c.plain, Base64Encoding::RawURL), c.raw_url);
    EXPECT_EQ(*Base64Decode(c.std_text, Base64Encoding::Std), c.plain);
    EXPECT_EQ(*Base64Decode(c.raw_url, Base64Encoding::RawURL), c.plain);
  }
}

TEST(Base64, DecodeErrors) {
  // Positions count from zero. "Zg" in Std reports the start of its unfinished quantum, 2 - 2 = 0,
  // and "abcde" in RawURL reports its lone fifth character, 5 - 1 = 4. In RawURL '=' is an
  // ordinary illegal character, so "Zg==" fails at byte 2.
  struct Case {
    const char* in;
    Base64Encoding enc;
    const char* error;  // nullptr: decodes
  } cases[] = {
      {"Zg", Base64Encoding::Std, "illegal base64 data at input byte 0"},
      {"Zg=", Base64Encoding::Std, "illegal base64 data at input byte 3"},
      {"Zg==x", Base64Encoding::Std, "illegal base64 data at input byte 4"},
      {"Z===", Base64Encoding::Std, "illegal base64 data at input byte 1"},
      {"Zm9v\r\nZg==", Base64Encoding::Std, nullptr},
      {"-_", Base64Encoding::Std, "illegal base64 data at input byte 0"},
      {"Zg==", Base64Encoding::RawURL, "illegal base64 data at input byte 2"},
      {"ab+c", Base64Encoding::RawURL, "illegal base64 data at input byte 2"},
      {"abcde", Base64Encoding::RawURL, "illegal base64 data at input byte 4"},
      {"Zm9\nv", Base64Encoding::RawURL, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = Base64Decode(c.in, c.enc);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), c.error);
    } else {
      // Rows without an error check only that decoding succeeds, not the bytes.
      EXPECT_TRUE(r.ok()) << r.error().Text();
    }
  }
}

}  // namespace
}  // namespace support
