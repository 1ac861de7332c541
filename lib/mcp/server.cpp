// MCP request dispatch: JSON-RPC envelope checks, the method table and the
// protocol's answers for initialize, tools, prompts, logging and resources.
#include <exception>
#include <utility>

#include "lib/mcp/server_impl.h"

namespace mcp {

namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;

// Everything on the wire: keys in byte order, <, > and & escaped.
constexpr json::WriteOptions kWire{/*escape_html=*/true, /*sort_keys=*/true};

// Room a rendered result keeps for its envelope and line end, so that a
// large reply is not copied again to become a line.
constexpr size_t kEnvelopeRoom = 96;

std::string Render(const json::Value& v) { return json::Write(v, kWire, kEnvelopeRoom); }

// {"key": list}, the list moved in: a braced member list would copy it whole.
json::Value Wrapped(const char* key, json::Array list) {
  json::Object o;
  o.emplace_back(key, json::Value(std::move(list)));
  return json::Value(std::move(o));
}

std::string ResultLine(const std::string& id, std::string result) {
  constexpr std::string_view kMiddle = ",\"jsonrpc\":\"2.0\",\"result\":";
  std::string head = "{\"id\":" + id;
  head += kMiddle;
  // In place when the result has the room (no second buffer of its size).
  result.insert(0, head);
  result += '}';
  return result;
}

constexpr int kResourceNotFound = -32002;

// The answer to one request: a rendered result, an error, or a tool call
// that yields one of those later.
struct Outcome {
  std::string result;
  int code = 0;  // non-zero: error
  std::string message;
  std::string data;  // the error's data as JSON text; empty: none
  // Work to run outside the server's lock, under the context it is given;
  // `queue` marks a tool call, which the stdio loop hands to its workers.
  std::function<Outcome(const RequestContext&)> deferred;
  bool queue = false;

  static Outcome Ok(std::string result) {
    Outcome o;
    o.result = std::move(result);
    return o;
  }
  static Outcome Err(int code, std::string message) {
    Outcome o;
    o.code = code;
    o.message = std::move(message);
    return o;
  }
};

std::string Line(const std::string& id, Outcome&& o) {
  return o.code != 0 ? ErrorLine(id, o.code, o.message, o.data) : ResultLine(id, std::move(o.result));
}

std::string ExceptionText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("internal error: ") + ex.what();
  } catch (...) {
    return "internal error: unknown exception";
  }
}

// Runs fn, turning anything it throws into an internal-error outcome.
template <class Fn>
Outcome Guard(Fn&& fn) {
  try {
    return fn();
  } catch (...) {
    return Outcome::Err(kInternalError, ExceptionText(std::current_exception()));
  }
}

const json::Value* StringMember(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.is_object() ? obj.find(key) : nullptr;
  return v && v->is_string() ? v : nullptr;
}

// Takes a member out of a request object (the request is not used again).
json::Value TakeMember(json::Value& obj, std::string_view key) {
  json::Value* v = obj.is_object() ? obj.find(key) : nullptr;
  return v ? std::move(*v) : json::Value();
}

// Levels of logging/setLevel (syslog severities).
constexpr std::string_view kLogLevels[] = {"debug",    "info",  "notice", "warning",
                                           "error", "critical", "alert",  "emergency"};

}  // namespace

std::string ErrorLine(const std::string& id, int code, std::string_view message, std::string_view data) {
  std::string out = "{\"error\":{\"code\":";
  out += std::to_string(code);
  if (!data.empty()) {
    out += ",\"data\":";
    out += data;
  }
  out += ",\"message\":";
  json::WriteString(out, message, kWire.escape_html);
  out += "},\"id\":";
  out += id;
  out += ",\"jsonrpc\":\"2.0\"}";
  return out;
}

// Method handlers. `params` is the request's params object, or null.
struct Methods {
  using Impl = Server::Impl;
  using Fn = Outcome (*)(Impl&, json::Value& params, const RequestContext& ctx);
  using Enabled = bool (*)(const Impl&);

