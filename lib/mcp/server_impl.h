// Internal: the server's registry and request dispatch, shared by the line
// handler and the stdio loop.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/mcp/mcp.h"

namespace mcp {

// A tool call's reply line and the call's flag of the client's cancel
// (none for a batch's), which the writer looks at too: the cancel may come
// while the line waits for the output.
struct Reply {
  std::string line;
  std::shared_ptr<const std::atomic<bool>> dropped;
};

// What one message line asks of the server.
struct Step {
  // The reply line to write now; none for notifications and tool calls.
  std::optional<std::string> reply;
  // Tool calls still to run (on a worker, or inline); returns the reply,
  // nothing when the client cancelled the call, and never throws.
  std::function<std::optional<Reply>()> tool_call;
};

// A JSON-RPC error reply line; `id` is the id's JSON text ("null" if none),
// `data` the JSON text of the error's data (none when empty).
std::string ErrorLine(const std::string& id, int code, std::string_view message, std::string_view data = {});
inline constexpr int kInvalidRequestCode = -32600;

// Tool calls under way by the JSON text of their ids, so that the client can
// cancel them. The calls' jobs hold it too and may outlive a serving run.
class CallRegistry : public std::enable_shared_from_this<CallRegistry> {
 public:
  struct Call {
    explicit Call(const support::CancelToken& serving) : exchanges(serving.Child()), cancel(exchanges.Child()) {}
    // The call's RequestContext::Serving(): fires with serving, and when the
    // call's reply is given up (EndDropped).
    const support::CancelToken exchanges;
    // Its Cancellation(): fires with `exchanges` and at the client's cancel.
    const support::CancelToken cancel;
    std::atomic<bool> dropped{false};  // cancelled by the client: no reply
  };
  // A call below `serving`; the entry lasts as long as the returned handle.
  std::shared_ptr<Call> Add(const std::string& id, const support::CancelToken& serving);
  // Cancels every call under way with that id; unknown ids are ignored.
  void Cancel(const std::string& id);
  // The input has ended: nobody waits for the calls the client cancelled,
  // so their exchanges end now (their `exchanges` fire) and those still
  // queued never run.
  void EndDropped();

 private:
  std::mutex mu_;
  std::multimap<std::string, Call*> calls_;
};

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
  const std::shared_ptr<CallRegistry> calls = std::make_shared<CallRegistry>();

  mutable std::mutex mu;  // guards everything below
  std::map<std::string, ToolEntry> tools;      // byte order of names
  std::map<std::string, PromptEntry> prompts;  // byte order of names
  std::string tools_list;                      // rendered tools/list result; empty = stale
  std::string log_level;
  std::string protocol_version;  // agreed by initialize; empty before

  // Parses and dispatches one line; tool calls get a cancellation of their
  // own below ctx's. Never throws.
  Step Handle(std::string_view line, const RequestContext& ctx);

 private:
  Step HandleMessage(json::Value& msg, const RequestContext& ctx);
  Step HandleBatch(json::Array& batch, const RequestContext& ctx);
  bool BatchesAllowed() const;
};

}  // namespace mcp
