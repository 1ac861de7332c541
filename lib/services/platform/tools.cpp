// InitTools: the toolsets and tools of tools.def, checked as they are added.
#include "lib/services/platform/tools.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "lib/logging/logging.h"
#include "lib/services/platform/records.h"
#include "lib/services/toolsets/results.h"
#include "lib/utils/panic.h"
#include "lib/version/version.h"

namespace platform_service {

namespace {

// Builds the Orlan tools from tools.def and files them into a group's toolsets. The table is
// expanded twice, into toolset rows and into tool rows, and InitTools joins the two by key: it
// makes an empty toolset per toolset row, runs each tool row's constructor, checks the definition,
// puts the tool on the read or write side, and then hands the filled sets to the group. The client
// getter is only passed on, so set-up needs no client. The two constructors at the end answer from
// the program's own data and from the client's configuration.
enum class Kind { Read, Write };

struct ToolRow {
  const char* toolset;
  Kind kind;
  std::function<ToolDefinition(const GetPlatformClientFn&, const translations::TranslationHelper&)> make;
};

struct ToolsetRow {
  const char* key;
  const char* name;
  const char* description;
};

// TOOLSET turns into one initializer here and TOOL into nothing, so TOOLSET(a, "x", "y") becomes
// {"a", "x", "y"}. The vector is static because InitTools keeps pointers to its rows.
const std::vector<ToolsetRow>& toolsetRows() {
  static const std::vector<ToolsetRow> rows = {
#define TOOLSET(Key, Name, Description) {#Key, Name, Description},
#define TOOL(Set, Kind, Constructor)
#include "lib/services/platform/tools.def"
#undef TOOLSET
#undef TOOL
  };
  return rows;
}

// Each row wraps its constructor in a lambda of one common signature, so InitTools calls them all
// alike; for TOOL_NO_CLIENT the lambda drops the getter.
const std::vector<ToolRow>& toolRows() {
  static const std::vector<ToolRow> rows = {
#define TOOLSET(Key, Name, Description)
#define TOOL(Set, K, Constructor) \
  {#Set, Kind::K, [](const GetPlatformClientFn& c, const translations::TranslationHelper& t) { return Constructor(c, t); }},
#define TOOL_NO_CLIENT(Set, K, Constructor) \
  {#Set, Kind::K, [](const GetPlatformClientFn&, const translations::TranslationHelper& t) { return Constructor(t); }},
#include "lib/services/platform/tools.def"
#undef TOOLSET
#undef TOOL
  };
  return rows;
}

// A wrong table row fails at start, not in a user's session.
void checkDefinition(const mcp::Tool& tool, Kind kind) {
  const json::Value* title = tool.annotations.find("title");
  if (!title || !title->is_string() || title->as_string().empty()) {
    utils::Panic("Orlan tool " + tool.name + " has no title");
  }
  // A missing or non-boolean hint counts as not read-only, so a write tool passes without one.
  const json::Value* read_only = tool.annotations.find("readOnlyHint");
  bool is_read_only = read_only && read_only->is_bool() && read_only->as_bool();
  if (kind == Kind::Write && is_read_only) utils::Panic("write tool " + tool.name + " is marked read-only");
}

}  // namespace

mcp::CallToolResult ApiErrorResult(std::string_view message, const support::Error& err) {
  return toolsets::NewToolResultError(std::string(message) + ": " + err.Text());
}

// A bad row goes to utils::Panic, not into the returned error.
support::Error InitTools(toolsets::ToolsetGroup& group, GetPlatformClientFn getClient, translations::TranslationHelper t) {
  std::vector<std::pair<const ToolsetRow*, toolsets::Toolset>> sets;
  for (const auto& row : toolsetRows()) sets.emplace_back(&row, toolsets::NewToolset(row.name, row.description));
  for (const auto& row : toolRows()) {
    // Matched on the key, not the display name: Set in a tool row must be spelled like Key in a
    // toolset row.
    auto it = std::find_if(sets.begin(), sets.end(),
                           [&](const auto& s) { return std::string_view(s.first->key) == row.toolset; });
    if (it == sets.end()) utils::Panic(std::string("tool row names unknown toolset ") + row.toolset);
    auto [tool, handler] = row.make(getClient, t);
    // Must run before the move below, after which the tool's name and annotations can't be relied
    // on.
    checkDefinition(tool, row.kind);
    auto entry = toolsets::NewServerTool(std::move(tool), std::move(handler));
    if (row.kind == Kind::Read) {
      it->second.AddReadTools(std::move(entry));
    } else {
      it->second.AddWriteTools(std::move(entry));
    }
  }
  // Handed over only after the last row: a set moved earlier would miss the tools that later rows
  // add to it.
  for (auto& [row, set] : sets) group.AddToolset(std::move(set));
  return {};
}

// The tools that answer from the program itself ------------------------------

ToolDefinition CreateVersionTool(GetPlatformClientFn, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool("version_get", WithDescription(t("TOOL_VERSION_GET", "Get get the version of this MCP")),
                           WithTitleAnnotation("Version - Get"), WithReadOnlyHintAnnotation(true));
  ToolHandler handler = [](const mcp::RequestContext&,
                           const mcp::CallToolRequest&) -> support::Expected<mcp::CallToolResult> {
    logging::Info("ORLAN: TOOL 'version_get' Invoked");
    VersionResponse answer;
    answer.Version = version::AppVersion;
    answer.Branch = version::AppBranch;
    answer.Build = version::AppBuild;
    answer.BuildID = version::AppBuildID;
    // Read on every call: the label may change while the server runs.
    const char* label = std::getenv("MCP_PLATFORM");
    // Unset and empty both give "native"; the null test has to come first, since *label reads the
    // string.
    answer.MCPPlatform = label && *label ? label : "native";
    RuntimeVersionResponse& runtime = answer.Runtime.emplace();
    runtime.Version = __VERSION__;
    runtime.OS = version::OSName();
    runtime.Arch = version::ArchName();
    return NewToolResultJSONFromText(records::Marshal(answer));
  };
  return {std::move(tool), std::move(handler)};
}

ToolDefinition CreateOrlanGetTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "orlan_get", WithDescription(t("TOOL_ORLAN_GET", "Get information about Tolvern Orlan (including base URLs)")),
      WithTitleAnnotation("Orlan - Get"), WithReadOnlyHintAnnotation(true), WithIdempotentHintAnnotation(true));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest&) -> support::Expected<mcp::CallToolResult> {
    logging::Info("ORLAN: TOOL 'orlan_get' Invoked");
    auto client = getClient(ctx);
    // The missing client becomes an error result the caller can read; the returned Expected itself
    // is still ok.
    if (!client) return NewToolResultError("Orlan client is not available");
    platform::Config config = client->Config();
    PlatformInfo answer;
    answer.WebURL = config.WebURL.String();
    answer.APIURL = config.APIURL.String();
    return NewToolResultJSONFromText(records::Marshal(answer));
  };
  return {std::move(tool), std::move(handler)};
}

}  // namespace platform_service