  static bool Always(const Impl&) { return true; }
  static bool HaveTools(const Impl& s) { return !s.tools.empty(); }
  static bool HavePrompts(const Impl& s) { return s.options.prompts || !s.prompts.empty(); }
  static bool HaveLogging(const Impl& s) { return s.options.logging; }
  static bool HaveResources(const Impl& s) { return s.options.resources; }

  // The registered entry that params' "name" names, or nullptr and the
  // Invalid-params outcome in *failed.
  template <class Map>
  static const typename Map::mapped_type* FindNamed(const Map& entries, const json::Value& params,
                                                    const std::string& kind, Outcome* failed) {
    const json::Value* name = StringMember(params, "name");
    if (!name) {
      *failed = Outcome::Err(kInvalidParams, "Invalid params: " + kind + " name must be a string");
      return nullptr;
    }
    auto it = entries.find(name->as_string());
    if (it == entries.end()) {
      *failed = Outcome::Err(kInvalidParams, kind + " '" + name->as_string() + "' not found");
      return nullptr;
    }
    return &it->second;
  }

  // A handler call to run outside the server's lock; a handler error becomes
  // an internal-error reply with the error's text, or Invalid params when
  // the handler blames the request.
  template <class Handler, class Request>
  static Outcome Defer(const Handler& handler, Request req, bool queue) {
    Outcome o;
    o.deferred = [handler, req = std::move(req)](const RequestContext& ctx) {
      auto r = handler(ctx, req);
      if (!r.ok()) {
        int code = r.error().template As<InvalidParamsError>() ? kInvalidParams : kInternalError;
        return Outcome::Err(code, r.error().Text());
      }
      return Outcome::Ok(Render(ToJSON(std::move(*r))));
    };
    o.queue = queue;
    return o;
  }

  static Outcome Initialize(Impl& s, json::Value& params, const RequestContext&) {
    std::string version = kLatestProtocolVersion;
    if (const json::Value* asked = StringMember(params, "protocolVersion")) {
      for (const char* known : kProtocolVersions) {
        if (asked->as_string() == known) version = known;
      }
    }
    json::Object caps;
    if (s.options.logging) caps.emplace_back("logging", json::Value::EmptyObject());
    if (HavePrompts(s)) {
      caps.emplace_back("prompts", json::Value{{"listChanged", s.options.prompts_list_changed}});
    }
    if (s.options.resources) {
      caps.emplace_back("resources", json::Value{{"listChanged", s.options.resources_list_changed},
                                                 {"subscribe", s.options.resources_subscribe}});
    }
    if (!s.tools.empty()) caps.emplace_back("tools", json::Value{{"listChanged", true}});
    json::Object result;
    result.emplace_back("capabilities", json::Value(std::move(caps)));
    if (!s.options.instructions.empty()) result.emplace_back("instructions", s.options.instructions);
    result.emplace_back("protocolVersion", version);
    s.protocol_version = version;
    result.emplace_back("serverInfo", json::Value{{"name", s.name}, {"version", s.version}});
    return Outcome::Ok(Render(json::Value(std::move(result))));
  }

  static Outcome Empty(Impl&, json::Value&, const RequestContext&) { return Outcome::Ok("{}"); }

  static Outcome ListTools(Impl& s, json::Value&, const RequestContext&) {
    if (s.tools_list.empty()) {
      // Written once, straight from the tools; a tool takes about 600 bytes.
      std::string out;
      out.reserve(s.tools.size() * 1024 + kEnvelopeRoom);
      out += "{\"tools\":[";
      bool first = true;
      for (const auto& [name, entry] : s.tools) {
        if (!first) out += ',';
        first = false;
        AppendJSON(out, entry.tool, kWire);
      }
      out += "]}";
      s.tools_list = std::move(out);
    }
    return Outcome::Ok(s.tools_list);
  }

