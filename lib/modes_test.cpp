// Tests of the mode table and of loading a mode's instructions and prompts.
#include "lib/modes.h"

#include <gtest/gtest.h>

#include "lib/embedded.h"

namespace servers {
namespace {

// Pins down the mode table and the loaders against the real embedded files. The lookup cases come
// first, then the joined instruction text, the error texts for missing files, and finally the
// parsed prompt. Changing an embedded prompt or adding a second one to a mode therefore means
// updating the expectations here.
TEST(ServerModeTest, LookupIsExact) {
  struct Case {
    const char* key;
    const char* name;  // nullptr: not found
  } cases[] = {{"orlan", "Tolvern Orlan"}, {"jorv", "Tolvern JORV"}, {"Orlan", nullptr}, {"platform", nullptr},
               {"", nullptr}, {"jorv ", nullptr}};
  // The misses cover wrong case, an unknown key, an empty key and a trailing space, so the lookup
  // must neither fold case nor trim.
  for (const auto& c : cases) {
    auto m = GetServerMode(c.key);
    if (c.name) {
      ASSERT_TRUE(m.has_value()) << c.key;
      EXPECT_EQ(m->Name, c.name);
    } else {
      EXPECT_FALSE(m.has_value()) << c.key;
    }
  }
}

std::string file(const char* path) { return *InstructionsFS().ReadFile(path); }

TEST(ServerModeTest, InstructionsJoinedInOrder) {
  auto orlan = GetServerMode("orlan")->GetInstructions();
  ASSERT_TRUE(orlan.ok());
  EXPECT_EQ(*orlan, file("instructions/instructions-general.txt") + "\n\n" +
                        file("instructions/instructions-orlan.txt") + "\n\n" +
                        file("instructions/instructions-ticket.txt") + "\n\n");
  auto jorv = GetServerMode("jorv")->GetInstructions();
  ASSERT_TRUE(jorv.ok());
  EXPECT_EQ(*jorv, file("instructions/instructions-general.txt") + "\n\n" +
                       file("instructions/instructions-jorv.txt") + "\n\n");
}

TEST(ServerModeTest, MissingFilesFail) {
  // Built by hand, since no table entry has missing files. GetInstructions passes the file error
  // on unchanged, while GetPrompts puts the mode key in front of it.
  ServerMode bad{"nomode", "X", {"instructions/none.txt"}};
  EXPECT_EQ(bad.GetInstructions().error().Text(), "open instructions/none.txt: file does not exist");
  EXPECT_EQ(bad.GetPrompts().error().Text(), "failed to load prompts for nomode: open prompts/nomode: file does not exist");
}

TEST(ServerModeTest, EachModeHasTheAnalyseFailurePrompt) {
  for (const char* key : {"orlan", "jorv"}) {
    auto prompts = GetServerMode(key)->GetPrompts();
    ASSERT_TRUE(prompts.ok()) << prompts.error().Text();
    // An assertion rather than an expectation, because the next line indexes the first prompt.
    ASSERT_EQ(prompts->size(), 1u);
    const Prompt& p = (*prompts)[0];
    EXPECT_EQ(p.Name, "analyse-failure");
    EXPECT_EQ(p.Description, "This prompt is used to analyze the failure of a test case.\n");
    ASSERT_EQ(p.Arguments.size(), 1u);
    EXPECT_EQ(p.Arguments[0].Name, "pullRequestURL");
    EXPECT_EQ(p.Arguments[0].Description, "The pull-request URL");
    EXPECT_TRUE(p.Arguments[0].Required);
    ASSERT_EQ(p.Messages.size(), 2u);
    EXPECT_EQ(p.Messages[0].Role, "system");
    EXPECT_EQ(p.Messages[1].Role, "user");
    // The placeholder is still in its braces: loading does not fill in arguments.
    EXPECT_NE(p.Messages[1].Content.find("\"{{pullRequestURL}}\" failed with the following error message:"),
              std::string::npos);
    EXPECT_EQ(p.Messages[1].Content.back(), '\n');
  }
}

}  // namespace
}  // namespace servers
