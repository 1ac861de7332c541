// MCP server core: protocol records, tool and prompt registration, and the
// JSON-RPC 2.0 stdio loop (one message per line).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/json/json.h"
#include "lib/support/cancel.h"
#include "lib/support/error.h"

namespace mcp {

// Protocol records -------------------------------------------------------------

// A tool definition. `input_schema` is the whole JSON Schema object
// ({"type":"object","properties":{...},"required":[...]}); `annotations`
// is an object (title and hints) or null.
struct Tool {
  std::string name;
  std::string description;
  json::Value input_schema;
  json::Value annotations;
};

struct CallToolRequest {
  std::string name;
  // The "arguments" member as sent when it is an object; null otherwise
  // (a call whose arguments are no object has none).
  json::Value arguments;
  json::Value meta;
};

// One content item; this server only produces text items.
struct Content {
  std::string type = "text";
  std::string text;
};

struct CallToolResult {
  std::vector<Content> content;
  bool is_error = false;
};

struct PromptArgument {
  std::string name;
  std::string description;
  bool required = false;
};

struct Prompt {
  std::string name;
  std::string description;
  std::vector<PromptArgument> arguments;
};

struct PromptMessage {
  std::string role;
  Content content;
};

struct GetPromptRequest {
  std::string name;
  std::map<std::string, std::string> arguments;
};

struct GetPromptResult {
  std::string description;
  std::vector<PromptMessage> messages;
};

// The context of one request, with two cancellations. Serving() fires when
// serving stops (SIGINT/SIGTERM), and for a tool call also when nobody waits
// for its reply any more: the input has ended after the client cancelled
// it, or the wait after the end of input ran out. Hand it to every layer
// that may block, API exchanges included. Cancellation() fires then too, and
// also as soon as the client cancels the request; a cancelled call's reply
// is dropped anyway, so only work that the client's cancel should end at
// once follows it.
class RequestContext {
 public:
  RequestContext() = default;
  explicit RequestContext(support::CancelToken serving) : cancel_(serving), serving_(std::move(serving)) {}
  // `cancel` hangs below `serving`.
  RequestContext(support::CancelToken cancel, support::CancelToken serving)
      : cancel_(std::move(cancel)), serving_(std::move(serving)) {}
  bool Cancelled() const { return cancel_.Cancelled(); }
  const support::CancelToken& Cancellation() const { return cancel_; }
  const support::CancelToken& Serving() const { return serving_; }

 private:
  support::CancelToken cancel_;
  support::CancelToken serving_;
};

// A handler's error that blames the request (a missing argument, say): its
// reply is Invalid params (-32602) with the cause's text.
class InvalidParamsError : public support::ErrorNode {
 public:
  explicit InvalidParamsError(support::Error cause) : cause_(std::move(cause)) {}
  std::string Text() const override { return cause_.Text(); }
  const support::Error* Unwrap() const override { return &cause_; }