  static Outcome CallTool(Impl& s, json::Value& params, const RequestContext&) {
    Outcome failed;
    const auto* entry = FindNamed(s.tools, params, "tool", &failed);
    if (!entry) return failed;
    CallToolRequest req;
    req.name = entry->tool.name;
    req.arguments = TakeMember(params, "arguments");
    // Arguments that are no object (a list, a text, a number, a boolean)
    // are no arguments: every parameter counts as absent.
    if (!req.arguments.is_object()) req.arguments = json::Value();
    req.meta = TakeMember(params, "_meta");
    return Defer(entry->handler, std::move(req), /*queue=*/true);
  }

  static Outcome ListPrompts(Impl& s, json::Value&, const RequestContext&) {
    json::Array list;
    for (const auto& [name, entry] : s.prompts) list.push_back(ToJSON(entry.prompt));
    return Outcome::Ok(Render(Wrapped("prompts", std::move(list))));
  }

  static Outcome GetPrompt(Impl& s, json::Value& params, const RequestContext&) {
    Outcome failed;
    const auto* entry = FindNamed(s.prompts, params, "prompt", &failed);
    if (!entry) return failed;
    GetPromptRequest req;
    req.name = entry->prompt.name;
    const json::Value* args = params.find("arguments");
    if (args && !args->is_null()) {
      if (!args->is_object()) {
        return Outcome::Err(kInvalidParams, "Invalid params: prompt arguments must be an object");
      }
      for (const auto& [key, value] : args->as_object()) {
        if (!value.is_string()) {
          return Outcome::Err(kInvalidParams,
                              "Invalid params: prompt argument '" + key + "' must be a string");
        }
        req.arguments[key] = value.as_string();
      }
    }
    // Prompt handlers run on the reading thread too, outside the lock.
    return Defer(entry->handler, std::move(req), /*queue=*/false);
  }

  static Outcome SetLevel(Impl& s, json::Value& params, const RequestContext&) {
    const json::Value* level = StringMember(params, "level");
    for (std::string_view known : kLogLevels) {
      if (level && level->as_string() == known) {
        s.log_level = level->as_string();
        return Outcome::Ok("{}");
      }
    }
    return Outcome::Err(kInvalidParams, "Invalid params: unknown logging level");
  }

  static Outcome ListResources(Impl&, json::Value&, const RequestContext&) {
    return Outcome::Ok("{\"resources\":[]}");
  }
  static Outcome ListResourceTemplates(Impl&, json::Value&, const RequestContext&) {
    return Outcome::Ok("{\"resourceTemplates\":[]}");
  }
  // There are no resources, so every uri is unknown.
  static Outcome ReadResource(Impl&, json::Value& params, const RequestContext&) {
    const json::Value* uri = StringMember(params, "uri");
    if (!uri) return Outcome::Err(kInvalidParams, "Invalid params: uri must be a string");
    Outcome o = Outcome::Err(kResourceNotFound, "Resource not found");
    o.data = Render(json::Value{{"uri", uri->as_string()}});
    return o;
  }

  struct Row {
    std::string_view method;
    Fn fn;
    Enabled enabled;
  };
  static constexpr Row kTable[] = {
      {"initialize", Initialize, Always},
      {"ping", Empty, Always},
      {"tools/list", ListTools, HaveTools},
      {"tools/call", CallTool, HaveTools},
      {"prompts/list", ListPrompts, HavePrompts},
      {"prompts/get", GetPrompt, HavePrompts},
      {"logging/setLevel", SetLevel, HaveLogging},
      {"resources/list", ListResources, HaveResources},
      {"resources/templates/list", ListResourceTemplates, HaveResources},
      {"resources/read", ReadResource, HaveResources},
  };
};

std::shared_ptr<CallRegistry::Call> CallRegistry::Add(const std::string& id, const support::CancelToken& serving) {
  auto call = std::make_unique<Call>(serving);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = calls_.emplace(id, call.get());
  return std::shared_ptr<Call>(call.release(), [self = shared_from_this(), it](Call* c) {
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      self->calls_.erase(it);
    }
    delete c;
  });
}

