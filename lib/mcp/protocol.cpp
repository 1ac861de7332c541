// JSON forms of the MCP protocol records.
#include "lib/mcp/mcp.h"

namespace mcp {

const char* const kProtocolVersions[4] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

namespace {

// Takes the text over: a tool's text can be many megabytes. Members are
// emplaced, as an initializer list would copy it.
json::Value TextContent(Content c) {
  json::Object item;
  item.reserve(2);
  item.emplace_back("text", json::Value(std::move(c.text)));
  item.emplace_back("type", json::Value(c.type.empty() ? std::string("text") : std::move(c.type)));
  return json::Value(std::move(item));
}

}  // namespace

void AppendJSON(std::string& out, const Tool& tool, const json::WriteOptions& options) {
  // Members in byte order of their keys, written from the tool in place: a
  // list of many tools is not copied into a tree first.
  out += '{';
  if (!tool.annotations.is_null()) {
    out += "\"annotations\":";
    json::WriteTo(out, tool.annotations, options);
    out += ',';
  }
  if (!tool.description.empty()) {
    out += "\"description\":";
    json::WriteString(out, tool.description, options.escape_html);
    out += ',';
  }
  // Clients insist on an object schema of type "object".
  out += "\"inputSchema\":";
  if (tool.input_schema.is_object()) {
    json::WriteTo(out, tool.input_schema, options);
  } else {
    out += "{\"type\":\"object\"}";
  }
  out += ",\"name\":";
  json::WriteString(out, tool.name, options.escape_html);
  out += '}';
}

json::Value ToJSON(const CallToolResult& result) { return ToJSON(CallToolResult(result)); }

json::Value ToJSON(CallToolResult&& result) {
  json::Array content;
  content.reserve(result.content.size());
  for (auto& c : result.content) content.push_back(TextContent(std::move(c)));
  json::Object o;
  o.emplace_back("content", json::Value(std::move(content)));
  if (result.is_error) o.emplace_back("isError", true);
  return json::Value(std::move(o));
}

json::Value ToJSON(const Prompt& prompt) {
  json::Object o;
  if (!prompt.arguments.empty()) {
    json::Array args;
    for (const auto& a : prompt.arguments) {
      json::Object ao;
      if (!a.description.empty()) ao.emplace_back("description", a.description);
      ao.emplace_back("name", a.name);
      if (a.required) ao.emplace_back("required", true);
      args.push_back(json::Value(std::move(ao)));
    }
    o.emplace_back("arguments", json::Value(std::move(args)));
  }
  if (!prompt.description.empty()) o.emplace_back("description", prompt.description);
  o.emplace_back("name", prompt.name);
  return json::Value(std::move(o));
}

// The protocol knows only "user" and "assistant"; the official SDK clients
// validate roles and reject a whole prompts/get result that holds another
// one (a prompt file's "system"), so such messages are sent as "user".
const char* WireRole(const std::string& role) {
  return role == "assistant" ? "assistant" : "user";
}

json::Value ToJSON(const GetPromptResult& result) {
  json::Array messages;
  messages.reserve(result.messages.size());
  for (const auto& m : result.messages) {
    messages.push_back(json::Value{{"content", TextContent(m.content)}, {"role", WireRole(m.role)}});
  }
  json::Object o;
  if (!result.description.empty()) o.emplace_back("description", result.description);
  o.emplace_back("messages", json::Value(std::move(messages)));
  return json::Value(std::move(o));
}

support::Error InvalidParams(support::Error cause) {
  return support::Error(std::make_shared<InvalidParamsError>(std::move(cause)));
}

}  // namespace mcp
