// Tests of the JORV tool set-up, definitions and the checks that answer
// before any request is made.
#include "lib/services/jorv/tools.h"

#include <gtest/gtest.h>

#include <atomic>

namespace jorv_service {
namespace {

// Checks the JORV tools from set-up to the last point before an API request. InitTools fills a
// group, the tests take its "projects" toolset, and they either compare definitions or call
// handlers directly. Counted stands in for the context function: its error stops a handler after
// the parameter checks, and its counter shows whether the handler got that far. The serving-stop
// test uses a context that works, so there the handler goes on to the session request, which the
// cancelled token ends.
struct Counted {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  // The returned function holds its own copy of the shared pointer, so the ten handlers, which
  // each keep a copy of the function, add to one counter that the test can still read afterwards.
  GetJORVToolContextFn fn() {
    auto c = calls;
    return [c](const mcp::RequestContext&) -> support::Expected<JORVToolContext> {
      ++*c;
      // handle() turns this error into the tool's answer and returns before NewAPIClient, so a
      // result with this text proves that the parameters were accepted and that nothing was sent.
      return support::Error::New("context made");
    };
  }
};

// Returns the toolset by value because the group is local. The handlers stay usable after the
// group is gone: they refer to rows of a static table and hold their own copy of `fn`.
toolsets::Toolset projectsToolset(const GetJORVToolContextFn& fn) {
  toolsets::ToolsetGroup group = toolsets::NewToolsetGroup("jorv", "Tolvern JORV");
  EXPECT_TRUE(InitTools(group, fn, translations::NoopTranslationHelper).ok());
  EXPECT_EQ(group.ToolsetsByName.size(), 1u);
  return group.ToolsetsByName.at("projects");
}

TEST(ToolsTest, OneToolsetOfTenReadTools) {
  Counted counted;
  toolsets::Toolset set = projectsToolset(counted.fn());
  EXPECT_EQ(set.Description, "Projects");
  EXPECT_TRUE(set.WriteTools().empty());
  std::vector<std::string> names;
  for (const auto& t : set.ReadTools()) names.push_back(t.tool.name);
  // The order is that of the rows in tools.def, which also gives the table its row numbers.
  // Hyphens and underscores are mixed in these names, and clients call the tools by them, so the
  // spelling counts.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "jorv_projects_search", "jorv_projects_list", "jorv-projects-get", "jorv_jobs_list",
                       "jorv-projects-procedures-list", "jorv_project_procedure_steps_list", "jorv_pipelines_list",
                       "jorv_catalogs_list", "jorv_releases_list", "jorv_flow_runtime_get"}));
  // Set-up must not ask for a context: that happens per call, inside the handler.
  EXPECT_EQ(*counted.calls, 0);
}