void CallRegistry::Cancel(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto [from, to] = calls_.equal_range(id);
  for (auto it = from; it != to; ++it) {
    it->second->dropped.store(true);
    it->second->cancel.Cancel();
  }
}

void CallRegistry::EndDropped() {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [id, call] : calls_) {
    if (call->dropped.load()) call->exchanges.Cancel();
  }
}

bool Server::Impl::BatchesAllowed() const {
  std::lock_guard<std::mutex> lock(mu);
  // Only this protocol version has batches; the later ones dropped them.
  return protocol_version == "2025-03-26";
}

Step Server::Impl::Handle(std::string_view line, const RequestContext& ctx) {
  Step step;
  try {
    // An array is refused whatever it holds unless this protocol version
    // has batches: it is only checked, so a huge one builds no tree.
    size_t first = line.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && line[first] == '[' && !BatchesAllowed()) {
      if (json::Check(line)) {
        step.reply = ErrorLine("null", kParseError, "Parse error");
        return step;
      }
      json::Value array = json::Value::EmptyArray();
      return HandleMessage(array, ctx);
    }
    auto parsed = json::Parse(line);
    if (!parsed.ok()) {
      step.reply = ErrorLine("null", kParseError, "Parse error");
      return step;
    }
    if (parsed->is_array() && !parsed->as_array().empty() && BatchesAllowed()) {
      return HandleBatch(parsed->as_array(), ctx);
    }
    return HandleMessage(*parsed, ctx);
  } catch (...) {
    step.tool_call = nullptr;
    step.reply = ErrorLine("null", kInternalError, ExceptionText(std::current_exception()));
  }
  return step;
}

// One array of the members' replies; tool calls make it wait for them all.
Step Server::Impl::HandleBatch(json::Array& batch, const RequestContext& ctx) {
  std::vector<Step> steps;
  steps.reserve(batch.size());
  bool waits = false;
  for (auto& msg : batch) {
    steps.push_back(msg.is_array() ? Step{ErrorLine("null", kInvalidRequest, "Invalid Request"), nullptr}
                                   : HandleMessage(msg, ctx));
    waits = waits || steps.back().tool_call;
  }
  auto join = [](std::vector<Step>& steps) -> std::optional<std::string> {
    std::string out;
    for (auto& st : steps) {
      std::optional<std::string> line = std::move(st.reply);
      if (st.tool_call) {
        if (auto reply = st.tool_call()) line = std::move(reply->line);
      }
      if (!line) continue;
      out += out.empty() ? '[' : ',';
      out += *line;
    }
    if (out.empty()) return std::nullopt;  // only notifications
    return out + ']';
  };
  Step step;
  if (waits) {
    step.tool_call = [steps = std::move(steps), join]() mutable -> std::optional<Reply> {
      std::optional<std::string> line;
      try {
        line = join(steps);
      } catch (...) {
        line = ErrorLine("null", kInternalError, ExceptionText(std::current_exception()));
      }
      if (!line) return std::nullopt;
      return Reply{std::move(*line), nullptr};
    };
  } else {
    step.reply = join(steps);
  }
  return step;
}

