// Error chains and Go's texts of system errors.
#include "lib/support/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace support {
namespace {

// The chain test checks both sides of wrapping: the joined text, and the cause still reachable
// with its own text. The table below then fixes the C library's messages after the change of the
// first letter.
TEST(ErrorTest, WrapKeepsTheCause) {
  Error cause = Error::New("boom");
  Error err = Error::Wrap("error doing it", cause);
  EXPECT_EQ(err.Text(), "error doing it: boom");
  ASSERT_NE(err.Unwrap(), nullptr);
  EXPECT_EQ(err.Unwrap()->Text(), "boom");
  // A default Error means success and so converts to false.
  EXPECT_FALSE(Error());
}

// EDOTDOT covers the branch that keeps a capital followed by another capital.
TEST(ErrorTest, SystemErrorTexts) {
  struct Case {
    int err;
    const char* text;
  } cases[] = {
      {ENOENT, "no such file or directory"},
      {EPIPE, "broken pipe"},
      {EISDIR, "is a directory"},
      {EIO, "input/output error"},
      {ECONNREFUSED, "connection refused"},
      {EDOTDOT, "RFS specific error"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrnoText(c.err), c.text) << c.err;
  EXPECT_EQ(PathErrorText("open", "/x/y.log", ENOENT), "open /x/y.log: no such file or directory");
}

}  // namespace
}  // namespace support
