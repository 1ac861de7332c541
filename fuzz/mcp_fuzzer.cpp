// Fuzz target for the MCP line handler: no input line may crash it, and
// every reply is one line of JSON-RPC 2.0 with a result or an error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/mcp/mcp.h"

namespace {

mcp::Server& FuzzServer() {
  static mcp::Server* server = [] {
    mcp::ServerOptions o;
    o.instructions = "fuzz";
    o.logging = o.prompts = o.resources = true;
    auto* s = new mcp::Server("fuzz", "0.0.1", o);
    mcp::Tool echo;
    echo.name = "echo";
    s->AddTool(echo, [](const mcp::RequestContext&, const mcp::CallToolRequest& r)
                         -> support::Expected<mcp::CallToolResult> {
      if (r.arguments.is_string() && r.arguments.as_string() == "throw") throw std::runtime_error("x");
      if (r.arguments.is_null()) return support::Error::New("no arguments");
      mcp::CallToolResult result;
      result.content.push_back({"text", json::Write(r.arguments)});
      return result;
    });
    mcp::Prompt p;
    p.name = "p";
    p.arguments = {{"a", "", true}};
    s->AddPrompt(p, [](const mcp::RequestContext&, const mcp::GetPromptRequest& r)
                        -> support::Expected<mcp::GetPromptResult> {
      mcp::GetPromptResult g;
      for (const auto& [k, v] : r.arguments) g.messages.push_back({k, {"text", v}});
      return g;
    });
    return s;
  }();
  return *server;
}

// Bracket depth, strings not excluded (an over-estimate is fine).
int BracketDepth(const std::string& s) {
  int depth = 0, deepest = 0;
  for (char c : s) {
    if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  // The stdio loop parses on threads with stacks sized for the reader's
  // depth limit (tested there); the fuzzer's own stack with sanitizers is not.
  if (BracketDepth(line) > 1000) return 0;
  auto reply = mcp::LineSession(FuzzServer()).Handle(line);
  if (!reply) return 0;
  if (reply->find('\n') != std::string::npos) std::abort();
  auto v = json::Parse(*reply);
  if (!v.ok() || !v->is_object()) std::abort();
  const json::Value* version = v->find("jsonrpc");
  if (!version || !version->is_string() || version->as_string() != "2.0") std::abort();
  if (!v->find("id") || (!v->find("result") == !v->find("error"))) std::abort();
  return 0;
}