Step Server::Impl::HandleMessage(json::Value& msg, const RequestContext& ctx) {
  Step step;
  std::string id = "null";
  try {
    if (!msg.is_object()) {
      step.reply = ErrorLine(id, kInvalidRequest, "Invalid Request");
      return step;
    }
    const json::Value* id_value = msg.find("id");
    if (id_value && !id_value->is_string() && !id_value->is_number()) {
      step.reply = ErrorLine(id, kInvalidRequest, "Invalid Request: id must be a string or a number");
      return step;
    }
    if (id_value) id = Render(*id_value);
    const json::Value* jsonrpc = StringMember(msg, "jsonrpc");
    if (!jsonrpc || jsonrpc->as_string() != "2.0") {
      step.reply = ErrorLine(id, kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\"");
      return step;
    }
    const json::Value* method = msg.find("method");
    if (!method) {
      // A response to a request we never send: nothing to answer.
      if (id_value && (msg.find("result") || msg.find("error"))) return step;
      step.reply = ErrorLine(id, kInvalidRequest, "Invalid Request: method missing");
      return step;
    }
    if (!method->is_string()) {
      step.reply = ErrorLine(id, kInvalidRequest, "Invalid Request: method must be a string");
      return step;
    }
    if (!id_value) {
      // Notifications get no reply; a cancellation names a call under way.
      if (method->as_string() == "notifications/cancelled") {
        const json::Value* params = msg.find("params");
        const json::Value* request_id = params && params->is_object() ? params->find("requestId") : nullptr;
        if (request_id && (request_id->is_string() || request_id->is_number())) calls->Cancel(Render(*request_id));
      }
      return step;
    }

    json::Value params = TakeMember(msg, "params");
    if (!params.is_null() && !params.is_object()) {
      step.reply = ErrorLine(id, kInvalidParams, "Invalid params: params must be an object");
      return step;
    }
    Outcome o;
    {
      std::lock_guard<std::mutex> lock(mu);
      const Methods::Row* row = nullptr;
      for (const auto& r : Methods::kTable) {
        if (r.method == method->as_string()) row = &r;
      }
      if (!row || !row->enabled(*this)) {
        o = Outcome::Err(kMethodNotFound, "Method not found");
      } else {
        o = Guard([&] { return row->fn(*this, params, ctx); });
      }
    }
    if (o.deferred && !o.queue) o = Guard([&] { return o.deferred(ctx); });
    if (o.deferred) {
      // A tool call: cancelled with serving, or alone when the client asks.
      auto call = calls->Add(id, ctx.Serving());
      step.tool_call = [id, call, deferred = std::move(o.deferred)]() -> std::optional<Reply> {
        // Serving stopped before it started, or the input ended after the
        // client cancelled it: the call never runs. One the client
        // cancelled while the input goes on still runs, only its reply is
        // dropped.
        if (call->exchanges.Cancelled()) return std::nullopt;
        std::string line;
        try {
          line = Line(id, Guard([&] { return deferred(RequestContext(call->cancel, call->exchanges)); }));
        } catch (...) {
          // Rendering the reply itself failed (e.g. out of memory).
          line = ErrorLine(id, kInternalError, ExceptionText(std::current_exception()));
        }
        if (call->dropped.load()) return std::nullopt;
        return Reply{std::move(line), std::shared_ptr<const std::atomic<bool>>(call, &call->dropped)};
      };
      return step;
    }
    step.reply = Line(id, std::move(o));
  } catch (...) {
    step.tool_call = nullptr;
    step.reply = ErrorLine(id, kInternalError, ExceptionText(std::current_exception()));
  }
  return step;
}

// Server -------------------------------------------------------------------------

Server::Server(std::string name, std::string version, ServerOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
  impl_->version = std::move(version);
  impl_->options = std::move(options);
}

Server::~Server() = default;

const std::string& Server::name() const { return impl_->name; }
const std::string& Server::version() const { return impl_->version; }

void Server::AddTool(Tool tool, ToolHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::string key = tool.name;
  impl_->tools.insert_or_assign(std::move(key), Impl::ToolEntry{std::move(tool), std::move(handler)});
  impl_->tools_list.clear();
}

void Server::AddPrompt(Prompt prompt, PromptHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::string key = prompt.name;
  impl_->prompts.insert_or_assign(std::move(key),
                                  Impl::PromptEntry{std::move(prompt), std::move(handler)});
}

bool Server::HasTools() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return !impl_->tools.empty();
}

std::optional<std::string> LineSession::Handle(const std::string& line) {
  Step step = server_.Handle(line, RequestContext());
  if (!step.tool_call) return step.reply;
  std::optional<Reply> reply = step.tool_call();
  if (!reply) return std::nullopt;
  return std::move(reply->line);
}

}  // namespace mcp
