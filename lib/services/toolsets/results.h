// Builders of tool results: JSON text, plain text, several text items.
#pragma once

#include <optional>
#include <string>

#include "lib/json/json.h"
#include "lib/mcp/mcp.h"
#include "lib/support/error.h"

namespace toolsets {

// One text item holding the value's compact JSON text (< > & escaped).
support::Expected<mcp::CallToolResult> NewToolResultJSON(const json::Value& value);
// For values whose JSON form can fail: the failure reads
// "failed to marshal response: %w".
support::Expected<mcp::CallToolResult> NewToolResultJSON(const support::Expected<json::Value>& value);
// The same result from JSON text already written (by records::Marshal, with
// < > & escaped), without building the value; a failed text reads "failed to
// marshal response: %w".
support::Expected<mcp::CallToolResult> NewToolResultJSONFromText(support::Expected<std::string> text);

// One text item.
mcp::CallToolResult NewToolResultText(std::string text);
inline mcp::CallToolResult NewToolResultText(const char* text) { return NewToolResultText(std::string(text)); }
// Only a JSON text is accepted; anything else fails with "content must be a string".
support::Expected<mcp::CallToolResult> NewToolResultText(const json::Value& value);

// An error result of one text item.
mcp::CallToolResult NewToolResultError(std::string text);

// A result to which JSON text items are appended one by one.
class ToolResultMulti : public mcp::CallToolResult {
 public:
  // Appends the value's JSON text; nothing when no value is given at all.
  support::Error AddJSONTextContent(const std::optional<json::Value>& value);
  // A failed conversion is returned unchanged and leaves the list as it was.
  support::Error AddJSONTextContent(const support::Expected<json::Value>& value);
  support::Error AddJSONTextContent(const json::Value& value) {
    return AddJSONTextContent(std::optional<json::Value>(value));
  }
  // Appends JSON text already written; a failed text is returned unchanged
  // and leaves the list as it was.
  support::Error AddJSONTextContentFromText(support::Expected<std::string> text);
};

ToolResultMulti NewToolResultMulti();

}  // namespace toolsets
