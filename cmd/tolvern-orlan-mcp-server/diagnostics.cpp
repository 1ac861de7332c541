// The log-reading diagnostics tool.
#include "cmd/tolvern-orlan-mcp-server/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>

#include "cmd/tolvern-orlan-mcp-server/logfile.h"
#include "lib/logging/logging.h"
#include "lib/logging/rotating_file.h"
#include "lib/services/toolsets/params.h"
#include "lib/services/toolsets/results.h"
#include "lib/support/text.h"
#include "lib/utils/panic.h"

namespace server_cmd {

namespace {

constexpr size_t kDefaultLines = 5;

// The number of lines asked for: 5 when there is no value (absent or 0); a
// negative number (before truncation: -0.5 and -1e-9 too) gives none;
// otherwise the number truncated toward zero, so 0.5 gives none as well; a
// value too large to count gives all.
size_t lineLimit(const std::optional<double>& lines) {
  if (!lines) return kDefaultLines;
  if (!(*lines > 0)) return 0;
  if (*lines >= static_cast<double>(std::numeric_limits<size_t>::max())) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(*lines);
}

// The last `limit` lines holding `keyword` (already lower-cased; empty for
// all). Streams the file once; a line longer than the limit ends the read
// with "bufio.Scanner: token too long".
class TailReader {
 public:
  TailReader(size_t limit, std::string keyword) : limit_(limit), keyword_(std::move(keyword)) {}

  support::Error Read(int fd, const std::string& path) {
    char buf[16 * 1024];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return support::Error::New(support::PathErrorText("read", path, errno));
      }
      if (n == 0) break;
      for (ssize_t i = 0; i < n; i++) {
        char c = buf[i];
        if (c == '\n') {
          take();
          continue;
        }
        // Content plus its line end must fit in the limit.
        if (pending_.size() + 1 >= kMaxLogLineBytes) return support::Error::New("bufio.Scanner: token too long");
        pending_.push_back(c);
      }
    }
    if (!pending_.empty()) take();
    return {};
  }

  std::string Text() const {
    std::string out;
    for (size_t i = 0; i < window_.size(); i++) {
      if (i) out += "\n";
      out += window_[i];
    }
    return out;
  }

 private:
  void take() {
    std::string line = std::move(pending_);
    pending_.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!keyword_.empty() && support::ToLower(line).find(keyword_) == std::string::npos) return;
    window_.push_back(std::move(line));
    if (window_.size() > limit_) window_.pop_front();
  }

  size_t limit_;
  std::string keyword_;
  std::string pending_;
  std::deque<std::string> window_;
};

support::Expected<mcp::CallToolResult> readLog(const std::string& logPath, const mcp::CallToolRequest& request) {
  logging::Info("PLATFORM: TOOL 'applog_get' Invoked");
  auto lines = toolsets::OptionalParam<double>(request, "lines");
  if (!lines.ok()) return toolsets::NewToolResultError(lines.error().Text());
  auto keyword = toolsets::OptionalParam<std::string>(request, "keyword");
  if (!keyword.ok()) return toolsets::NewToolResultError(keyword.error().Text());

  if (logPath.empty()) return toolsets::NewToolResultError("log file path is not configured");
  if (logPath == "stderr") return toolsets::NewToolResultError("log file path is set to 'stderr', cannot read log");

  // Never through a symbolic link, and only a regular file of this
  // process's user, as the log writer takes it.
  auto opened = logging::OpenLogForReading(logPath);
  if (!opened.ok()) return opened.error();
  int fd = *opened;
  TailReader reader(lineLimit(*lines), keyword->has_value() ? support::ToLower(**keyword) : std::string());
  support::Error err = reader.Read(fd, logPath);
  ::close(fd);
  if (err) return toolsets::NewToolResultError("error reading log file: " + err.Text());
  return toolsets::NewToolResultText(reader.Text());
}

}  // namespace

std::pair<mcp::Tool, toolsets::ToolHandler> CreateMcpServerLogGetTool(const std::string& logPath,
                                                                      const translations::TranslationHelper& t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "mcp_server_log_get", WithTitleAnnotation("Tolvern MCP Server Log - Get"), WithReadOnlyHintAnnotation(true),
      WithDescription(t("TOOL_MCP_SERVER_LOG_GET",
                        "Retrieve the most recent lines from the tolvern mcp server log for diagnostics or debugging. "
                        "You can optionally filter the log using a keyword (e.g. 'error') and limit the output to a "
                        "specific number of lines (default is 5). Use this tool when troubleshooting application "
                        "issues or checking for specific error messages.")),
      WithNumber("lines", Description("Number of lines to retrieve from the end of the log (default: 5)")),
      WithString("keyword", Description("Keyword to filter the log (default: none)")));
  ToolHandler handler = [logPath](const mcp::RequestContext&, const mcp::CallToolRequest& request) {
    return readLog(logPath, request);
  };
  return {std::move(tool), std::move(handler)};
}

support::Error InitDiagnosticsTools(toolsets::ToolsetGroup& group, translations::TranslationHelper t) {
  toolsets::Toolset diagnostics =
      toolsets::NewToolset("mcp_server_diagnostics", "Tolvern MCP server Info and Diagnostics Tools");
  std::string path = GetLogfile();
  if (path.empty()) utils::Panic("logfile not initialized");
  auto [tool, handler] = CreateMcpServerLogGetTool(path, t);
  diagnostics.AddReadTools(toolsets::NewServerTool(std::move(tool), std::move(handler)));
  group.AddToolset(std::move(diagnostics));
  return {};
}

}  // namespace server_cmd
