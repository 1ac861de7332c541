// Reading prompt files and answering prompts/get.
#include "lib/prompts.h"

#include "lib/json/yaml.h"
#include "lib/logging/logging.h"
#include "lib/support/strings.h"

namespace servers {

namespace {

// YAML decoding in the manner of a typed decoder: missing keys leave their
// member empty, unknown keys are ignored, a node of the wrong kind fails,
// naming the line where it starts.
class Decoder {
 public:
  // Both arguments are kept by reference and must outlive the decoder. Entry i of lines belongs to
  // the i-th node in the order of walk.
  Decoder(const json::Value& root, const std::vector<int>& lines) : root_(root), lines_(lines) {}

  // Holds the first failure only. The readers return nothing about it, so the caller must check it
  // before using what was read.
  support::Error err;

  void String(const json::Value* n, std::string& out) {
    if (!n || n->is_null()) return;
    if (!n->is_string()) return fail(*n, "string");
    out = n->as_string();
  }
  // The value arrives as text, and out changes only when the word is a known one.
  void Bool(const json::Value* n, bool& out) {
    if (!n || n->is_null()) return;
    if (!n->is_string() || !boolText(n->as_string(), out)) return fail(*n, "bool");
  }
  // The type text starts with "[]", so type + 2 names the element: "[]servers.Prompt" becomes
  // "servers.Prompt" in an element's error. An element is added only after item has filled it
  // without an error, and the first failure ends the list.
  template <class T, class F>
  void List(const json::Value* n, std::vector<T>& out, const char* type, F item) {
    if (!n || n->is_null()) return;
    if (!n->is_array()) return fail(*n, type);
    for (const auto& child : n->as_array()) {
      T v;
      if (!Map(&child, type + 2)) return;
      item(child, v);
      if (err) return;
      out.push_back(std::move(v));
    }
  }
  // True when the node can be read as a record (a mapping or nothing).
  bool Map(const json::Value* n, const char* type) {
    if (!n || n->is_null() || n->is_object()) return true;
    fail(*n, type);
    return false;
  }

 private:
  // y, yes, true and on, or n, no, false and off, in lower case, upper case
  // or with a capital.
  static bool boolText(const std::string& s, bool& out) {
    static const struct {
      std::string_view yes, no;
    } words[] = {{"y", "n"}, {"yes", "no"}, {"true", "false"}, {"on", "off"}};
    const std::string lower = support::ToLower(s);
    // Three spellings pass: for "yes" these are "yes", "YES" and "Yes". A mix such as "yEs" equals
    // none of them and is refused.
    if (s != lower && s != support::ToUpper(s) && s != support::ToUpper(lower.substr(0, 1)) + lower.substr(1)) {
      return false;
    }
    for (const auto& w : words) {
      if (lower == w.yes || lower == w.no) {
        out = lower == w.yes;
        return true;
      }
    }
    return false;
  }

  // The line where `target` starts: its place in a walk of the value, which
  // is the order of the lines.
  int lineOf(const json::Value& target) const {
    // Gives 0 when the node is not found or has no recorded line, so an error message can still be
    // built.
    size_t index = 0;
    if (!walk(root_, target, index) || index >= lines_.size()) return 0;
    return lines_[index];
  }
  // Nodes are compared by address, so target must be a node inside the root and not a copy. A
  // parent is counted before its children, and keys are not counted: in a root whose "prompts"
  // list holds one record with a name, the root is 0, the list 1, the record 2 and the name's text
  // 3.
  static bool walk(const json::Value& v, const json::Value& target, size_t& index) {
    if (&v == &target) return true;
    ++index;
    if (v.is_array()) {
      for (const auto& e : v.as_array()) {
        if (walk(e, target, index)) return true;
      }
    } else if (v.is_object()) {
      for (const auto& m : v.as_object()) {
        if (walk(m.second, target, index)) return true;
      }
    }
    return false;
  }

  void fail(const json::Value& n, std::string_view type) {
    if (err) return;
    const char* tag = n.is_object() ? "!!map" : n.is_array() ? "!!seq" : "!!str";
    std::string shown = n.is_string() ? " `" + n.as_string() + "`" : "";
    err = support::Error::New("yaml: unmarshal errors:\n  line " + std::to_string(lineOf(n)) + ": cannot unmarshal " +
                              tag + shown + " into " + std::string(type));
  }

  const json::Value& root_;
  const std::vector<int>& lines_;
};

}  // namespace

support::Expected<std::vector<Prompt>> ParsePromptsFile(const std::string& bytes) {
  std::vector<int> lines;
  // Scalars must stay text, because Decoder::String and Decoder::Bool accept nothing else. The
  // same call fills lines, which the decoder needs for its messages.
  auto root = json::ParseYAML(bytes, json::YAMLOptions{.skip_unconvertible = true, .scalars_as_text = true,
                                                       .lines = &lines});
  if (!root.ok()) {
    if (const auto* e = root.error().As<json::YAMLError>()) {
      return support::Error::New("yaml: line " + std::to_string(e->line()) + ": " + e->what());
    }
    return support::Error::New("yaml: " + root.error().Text());
  }
  Decoder d(*root, lines);
  std::vector<Prompt> prompts;
  // A null root passes this check and gives an empty list of prompts, while a list or plain text
  // at the top fails.
  if (!d.Map(&*root, "servers.PromptsFile")) return d.err;
  if (root->is_object()) {
    d.List(root->find("prompts"), prompts, "[]servers.Prompt", [&](const json::Value& n, Prompt& p) {
      d.String(n.find("name"), p.Name);
      d.String(n.find("description"), p.Description);
      d.List(n.find("arguments"), p.Arguments, "[]servers.PromptArgument",
             [&](const json::Value& a, PromptArgument& arg) {
               d.String(a.find("name"), arg.Name);
               d.String(a.find("description"), arg.Description);
               d.Bool(a.find("required"), arg.Required);
             });
      d.List(n.find("messages"), p.Messages, "[]servers.PromptMessage", [&](const json::Value& m, PromptMessage& msg) {
        d.String(m.find("role"), msg.Role);
        d.String(m.find("content"), msg.Content);
      });
    });
  }
  // Failures inside the nested readers only set err, so this check keeps a partly read list from
  // being returned.
  if (d.err) return d.err;
  return prompts;
}

std::string replaceArg(const std::string& text, const std::string& name, const std::string& value) {
  logging::Info("Replacing argument " + name + " with value " + value);
  std::string placeholder = "{{" + name + "}}";
  std::string out;
  size_t pos = 0;
  // The search goes on behind the placeholder in the original text, not in the result. A value
  // that contains its own placeholder is therefore not filled again and cannot make the loop
  // endless.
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
    // The loop follows the prompt's declared arguments, so extra ones in the request are ignored.
    // A declared one that is absent ends the whole call, and no messages are returned.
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
  // The handler runs after this method has returned, so it owns a copy and does not depend on the
  // lifetime of this object.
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