TEST(ToolsTest, Definitions) {
  // Joins key and default text, so that one comparison covers both arguments the definition passes
  // to the translator. Several tools share a key, for example TOOL_JORV_JOBS_LIST, and differ just
  // in the text after the bar.
  auto t = [](const std::string& key, const std::string& text) { return key + "|" + text; };
  Counted counted;
  // Every tool but jorv_jobs_list keeps the library's default hints.
  const std::string plain = R"({"readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,)"
                            R"("openWorldHint":true})";
  const std::string project = R"({"type":"object","properties":{"projectName":{"description":"the project name",)"
                              R"("type":"string"}},"required":["projectName"]})";
  // In the expected schemas the properties are sorted by name while "required" keeps the row's
  // parameter order: the steps tool lists procedureName first under properties but projectName
  // first under required.
  const struct {
    toolsets::ServerTool tool;
    std::string description;
    std::string schema;
    std::string annotations;
  } cases[] = {
      {CreateProjectsSearchTool(counted.fn(), t), "TOOL_JORV_JOBS_SEARCH|Search JORV projects",
       R"x({"type":"object","properties":{"query":{"description":"query to search for projects (use globs )x"
       R"x(liberally)","type":"string"}},"required":["query"]})x",
       plain},
      {CreateProjectsListTool(counted.fn(), t), "TOOL_JORV_JOBS_LIST|List JORV projects",
       R"({"type":"object","properties":{}})", plain},
      {CreateProjectsGetTool(counted.fn(), t), "TOOL_JORV_JOBS_LIST|Get JORV project",
       R"({"type":"object","properties":{"projectName":{"description":"project name","type":"string"}},)"
       R"("required":["projectName"]})",
       plain},
      {CreateJobsListTool(counted.fn(), t), "TOOL_JORV_JOBS_LIST|List JORV jobs",
       R"({"type":"object","properties":{}})",
       R"({"title":"JORV - List Jobs","readOnlyHint":true,"destructiveHint":true,"idempotentHint":false,)"
       R"("openWorldHint":true})"},
      {CreateProjectProceduresListTool(counted.fn(), t),
       "TOOL_JORV_PROJECTS_PROCEDURES_LIST|JORV: List the procedures for a given project", project, plain},
      {CreateProjectProcedureStepsListTool(counted.fn(), t),
       "TOOL_JORV_PROJECTS_PROCEDURES_LIST|JORV: List the steps in a procedure for a given project",
       R"({"type":"object","properties":{"procedureName":{"description":"the procedure name","type":"string"},)"
       R"("projectName":{"description":"the project name","type":"string"}},)"
       R"("required":["projectName","procedureName"]})",
       plain},
      {CreatePipelinesListTool(counted.fn(), t), "TOOL_JORV_JOBS_LIST|List JORV pipelines", project, plain},
      {CreateCatalogsListTool(counted.fn(), t), "TOOL_JORV_JOBS_LIST|List JORV Catalogs", project, plain},
      {CreateReleasesListTool(counted.fn(), t), "TOOL_JORV_RELEASES_LIST|List JORV releases", project, plain},
      {CreateFlowRuntimeGetTool(counted.fn(), t), "TOOL_JORV_FLOW_RUNTIME_GET|Get JORV flow runtime",
       R"({"type":"object","properties":{"flow_runtime_id":{"type":"string"}},"required":["flow_runtime_id"]})",
       plain},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.tool.tool.description, c.description);
    // Compared as written JSON, so key order and absent members count too: flow_runtime_id has no
    // description, and its schema must not show an empty one.
    EXPECT_EQ(json::Write(c.tool.tool.input_schema), c.schema) << c.tool.tool.name;
    EXPECT_EQ(json::Write(c.tool.tool.annotations), c.annotations) << c.tool.tool.name;
  }
  EXPECT_EQ(*counted.calls, 0);
}

TEST(ToolsTest, OnlyJobsListIsAnnotated) {
  Counted counted;
  toolsets::Toolset set = projectsToolset(counted.fn());
  for (const auto& t : set.ReadTools()) {
    const json::Value& a = t.tool.annotations;
    const json::Value* title = a.find("title");
    const json::Value* ro = a.find("readOnlyHint");
    if (t.tool.name == "jorv_jobs_list") {
      ASSERT_TRUE(title && ro);
      EXPECT_EQ(title->as_string(), "JORV - List Jobs");
      EXPECT_TRUE(ro->as_bool());
    } else {
      // A missing title and an empty one are both accepted, and likewise a missing hint and a
      // false one, since the point is just that no other tool claims to be read-only.
      EXPECT_TRUE(!title || title->as_string().empty()) << t.tool.name;
      EXPECT_TRUE(!ro || !ro->as_bool()) << t.tool.name;
    }
  }
}

