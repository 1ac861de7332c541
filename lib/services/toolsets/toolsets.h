// Toolsets, toolset groups, the --toolsets selection and the option-style
// builders of MCP tool definitions.
#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json/json.h"
#include "lib/mcp/mcp.h"
#include "lib/support/error.h"

namespace toolsets {

using ToolHandler = mcp::ToolHandler;

// One tool as the MCP server registers it.
struct ServerTool {
  mcp::Tool tool;
  ToolHandler handler;
};

ServerTool NewServerTool(mcp::Tool tool, ToolHandler handler);

// Receives each tool that a selection lets through; mcp::Server::AddTool in
// the program, a recorder in tests.
using AddToolFn = std::function<void(const mcp::Tool&, const ToolHandler&)>;

// A named set of tools, read-only ones kept apart from the ones that change
// something.
class Toolset {
 public:
  Toolset() = default;
  Toolset(std::string name, std::string description);

  std::string Name;
  std::string Description;
  bool Enabled = true;

  // Appends, in order.
  template <class... Tools>
    requires(std::convertible_to<Tools, ServerTool> && ...)
  Toolset& AddReadTools(Tools&&... tools) {
    (read_tools_.push_back(std::forward<Tools>(tools)), ...);
    return *this;
  }
  template <class... Tools>
    requires(std::convertible_to<Tools, ServerTool> && ...)
  Toolset& AddWriteTools(Tools&&... tools) {
    (write_tools_.push_back(std::forward<Tools>(tools)), ...);
    return *this;
  }
  Toolset& AddReadTools(std::vector<ServerTool> tools);
  Toolset& AddWriteTools(std::vector<ServerTool> tools);

  const std::vector<ServerTool>& ReadTools() const { return read_tools_; }
  const std::vector<ServerTool>& WriteTools() const { return write_tools_; }

  // Read tools when `read`, then write tools when `write`; one AddTool call
  // per tool.
  void RegisterTools(const AddToolFn& add, bool read, bool write) const;
  void RegisterTools(mcp::Server& server, bool read, bool write) const {
    RegisterTools(ServerAdder(server), read, write);
  }

  static AddToolFn ServerAdder(mcp::Server& server) {
    return [&server](const mcp::Tool& tool, const ToolHandler& handler) { server.AddTool(tool, handler); };
  }

 private:
  std::vector<ServerTool> write_tools_;
  std::vector<ServerTool> read_tools_;
};

Toolset NewToolset(std::string name, std::string description);

// Toolset mode of the selection.
enum Mode : int { ModeNone = 0, ModeRead = 1, ModeWrite = 2 };

// The toolset selection: a mode per toolset name; "all" stands for every
// toolset without an entry of its own.
class Options {
 public:
  void SetMode(const std::string& name, Mode mode);
  std::optional<Mode> GetMode(const std::string& name) const;
  // The mode that applies to a toolset: its own, else "all"'s, else none.
  Mode ModeFor(const std::string& toolset) const;

 private:
  struct option {
    std::string Name;
    Mode mode = ModeNone;
  };
  std::map<std::string, option> options_;
};

Options NewOptions();

// Parses the --toolsets items: "name" (read and write) or "name=n|r|w".
// Names are lower-cased, not trimmed; the mode letter is lower-cased and
// trimmed. Fails with "unknown toolset mode %s".
support::Expected<Options> AsToolsetOptions(const std::vector<std::string>& items);

// A named group of toolsets, keyed by toolset name.
class ToolsetGroup {
 public:
  ToolsetGroup() = default;
  ToolsetGroup(std::string name, std::string description);

  std::string Name;
  std::string Description;
  std::map<std::string, Toolset> ToolsetsByName;

  // Stores the toolset under its name; a name already present stops the
  // program ("toolset with name %s already exists in the group").
  void AddToolset(Toolset toolset);

  void RegisterTools(const AddToolFn& add, const Options& options) const;
  void RegisterTools(mcp::Server& server, const Options& options) const {
    RegisterTools(Toolset::ServerAdder(server), options);
  }
};

ToolsetGroup NewToolsetGroup(std::string name, std::string description);

// Tool-definition builders ---------------------------------------------------
//
//   NewTool("components_list",
//           WithTitleAnnotation("Components - List"),
//           WithReadOnlyHintAnnotation(true),
//           WithDescription(t("TOOL_COMPONENTS_LIST", "List components")),
//           WithString("organizationId", Required(), Description("..."), Pattern(kUuidPattern)));
//
// A definition starts with the hints readOnly false, destructive true,
// idempotent false, openWorld true, no title and an object schema without
// properties; options apply in order. Properties and their members are
// written in key order; "required" lists names in declaration order and is
// left out when empty.

// One property being built: its schema members and whether it is required.
struct PropertySchema {
  json::Object members;
  bool required = false;
};
using PropertyOption = std::function<void(PropertySchema&)>;

// The definition being built.
struct ToolBuilder {
  mcp::Tool tool;
  std::optional<std::string> title;
  bool read_only = false;
  bool destructive = true;
  bool idempotent = false;
  bool open_world = true;
  std::map<std::string, json::Object> properties;
  std::vector<std::string> required;
};
using ToolOption = std::function<void(ToolBuilder&)>;

mcp::Tool BuildTool(std::string name, const std::vector<ToolOption>& options);

template <class... Opts>
  requires(std::convertible_to<Opts, ToolOption> && ...)
mcp::Tool NewTool(std::string name, Opts&&... options) {
  return BuildTool(std::move(name), std::vector<ToolOption>{ToolOption(std::forward<Opts>(options))...});
}

ToolOption WithDescription(std::string description);
ToolOption WithTitleAnnotation(std::string title);
ToolOption WithReadOnlyHintAnnotation(bool value);
ToolOption WithDestructiveHintAnnotation(bool value);
ToolOption WithIdempotentHintAnnotation(bool value);
ToolOption WithOpenWorldHintAnnotation(bool value);

// A property of the given JSON Schema type ("string", "number", "boolean").
ToolOption WithProperty(std::string type, std::string name, std::vector<PropertyOption> options);

template <class... Opts>
  requires(std::convertible_to<Opts, PropertyOption> && ...)
ToolOption WithString(std::string name, Opts&&... options) {
  return WithProperty("string", std::move(name), {PropertyOption(std::forward<Opts>(options))...});
}
template <class... Opts>
  requires(std::convertible_to<Opts, PropertyOption> && ...)
ToolOption WithNumber(std::string name, Opts&&... options) {
  return WithProperty("number", std::move(name), {PropertyOption(std::forward<Opts>(options))...});
}
template <class... Opts>
  requires(std::convertible_to<Opts, PropertyOption> && ...)
ToolOption WithBoolean(std::string name, Opts&&... options) {
  return WithProperty("boolean", std::move(name), {PropertyOption(std::forward<Opts>(options))...});
}

PropertyOption Required();
PropertyOption Description(std::string text);
PropertyOption Pattern(std::string regex);
PropertyOption DefaultString(std::string value);
PropertyOption DefaultNumber(double value);
PropertyOption DefaultBool(bool value);
PropertyOption Enum(std::vector<std::string> values);
PropertyOption MinLength(int value);

}  // namespace toolsets
