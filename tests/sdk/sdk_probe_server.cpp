// A small MCP server on the stdio core with one prompt and one tool, so the
// SDK client suite can check the protocol layer without the full program.
// TOLVERN_PROBE_ENDING makes it end badly once serving is over ("abort",
// "hang" or "exit3"): the harnesses' own tests check that they catch it;
// "farewell" ends well after a last output that the pipes hold, "orphan"
// after leaving a process behind that holds its stdout open.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/mcp/mcp.h"
#include "lib/services/toolsets/results.h"

namespace {

support::Expected<mcp::GetPromptResult> AnalyseFailure(const mcp::RequestContext&,
                                                       const mcp::GetPromptRequest& req) {
  auto url = req.arguments.find("pullRequestURL");
  if (url == req.arguments.end()) {
    return mcp::InvalidParams(
        support::Error::New("error creating mcp prompt result: error getting argument pullRequestURL"));
  }
  mcp::GetPromptResult r;
  r.description = "This prompt is used to analyze the failure of a test case.\n";
  r.messages.push_back({"system", {"text", "You are a test-case analysis assistant.\n"}});
  r.messages.push_back({"user", {"text", "The test case \"" + url->second + "\" failed with the following error message:\n"}});
  return r;
}

}  // namespace

int main() {
  mcp::ServerOptions options;
  options.instructions = "Probe server for the SDK client suite.\n";
  options.logging = true;
  options.prompts = true;
  options.resources = true;
  mcp::Server server("Tolvern Probe", "0.0.1", options);

  mcp::Prompt prompt;
  prompt.name = "analyse-failure";
  prompt.description = "This prompt is used to analyze the failure of a test case.\n";
  prompt.arguments = {{"pullRequestURL", "The pull-request URL", true}};
  server.AddPrompt(prompt, AnalyseFailure);

  mcp::Tool echo;
  echo.name = "probe_echo";
  echo.description = "Returns its text argument";
  echo.input_schema = json::Value{
      {"properties", json::Value{{"text", json::Value{{"description", "Text to return"}, {"type", "string"}}}}},
      {"required", json::Array{"text"}},
      {"type", "object"}};
  echo.annotations = json::Value{{"readOnlyHint", true}, {"title", "Probe - Echo"}};
  server.AddTool(echo, [](const mcp::RequestContext&, const mcp::CallToolRequest& req)
                           -> support::Expected<mcp::CallToolResult> {
    const json::Value* text = req.arguments.is_object() ? req.arguments.find("text") : nullptr;
    if (!text || !text->is_string()) return toolsets::NewToolResultError("missing required parameter: text");
    return toolsets::NewToolResultText(text->as_string());
  });

  mcp::StdioOptions stdio;
  stdio.error_log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  support::Error err = server.ServeStdio(stdio);
  if (err) std::fprintf(stderr, "Server error: %s\n", err.Text().c_str());
  const char* ending = std::getenv("TOLVERN_PROBE_ENDING");
  const std::string how = ending ? ending : "";
  if (how == "abort") {
    const rlimit no_core{0, 0};  // no core file left behind
    setrlimit(RLIMIT_CORE, &no_core);
    std::abort();
  }
  if (how == "hang") {
    for (;;) pause();
  }
  if (how == "exit3") return 3;
  if (how == "farewell") {
    // Small enough for the smallest pipe, so that none of it has to be
    // read before the process is gone.
    for (int i = 0; i < 100; ++i) std::fprintf(stderr, "farewell %d\n", i);
    for (int i = 0; i < 100; ++i) std::printf("farewell %d\n", i);
    std::printf("no line end");
  }
  if (how == "orphan") {
    std::fflush(stdout);
    int ready[2];
    if (pipe(ready) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
      // Only stdout stays open; gone in 30 s should the test not end it.
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      close(null);
      close(ready[0]);
      close(ready[1]);
      alarm(30);
      for (;;) pause();
    }
    close(ready[1]);
    char c;
    while (read(ready[0], &c, 1) < 0 && errno == EINTR) {
    }
    std::fprintf(stderr, "left behind %d\n", static_cast<int>(child));
  }
  return 0;
}
