// Tests of toolset selection, registration and the tool-definition builders.
#include "lib/services/toolsets/toolsets.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace toolsets {
namespace {

// Yields a tool that matters only for its name: the definition has the builders' defaults, and the
// handler returns an empty result that no test here asks for.
ServerTool fakeTool(const std::string& name) {
  return NewServerTool(NewTool(name), [](const mcp::RequestContext&, const mcp::CallToolRequest&)
                                          -> support::Expected<mcp::CallToolResult> { return mcp::CallToolResult{}; });
}

// Two groups as a mode run has them: tool names say toolset and kind.
std::vector<ToolsetGroup> fixtureGroups() {
  // Both toolsets of this group hold read and write tools, so a case can tell a mode that drops
  // the write tools from one that drops the whole toolset.
  ToolsetGroup orlan = NewToolsetGroup("Orlan", "Tolvern Orlan");
  Toolset components = NewToolset("components", "Component related tools");
  components.AddReadTools(fakeTool("components_r1"), fakeTool("components_r2"));
  components.AddWriteTools(fakeTool("components_w1"));
  Toolset users = NewToolset("users", "User related tools");
  users.AddReadTools(fakeTool("users_r1"));
  users.AddWriteTools(fakeTool("users_w1"));
  orlan.AddToolset(std::move(components));
  orlan.AddToolset(std::move(users));

  // The second group has a single read tool. It shows that one selection is applied across groups,
  // and that a toolset without write tools adds just its read tool in write mode.
  ToolsetGroup server = NewToolsetGroup("mcp_server", "Tolvern MCP server Info and Diagnostics Tools");
  Toolset diag = NewToolset("mcp_server_diagnostics", "Tolvern MCP server Info and Diagnostics Tools");
  diag.AddReadTools(fakeTool("diag_r1"));
  server.AddToolset(std::move(diag));
  return {orlan, server};
}

// Registers the fixture groups one after another under the same options and records the names
// instead of filling a server. Sorting makes the result independent of registration order, so
// expected lists must be written in sorted order; a tool registered twice would still show up
// twice.
std::vector<std::string> registered(const Options& options) {
  std::vector<std::string> names;
  AddToolFn add = [&](const mcp::Tool& tool, const ToolHandler&) { names.push_back(tool.name); };
  for (const auto& group : fixtureGroups()) group.RegisterTools(add, options);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ToolsetSelection, Table) {
  // Sorted, because it is compared with the sorted result of registered().
  const std::vector<std::string> all = {"components_r1", "components_r2", "components_w1", "diag_r1",
                                        "users_r1",      "users_w1"};
  // Each row runs the whole path from the items of --toolsets to the names registered. For
  // example, "components=n" with "all" gives the same three tools in either order, because a
  // toolset's own entry beats "all" wherever it stands.
  struct Case {
    const char* name;
    std::vector<std::string> items;
    std::vector<std::string> want;
    const char* error;  // nullptr: parse succeeds
  } cases[] = {
      {"default all", {"all"}, all, nullptr},
      {"all read-only", {"all=r"}, {"components_r1", "components_r2", "diag_r1", "users_r1"}, nullptr},
      {"single toolset leaves the rest out", {"components"}, {"components_r1", "components_r2", "components_w1"},
       nullptr},
      {"all with one off", {"all", "components=n"}, {"diag_r1", "users_r1", "users_w1"}, nullptr},
      {"one off before all", {"components=n", "all"}, {"diag_r1", "users_r1", "users_w1"}, nullptr},
      {"later item wins", {"components=r", "components=n"}, {}, nullptr},
      {"later item wins upwards", {"components=n", "components=w"},
       {"components_r1", "components_r2", "components_w1"}, nullptr},
      {"case folded", {"Components=R"}, {"components_r1", "components_r2"}, nullptr},
      {"blanks around the mode", {"components= r "}, {"components_r1", "components_r2"}, nullptr},
      {"leading blank in the name matches nothing", {" components=r"}, {}, nullptr},
      {"diagnostics by name", {"mcp_server_diagnostics"}, {"diag_r1"}, nullptr},
      {"unknown toolset has no effect", {"nosuch"}, {}, nullptr},
      {"empty selection", {}, {}, nullptr},
      {"mode with second equals", {"users=w=x"}, {}, "unknown toolset mode w=x"},
      {"empty mode", {"users="}, {}, "unknown toolset mode "},
      {"bad mode upper case", {"users=X"}, {}, "unknown toolset mode x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = AsToolsetOptions(c.items);
    if (c.error != nullptr) {
      ASSERT_FALSE(options.ok());
      // The text is compared whole. "users=w=x" splits at the first equals sign, which leaves
      // "w=x" as the mode, and "users=X" is reported as x because the letter is lower-cased before
      // it is looked up.
      EXPECT_EQ(options.error().Text(), c.error);
      continue;
    }
    // A failed ASSERT leaves the test function, so the rows after it do not run; a failed EXPECT
    // lets the loop go on.
    ASSERT_TRUE(options.ok()) << options.error().Text();
    EXPECT_EQ(registered(*options), c.want);
  }
}

// Through the MCP server: the selection decides the tools capability.
TEST(ToolsetSelection, ServerSeesOnlySelectedTools) {
  // The second row names a toolset that does not exist. It parses without error but registers
  // nothing, which leaves the server without tools.
  struct Case {
    std::vector<std::string> items;
    bool has_tools;
  } cases[] = {
      {{"all=r"}, true},
      {{"nosuch"}, false},
  };
  for (const Case& c : cases) {
    // A new server for each row, since tools registered for the first row would otherwise still be
    // there in the second.
    mcp::Server server("Tolvern Orlan", "0.0.1", mcp::ServerOptions{});
    auto options = AsToolsetOptions(c.items);
    ASSERT_TRUE(options.ok());
    for (const auto& group : fixtureGroups()) group.RegisterTools(server, *options);
    EXPECT_EQ(server.HasTools(), c.has_tools);
    auto reply = mcp::LineSession(server).Handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})");
    ASSERT_TRUE(reply.has_value());
    auto parsed = json::Parse(*reply);
    ASSERT_TRUE(parsed.ok());
    if (c.has_tools) {
      const json::Value* tools = parsed->find("result")->find("tools");
      ASSERT_NE(tools, nullptr);
      std::vector<std::string> names;
      for (const auto& t : tools->as_array()) names.push_back(t.find("name")->as_string());
      // Registration reaches users_r1 before diag_r1, because the diagnostics group comes second.
      // The reply is expected to have them the other way round, so the list is in name order, not
      // in the order of AddTool calls.
      EXPECT_EQ(names, (std::vector<std::string>{"components_r1", "components_r2", "diag_r1", "users_r1"}));
    } else {
      const json::Value* error = parsed->find("error");
      ASSERT_NE(error, nullptr) << *reply;
      // JSON-RPC's code for "method not found": with no tool registered, tools/list is answered as
      // an unknown method and not with an empty list.
      EXPECT_EQ(error->find("code")->number_text(), "-32601");
    }
  }
}

