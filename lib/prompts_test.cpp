// Tests of prompt files, argument substitution and prompts/get answers.
#include "lib/prompts.h"

#include <gtest/gtest.h>

#include "lib/json/json.h"

namespace servers {
namespace {

// Keys that are absent leave the struct defaults in place: p1 has no description and reads as "",
// and b has no required and stays false. The unknown key extra is skipped rather than refused.
TEST(ParsePromptsFileTest, ReadsRecordsAndIgnoresUnknownKeys) {
  auto prompts = ParsePromptsFile(R"(prompts:
  - name: p1
    extra: ignored
    arguments:
      - name: a
        required: true
      - name: b
    messages:
      - role: user
        content: |
          hi {{a}}
  - name: p2
)");
  ASSERT_TRUE(prompts.ok()) << prompts.error().Text();
  ASSERT_EQ(prompts->size(), 2u);
  const Prompt& p1 = (*prompts)[0];
  EXPECT_EQ(p1.Name, "p1");
  EXPECT_EQ(p1.Description, "");
  ASSERT_EQ(p1.Arguments.size(), 2u);
  EXPECT_TRUE(p1.Arguments[0].Required);
  EXPECT_FALSE(p1.Arguments[1].Required);
  ASSERT_EQ(p1.Messages.size(), 1u);
  // A YAML literal block drops the indentation but keeps the final line break, hence the trailing
  // "\n". Reading leaves the placeholder as it is; it is filled in only when a request arrives.
  EXPECT_EQ(p1.Messages[0].Content, "hi {{a}}\n");
  EXPECT_TRUE((*prompts)[1].Messages.empty());
}

// The first row breaks YAML syntax; the others are well-formed but hold the wrong type, which
// gives the "unmarshal errors" heading and the line of the offending value, counted from 1.
TEST(ParsePromptsFileTest, Errors) {
  struct Case {
    const char* yaml;
    const char* want;
  } cases[] = {
      {"prompts: [", "yaml: line 1: did not find expected node content"},
      {"prompts:\n  - name: [a]\n", "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into string"},
      {"prompts:\n  - arguments:\n      - required: maybe\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `maybe` into bool"},
      {"prompts: 5\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `5` into []servers.Prompt"},
  };
  for (const auto& c : cases) {
    auto got = ParsePromptsFile(c.yaml);
    ASSERT_FALSE(got.ok()) << c.yaml;
    EXPECT_EQ(got.error().Text(), c.want) << c.yaml;
  }
  // An empty document is no error, and neither is one without the key "prompts", which gives an
  // empty list.
  EXPECT_TRUE(ParsePromptsFile("").ok());
  EXPECT_TRUE(ParsePromptsFile("other: 1\n")->empty());
}

// In "{{{x}}}" the match starts at the second brace, so one brace is left on each side of the
// value: "{v}". An empty value removes the placeholder and nothing around it.
TEST(ReplaceArgTest, Table) {
  struct Case {
    const char* text;
    const char* name;
    const char* value;
    const char* want;
  } cases[] = {
      {"a {{x}} b {{x}}", "x", "1", "a 1 b 1"},
      {"{{x}}", "x", "{{x}}", "{{x}}"},  // an inserted value is not searched again
      {"{{{x}}}", "x", "v", "{v}"},
      {"none", "x", "v", "none"},
      {"\"{{x}}\"", "x", "", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(replaceArg(c.text, c.name, c.value), c.want) << c.text;
}

// Only a is marked required. The placeholder of b stands in both messages, so a missing b shows
// whether the flag matters.
Prompt twoArgs() {
  return Prompt{"p", "desc", {{"a", "", true}, {"b", "", false}}, {{"system", "{{a}} and {{b}}"}, {"user", "u {{b}}"}}};
}

TEST(CreateMCPPromptResultTest, FillsEveryArgumentInOrder) {
  // The value of a fills in b's placeholder, which b's turn then replaces.
  auto got = createMCPPromptResult({{"a", "{{b}}!"}, {"b", "B"}}, twoArgs());
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].role, "system");
  // Arguments are applied in declared order: "{{a}} and {{b}}" becomes "{{b}}! and {{b}}", then
  // "B! and B". Taking b first would leave "{{b}}! and B".
  EXPECT_EQ((*got)[0].content.text, "B! and B");
  EXPECT_EQ((*got)[1].content.text, "u B");
}

TEST(CreateMCPPromptResultTest, EveryDeclaredArgumentMustBeGiven) {
  auto got = createMCPPromptResult({{"a", "x"}}, twoArgs());
  ASSERT_FALSE(got.ok());
  // Being declared is what counts: b fails when missing although its Required is false.
  EXPECT_EQ(got.error().Text(), "error getting argument b");
  Prompt none{"p", "d", {{"a", "", true}}, {}};
  // Without messages there is nothing to fill in, so even a missing required argument gives an
  // empty list, not an error.
  EXPECT_TRUE(createMCPPromptResult({}, none)->empty());
}

TEST(RegisterPromptTest, ServesPromptsGet) {
  mcp::Server server("t", "0.0.1", mcp::ServerOptions{.prompts = true});
  // The Prompt is a temporary that dies at the end of this statement; the later requests work
  // because the handler holds its own copy.
  twoArgs().RegisterPrompt(server);
  auto list = json::Parse(*mcp::LineSession(server).Handle(R"({"jsonrpc":"2.0","id":1,"method":"prompts/list"})"));
  ASSERT_TRUE(list.ok());
  const json::Value* prompts = list->find("result")->find("prompts");
  ASSERT_EQ(prompts->size(), 1u);
  // The listing leaves out required for b, where it is false, and the empty argument descriptions.
  EXPECT_EQ(json::Write(prompts->as_array()[0]),
            R"({"arguments":[{"name":"a","required":true},{"name":"b"}],"description":"desc","name":"p"})");

  auto ok = json::Parse(*mcp::LineSession(server).Handle(
      R"({"jsonrpc":"2.0","id":2,"method":"prompts/get","params":{"name":"p","arguments":{"a":"1","b":"2"}}})"));
  ASSERT_TRUE(ok.ok());
  const json::Value* result = ok->find("result");
  ASSERT_NE(result, nullptr) << json::Write(*ok);
  EXPECT_EQ(result->find("description")->as_string(), "desc");
  EXPECT_EQ(result->find("messages")->as_array()[0].find("content")->find("text")->as_string(), "1 and 2");

  auto bad = json::Parse(*mcp::LineSession(server).Handle(
      R"({"jsonrpc":"2.0","id":3,"method":"prompts/get","params":{"name":"p","arguments":{"a":"1"}}})"));
  ASSERT_TRUE(bad.ok());
  const json::Value* error = bad->find("error");
  ASSERT_NE(error, nullptr) << json::Write(*bad);
  // The handler puts its own prefix before the text from createMCPPromptResult. The failure comes
  // back as a JSON-RPC error with -32602, the code for invalid params, not as a result.
  EXPECT_EQ(error->find("message")->as_string(), "error creating mcp prompt result: error getting argument b");
  EXPECT_EQ(json::Write(*error->find("code")), "-32602");
}

}  // namespace
}  // namespace servers
