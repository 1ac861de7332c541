// The diagnostics toolset: "mcp_server_log_get" reads the last lines of the
// server's own log file.
#pragma once

#include <string>
#include <utility>

#include "lib/mcp/mcp.h"
#include "lib/services/toolsets/toolsets.h"
#include "lib/support/error.h"
#include "lib/translations/translations.h"

namespace server_cmd {

// Longest line the reader takes, its line end included.
inline constexpr size_t kMaxLogLineBytes = 64 * 1024;

// Builds the toolset "mcp_server_diagnostics" and adds it to the group. The
// log path must have been recorded (InitLogfile); otherwise the program
// stops with "logfile not initialized".
support::Error InitDiagnosticsTools(toolsets::ToolsetGroup& group, translations::TranslationHelper t);

// The tool definition and its handler, bound to `logPath`.
std::pair<mcp::Tool, toolsets::ToolHandler> CreateMcpServerLogGetTool(const std::string& logPath,
                                                                      const translations::TranslationHelper& t);

}  // namespace server_cmd
