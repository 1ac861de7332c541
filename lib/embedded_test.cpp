// Tests of the program's compiled-in trees.
#include "lib/embedded.h"

#include <gtest/gtest.h>

namespace servers {
namespace {

TEST(EmbeddedFSTest, ProgramTreesHoldTheirFiles) {
  EXPECT_TRUE(InstructionsFS().ReadFile("instructions/instructions-jorv.txt").ok());
  auto orlan = PromptsFS().ReadDir("prompts/orlan");
  ASSERT_TRUE(orlan.ok());
  ASSERT_EQ(orlan->size(), 1u);
  EXPECT_EQ((*orlan)[0].name, "analyse-failure.yaml");
  // Both modes carry the same prompt text.
  EXPECT_EQ(*PromptsFS().ReadFile("prompts/orlan/analyse-failure.yaml"), *PromptsFS().ReadFile("prompts/jorv/jobs.yaml"));
}

}  // namespace
}  // namespace servers
