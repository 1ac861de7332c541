// Reading prompt files and answering prompts/get.
#include "lib/prompts.h"

#include <yaml-cpp/yaml.h>

#include "lib/logging/logging.h"

namespace servers {

namespace {

// YAML decoding in the manner of a typed decoder: missing keys leave their
// member empty, unknown keys are ignored, a node of the wrong kind fails.
class Decoder {
 public:
  support::Error err;

  void String(const YAML::Node& n, std::string& out) {
    if (!n || n.IsNull()) return;
    if (!n.IsScalar()) return fail(n, "string");
    out = n.Scalar();
  }
  void Bool(const YAML::Node& n, bool& out) {
    if (!n || n.IsNull()) return;
    bool v = false;
    if (!n.IsScalar() || !YAML::convert<bool>::decode(n, v)) return fail(n, "bool");
    out = v;
  }
  template <class T, class F>
  void List(const YAML::Node& n, std::vector<T>& out, const char* type, F item) {
    if (!n || n.IsNull()) return;
    if (!n.IsSequence()) return fail(n, type);
    for (const auto& child : n) {
      T v;
      if (!Map(child, type + 2)) return;
      item(child, v);
      if (err) return;
      out.push_back(std::move(v));
    }
  }
  // True when the node can be read as a record (a mapping or nothing).
  bool Map(const YAML::Node& n, const char* type) {
    if (!n || n.IsNull() || n.IsMap()) return true;
    fail(n, type);
    return false;
  }

 private:
  void fail(const YAML::Node& n, std::string_view type) {
    if (err) return;
    const char* tag = n.IsMap() ? "!!map" : n.IsSequence() ? "!!seq" : "!!str";
    std::string shown = n.IsScalar() ? " `" + n.Scalar() + "`" : "";
    err = support::Error::New("yaml: unmarshal errors:\n  line " + std::to_string(n.Mark().line + 1) +
                              ": cannot unmarshal " + tag + shown + " into " + std::string(type));
  }
};

}  // namespace

support::Expected<std::vector<Prompt>> ParsePromptsFile(const std::string& bytes) {
  YAML::Node root;
  try {
    root = YAML::Load(bytes);
  } catch (const YAML::Exception& e) {
    return support::Error::New("yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  }
  Decoder d;
  std::vector<Prompt> prompts;
  if (!d.Map(root, "servers.PromptsFile")) return d.err;
  if (root.IsMap()) {
    d.List(root["prompts"], prompts, "[]servers.Prompt", [&](const YAML::Node& n, Prompt& p) {
      d.String(n["name"], p.Name);
      d.String(n["description"], p.Description);
      d.List(n["arguments"], p.Arguments, "[]servers.PromptArgument", [&](const YAML::Node& a, PromptArgument& arg) {
        d.String(a["name"], arg.Name);
        d.String(a["description"], arg.Description);
        d.Bool(a["required"], arg.Required);
      });
      d.List(n["messages"], p.Messages, "[]servers.PromptMessage", [&](const YAML::Node& m, PromptMessage& msg) {
        d.String(m["role"], msg.Role);
        d.String(m["content"], msg.Content);
      });
    });
  }
  if (d.err) return d.err;
  return prompts;
}

std::string replaceArg(const std::string& text, const std::string& name, const std::string& value) {
  logging::Info("Replacing argument " + name + " with value " + value);
  std::string placeholder = "{{" + name + "}}";
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = text.find(placeholder, pos)) != std::string::npos; pos = hit + placeholder.size()) {
    out.append(text, pos, hit - pos);
    out += value;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

support::Expected<std::vector<mcp::PromptMessage>> createMCPPromptResult(
    const std::map<std::string, std::string>& arguments, const Prompt& prompt) {
  std::vector<mcp::PromptMessage> messages;
  for (const auto& m : prompt.Messages) {
    logging::Info("Processing message: " + m.Content);
    std::string text = m.Content;
    for (const auto& arg : prompt.Arguments) {
      auto it = arguments.find(arg.Name);
      if (it == arguments.end()) return support::Error::New("error getting argument " + arg.Name);
      text = replaceArg(text, arg.Name, it->second);
    }
    // The role goes on as written; the protocol layer maps roles it does
    // not define.
    messages.push_back(mcp::PromptMessage{m.Role, mcp::Content{"text", std::move(text)}});
  }
  return messages;
}

void Prompt::RegisterPrompt(mcp::Server& server) const {
  logging::Debug("Registering prompt: " + Name);
  mcp::Prompt def{Name, Description, {}};
  for (const auto& a : Arguments) def.arguments.push_back(mcp::PromptArgument{a.Name, a.Description, a.Required});
  Prompt self = *this;
  server.AddPrompt(std::move(def), [self](const mcp::RequestContext&, const mcp::GetPromptRequest& req)
                                       -> support::Expected<mcp::GetPromptResult> {
    auto messages = createMCPPromptResult(req.arguments, self);
    // Only a missing argument fails here: the caller's fault.
    if (!messages.ok()) {
      return mcp::InvalidParams(support::Error::Wrap("error creating mcp prompt result", messages.error()));
    }
    return mcp::GetPromptResult{self.Description, std::move(*messages)};
  });
}

}  // namespace servers