TEST(ToolsetSelection, OptionsGetMode) {
  Options o = NewOptions();
  EXPECT_FALSE(o.GetMode("x").has_value());
  // Two modes for one name: the second replaces the first, which is what makes a later item win in
  // the table above.
  o.SetMode("x", ModeRead);
  o.SetMode("x", ModeWrite);
  ASSERT_TRUE(o.GetMode("x").has_value());
  EXPECT_EQ(*o.GetMode("x"), ModeWrite);
  // ModeFor falls back where GetMode does not: "y" has no entry, so it gets ModeNone until "all"
  // is set and that entry's mode afterwards.
  EXPECT_EQ(o.ModeFor("y"), ModeNone);
  o.SetMode("all", ModeRead);
  EXPECT_EQ(o.ModeFor("y"), ModeRead);
}

TEST(Toolset, RegistersReadThenWriteInOrder) {
  Toolset t = NewToolset("t", "d");
  EXPECT_TRUE(t.Enabled);
  // Write tools go in first, so the expected read-then-write order can come only from
  // RegisterTools and not from the order of these calls.
  t.AddWriteTools(fakeTool("w1"), fakeTool("w2"));
  // A vector does not convert to ServerTool, so the template's constraint rules it out and the
  // vector overload is chosen.
  t.AddReadTools(std::vector<ServerTool>{fakeTool("r1"), fakeTool("r2")});
  std::vector<std::string> names;
  t.RegisterTools([&](const mcp::Tool& tool, const ToolHandler&) { names.push_back(tool.name); }, true, true);
  EXPECT_EQ(names, (std::vector<std::string>{"r1", "r2", "w1", "w2"}));
}

TEST(ToolsetGroupDeathTest, DuplicateNameStops) {
  ToolsetGroup g = NewToolsetGroup("g", "d");
  // EXPECT_EXIT runs its statement in a child process, so the exit with code 2 does not end the
  // test program. The message is matched against what the child writes to stderr.
  g.AddToolset(NewToolset("users", "a"));
  EXPECT_EXIT(g.AddToolset(NewToolset("users", "b")), testing::ExitedWithCode(2),
              "toolset with name users already exists in the group");
}

TEST(ToolBuilder, DefinitionJSON) {
  // The wanted JSON is compared as text, so key order counts. The hints come out in a fixed order:
  // "b" sets idempotent before destructive, yet destructive is written first. In "c", "required"
  // keeps zeta before alpha although the properties are sorted, and a default keeps the type it
  // was given, so pageNo is a number with the string "1" as its default.
  struct Case {
    const char* name;
    mcp::Tool tool;
    const char* schema;
    const char* annotations;
  } cases[] = {
      {"defaults", NewTool("a"), R"({"type":"object","properties":{}})",
       R"({"readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":true})"},
      {"title and hints",
       NewTool("b", WithTitleAnnotation("B - Get"), WithReadOnlyHintAnnotation(true),
               WithIdempotentHintAnnotation(true), WithDestructiveHintAnnotation(false),
               WithOpenWorldHintAnnotation(false)),
       R"({"type":"object","properties":{}})",
       R"({"title":"B - Get","readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false})"},
      {"properties sorted, required in declaration order",
       NewTool("c", WithString("zeta", Required(), Description("Z"), Pattern("^x$")),
               WithNumber("pageNo", DefaultString("1"), Description("page")),
               WithBoolean("alpha", Required(), DefaultBool(false)),
               WithString("kind", Enum({"A", "B"}), MinLength(1), DefaultNumber(2.5))),
       R"({"type":"object","properties":{"alpha":{"default":false,"type":"boolean"},)"
       R"("kind":{"default":2.5,"enum":["A","B"],"minLength":1,"type":"string"},)"
       R"("pageNo":{"default":"1","description":"page","type":"number"},)"
       R"("zeta":{"description":"Z","pattern":"^x$","type":"string"}},"required":["zeta","alpha"]})",
       R"({"readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::Write(c.tool.input_schema), c.schema);
    EXPECT_EQ(json::Write(c.tool.annotations), c.annotations);
  }
  // The characters <, & and > must reach the tool's description unchanged, without HTML or JSON
  // escaping.
  mcp::Tool d = NewTool("d", WithDescription("desc <&>"));
  EXPECT_EQ(d.name, "d");
  EXPECT_EQ(d.description, "desc <&>");
}

}  // namespace
}  // namespace toolsets
