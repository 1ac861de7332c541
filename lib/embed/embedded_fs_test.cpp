// Tests of the compiled-in file tree lookups.
#include "lib/embed/embedded_fs.h"

#include <gtest/gtest.h>

namespace embed {
namespace {

// Checks the lookups against a small hand-made tree: contents, errors, and folders inferred from
// file paths.
const unsigned char kA[] = "alpha";
const unsigned char kB[] = "beta";
// Sizes leave out the literal's closing NUL, so "alpha" is 5. Size 0 makes an empty file despite
// its data. z.yaml stands before a.yaml so that the listing must be sorted to pass.
const EmbeddedFile kFiles[] = {
    {"prompts/jorv/z.yaml", kA, 5},
    {"prompts/jorv/a.yaml", kB, 4},
    {"prompts/jorv/sub/c.yaml", kB, 4},
    {"prompts/orlan/x.yaml", kA, 0},
};
// The count must match the rows above.
const EmbeddedFS kFS(kFiles, 4);

TEST(EmbeddedFSTest, ReadFile) {
  EXPECT_EQ(*kFS.ReadFile("prompts/jorv/z.yaml"), "alpha");
  EXPECT_EQ(*kFS.ReadFile("prompts/orlan/x.yaml"), "");
  EXPECT_EQ(kFS.ReadFile("prompts/none.yaml").error().Text(), "open prompts/none.yaml: file does not exist");
  // A folder gets its own error, distinct from a missing file.
  EXPECT_EQ(kFS.ReadFile("prompts/jorv").error().Text(), "read prompts/jorv: is a directory");
}

TEST(EmbeddedFSTest, ReadDirInNameOrder) {
  auto entries = kFS.ReadDir("prompts/jorv");
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "a.yaml");
  EXPECT_EQ((*entries)[1].name, "sub");
  EXPECT_TRUE((*entries)[1].is_dir);
  EXPECT_EQ((*entries)[2].name, "z.yaml");
  // Names are case-sensitive.
  EXPECT_EQ(kFS.ReadDir("prompts/JORV").error().Text(), "open prompts/JORV: file does not exist");
  // A partial folder name must not match.
  EXPECT_EQ(kFS.ReadDir("prompts/jor").error().Text(), "open prompts/jor: file does not exist");
}

}  // namespace
}  // namespace embed
