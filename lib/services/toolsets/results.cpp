// Tool result builders.
#include "lib/services/toolsets/results.h"

namespace toolsets {

namespace {

// The results and appended items built here all take their content from this helper, so the item
// type "text" is set in one place. The text is taken by value to let callers move large JSON texts
// in without a copy.
mcp::Content textItem(std::string text) {
  mcp::Content c;
  c.type = "text";
  c.text = std::move(text);
  return c;
}

}  // namespace

support::Expected<mcp::CallToolResult> NewToolResultJSON(const json::Value& value) {
  // The written JSON is a std::string, so this picks the plain text overload, not the one below
  // that checks a json::Value.
  return NewToolResultText(json::Write(value));
}

support::Expected<mcp::CallToolResult> NewToolResultJSON(const support::Expected<json::Value>& value) {
  // The failure is returned as an error of the call, not as a result with is_error set; that
  // second form comes from NewToolResultError.
  if (!value.ok()) return support::Error::Wrap("failed to marshal response", value.error());
  return NewToolResultJSON(*value);
}

support::Expected<mcp::CallToolResult> NewToolResultJSONFromText(support::Expected<std::string> text) {
  if (!text.ok()) return support::Error::Wrap("failed to marshal response", text.error());
  return NewToolResultText(std::move(*text));
}

mcp::CallToolResult NewToolResultText(std::string text) {
  mcp::CallToolResult result;
  result.content.push_back(textItem(std::move(text)));
  return result;
}

support::Expected<mcp::CallToolResult> NewToolResultText(const json::Value& value) {
  if (!value.is_string()) return support::Error::New("content must be a string");
  // The string goes in without JSON quoting: json::Value("x") gives x here, while
  // NewToolResultJSON would give it in quotes.
  return NewToolResultText(value.as_string());
}

mcp::CallToolResult NewToolResultError(std::string text) {
  mcp::CallToolResult result = NewToolResultText(std::move(text));
  result.is_error = true;
  return result;
}

support::Error ToolResultMulti::AddJSONTextContent(const std::optional<json::Value>& value) {
  // No value and a JSON null differ: std::nullopt adds no item and still succeeds, while an
  // optional holding json::Value() appends the text "null".
  if (!value) return {};
  content.push_back(textItem(json::Write(*value)));
  return {};
}

support::Error ToolResultMulti::AddJSONTextContent(const support::Expected<json::Value>& value) {
  if (!value.ok()) return value.error();
  content.push_back(textItem(json::Write(*value)));
  return {};
}

support::Error ToolResultMulti::AddJSONTextContentFromText(support::Expected<std::string> text) {
  if (!text.ok()) return text.error();
  content.push_back(textItem(std::move(*text)));
  return {};
}

ToolResultMulti NewToolResultMulti() { return ToolResultMulti(); }

}  // namespace toolsets