TEST(ToolsTest, FailuresBeforeAnyRequest) {
  // The wording depends on the row. A required parameter counts as missing when it is absent or
  // empty. jorv_releases_list reads its projectName as optional, so "{}" passes, yet a number or
  // null is still refused. jorv_flow_runtime_get replaces the reader's message with its own fixed
  // text, but the later path check keeps its own wording.
  const struct {
    std::string tool;
    std::string args;
    std::string want;
  } cases[] = {
      {"jorv-projects-get", "{}", "missing required parameter: projectName"},
      {"jorv-projects-get", R"({"projectName":""})", "missing required parameter: projectName"},
      {"jorv-projects-get", R"({"projectName":5})", "parameter projectName is not of type string"},
      {"jorv-projects-get", R"({"projectName":".."})",
       "path parameter projectName must not be \"..\": it would change the request path"},
      {"jorv_project_procedure_steps_list", R"({"projectName":"p"})", "missing required parameter: procedureName"},
      // The readers' messages come before the refusal of a dot segment.
      {"jorv_project_procedure_steps_list", R"({"projectName":"."})", "missing required parameter: procedureName"},
      {"jorv_project_procedure_steps_list", R"({"projectName":"p","procedureName":"."})",
       "path parameter procedureName must not be \".\": it would change the request path"},
      {"jorv_projects_search", "[]", "missing required parameter: query"},
      {"jorv_releases_list", R"({"projectName":5})", "parameter projectName (float64) is not of type string"},
      {"jorv_releases_list", R"({"projectName":null})", "parameter projectName (<nil>) is not of type string"},
      {"jorv_flow_runtime_get", "{}", "flow_runtime_id is required"},
      {"jorv_flow_runtime_get", R"({"flow_runtime_id":true})", "flow_runtime_id is required"},
      {"jorv_flow_runtime_get", R"({"flow_runtime_id":"."})",
       "path parameter flow_runtime_id must not be \".\": it would change the request path"},
      // Past the parameter checks the context function is asked.
      {"jorv_releases_list", "{}", "context made"},
      {"jorv_jobs_list", "{}", "context made"},
  };
  for (const auto& c : cases) {
    // A new counter per case, so that the expected count is 0 or 1 and not a running total.
    Counted counted;
    bool found = false;
    toolsets::Toolset set = projectsToolset(counted.fn());
    for (const auto& t : set.ReadTools()) {
      if (t.tool.name != c.tool) continue;
      found = true;
      mcp::CallToolRequest req;
      req.name = c.tool;
      req.arguments = json::Parse(c.args).value();
      auto result = t.handler(mcp::RequestContext{}, req);
      // A refused call is still a successful handler result that carries is_error; the Expected
      // itself holds no error.
      ASSERT_TRUE(result.ok());
      EXPECT_TRUE(result->is_error);
      ASSERT_EQ(result->content.size(), 1u);
      EXPECT_EQ(result->content[0].text, c.want) << c.tool << " " << c.args;
      EXPECT_EQ(*counted.calls, c.want == "context made" ? 1 : 0) << c.tool << " " << c.args;
    }
    // Without this a misspelled tool name in the table would skip the checks above and pass.
    EXPECT_TRUE(found) << c.tool;
  }
}

// Once serving has stopped, no tool sends anything: the stop reaches the
// session request.
TEST(ToolsTest, EveryToolEndsWhenServingStops) {
  // This context is valid, so the handler gets past getCtx and fails in NewAPIClient, whose
  // session request comes before the tool's own.
  GetJORVToolContextFn fn = [](const mcp::RequestContext&) -> support::Expected<JORVToolContext> {
    return JORVToolContext{"tok", "http://127.0.0.1:9", false, std::chrono::seconds(60)};
  };
  // One object serves the ten tools: each reads the parameters its row names and ignores the rest.
  const json::Value args = json::Parse(R"({"query":"q","projectName":"p","procedureName":"s","flow_runtime_id":"f"})").value();
  auto cancel = support::CancelToken::New();
  cancel.Cancel();
  toolsets::Toolset set = projectsToolset(fn);
  ASSERT_EQ(set.ReadTools().size(), 10u);
  for (const auto& t : set.ReadTools()) {
    mcp::CallToolRequest req;
    req.name = t.tool.name;
    req.arguments = args;
    auto result = t.handler(mcp::RequestContext(cancel), req);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->is_error);
    // The same text for each tool, including one whose API request follows the call's own
    // cancellation, because the session request ends first.
    EXPECT_EQ(result->content.at(0).text,
              "failed to retrieve session for http://127.0.0.1:9: Post \"http://127.0.0.1:9/rest/v1.0/sessions\": "
              "context canceled")
        << t.tool.name;
  }
}

// Matching ignores case and accepts the pattern anywhere in the name: "Web" is found in "WEBSITE"
// but not in "wbe". An object without projectName is tested as the empty text, so "web" under
// projectId does not help it.
TEST(ToolsTest, MatchProject) {
  auto pattern = support::FoldedContains::Compile("Web");
  ASSERT_TRUE(pattern.ok());
  EXPECT_TRUE(matchProject(*pattern, json::Parse(R"({"projectName":"WEBSITE"})").value()));
  EXPECT_FALSE(matchProject(*pattern, json::Parse(R"({"projectName":"wbe"})").value()));
  EXPECT_FALSE(matchProject(*pattern, json::Parse(R"({"projectId":"web"})").value()));
  auto any = support::FoldedContains::Compile("");
  // The empty pattern is contained in the empty text, so a project without a name still matches
  // it.
  EXPECT_TRUE(matchProject(*any, json::Parse("{}").value()));
}

}  // namespace
}  // namespace jorv_service
