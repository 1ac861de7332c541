// Internal: the server's registry and request dispatch, shared by the line
// handler and the stdio loop.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/mcp/mcp.h"

namespace mcp {

// What one message line asks of the server.
struct Step {
  // The reply line to write now; none for notifications and tool calls.
  std::optional<std::string> reply;
  // A tool call still to run (on a worker, or inline); returns its reply
  // line and never throws.
  std::function<std::string()> tool_call;
};

// A JSON-RPC error reply line; `id` is the id's JSON text ("null" if none).
std::string ErrorLine(const std::string& id, int code, std::string_view message);
inline constexpr int kInvalidRequestCode = -32600;

struct Server::Impl {
  struct ToolEntry {
    Tool tool;
    ToolHandler handler;
  };
  struct PromptEntry {
    Prompt prompt;
    PromptHandler handler;
  };

  std::string name;
  std::string version;
  ServerOptions options;

  mutable std::mutex mu;  // guards everything below
  std::map<std::string, ToolEntry> tools;      // byte order of names
  std::map<std::string, PromptEntry> prompts;  // byte order of names
  std::string tools_list;                      // rendered tools/list result; empty = stale
  std::string log_level;

  // Parses and dispatches one line. Never throws.
  Step Handle(std::string_view line, const RequestContext& ctx);
};

}  // namespace mcp