 private:
  support::Error cause_;
};
support::Error InvalidParams(support::Error cause);

// An error return becomes a JSON-RPC error reply (code -32603, message = the
// error's text; -32602 for an InvalidParamsError in its chain); a failed call
// the tool reports itself is a result with is_error set.
using ToolHandler =
    std::function<support::Expected<CallToolResult>(const RequestContext&, const CallToolRequest&)>;
using PromptHandler =
    std::function<support::Expected<GetPromptResult>(const RequestContext&, const GetPromptRequest&)>;

// JSON forms (as the protocol writes them). Empty optional members are left
// out (Go's omitempty): a tool's empty description and null annotations, a
// result's false isError, an argument's empty description and false
// required flag, a prompt's empty argument list. A tool is appended as text.
void AppendJSON(std::string& out, const Tool& tool, const json::WriteOptions& options);
json::Value ToJSON(const CallToolResult& result);
json::Value ToJSON(CallToolResult&& result);
json::Value ToJSON(const Prompt& prompt);
json::Value ToJSON(const GetPromptResult& result);
// The role a prompt message goes on the wire with: "user" or "assistant";
// any other role becomes "user".
const char* WireRole(const std::string& role);

// Protocol versions this server speaks, newest first.
extern const char* const kProtocolVersions[4];
inline constexpr const char* kLatestProtocolVersion = "2025-11-25";

// Server -----------------------------------------------------------------------

struct ServerOptions {
  std::string instructions;
  bool logging = false;
  bool prompts = false;
  bool prompts_list_changed = false;
  bool resources = false;
  bool resources_subscribe = false;
  bool resources_list_changed = false;
};

struct StdioOptions {
  // Tool calls run on up to `workers` threads (started as calls come) behind
  // a queue of `queue_size` waiting calls; a call that finds the queue full
  // runs on the reading thread.
  int workers = 5;
  size_t queue_size = 100;
  // The library's error log: each line (no final line end) goes here, e.g.
  // "Error reading input: ...", "Tool call queue full, processing synchronously".
  // Called from the reading thread and the workers; empty: standard error.
  std::function<void(const std::string&)> error_log;
  // Watch SIGINT/SIGTERM and cancel serving on them.
  bool handle_signals = true;
  // Longest accepted message line (without its line end); a longer line is
  // skipped and answered with an Invalid Request error.
  size_t max_line_bytes = size_t{64} << 20;
  // After cancellation, how long running tool calls may still finish and
  // write their replies before serving returns without them.
  std::chrono::milliseconds cancel_grace{1000};
  // After the end of input, how long queued and running tool calls may
  // still take to answer. When it runs out, what still runs sees Serving()
  // fire and ends without a reply (given up after cancel_grace), and
  // serving returns as at the end of input. Zero or less: no bound.
  std::chrono::milliseconds end_of_input_wait{0};
};

class Server {
 public:
  Server(std::string name, std::string version, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& name() const;
  const std::string& version() const;

  // Registers a tool; the first one adds the tools capability. A tool of the
  // same name replaces the earlier one.
  void AddTool(Tool tool, ToolHandler handler);
  void AddPrompt(Prompt prompt, PromptHandler handler);
  bool HasTools() const;

  // Reads lines from in_fd, writes replies to out_fd until end of input
  // (returns success after every queued tool call has answered, or after
  // end_of_input_wait; calls the client cancelled are not waited for: their
  // Serving() fires at the end of input), a read error (returned, after the
  // same wait) or cancellation by signal (returns "context canceled"
  // within cancel_grace of the signal: lines not yet handled are left,
  // queued calls are dropped, running ones see RequestContext::Serving()
  // fire and may still answer within cancel_grace; what still runs then,
  // a blocked reply write or a call on the reading thread included, is
  // given up). A call named by notifications/cancelled runs on, queued or
  // running, with its Cancellation() fired, and its reply is not written
  // (one whose writing has begun is finished); once the input ends, its
  // Serving() fires too (a queued one never runs).
  // Ignores SIGPIPE for the process so that a vanished client shows as a
  // write error. Only one ServeStdio may watch signals at a time.
  support::Error ServeStdio(int in_fd, int out_fd, const StdioOptions& options);
  // Standard input and output.
  support::Error ServeStdio(const StdioOptions& options) { return ServeStdio(0, 1, options); }

  // Internal (lib/mcp/server_impl.h).
  struct Impl;

 private:
  friend class LineSession;
  std::unique_ptr<Impl> impl_;
};

// Serves message lines one at a time on the caller's thread, tool calls
// included; a driver for fuzzing and tests that need no stdio loop.
class LineSession {
 public:
  explicit LineSession(Server& server) : server_(*server.impl_) {}
  // The reply line (no final line end), or nothing for notifications.
  std::optional<std::string> Handle(const std::string& line);

 private:
  Server::Impl& server_;
};

}  // namespace mcp
