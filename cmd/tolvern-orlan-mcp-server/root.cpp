// Start-up: the root pre-run, the stdio run with its checks, the version
// output and the program entry.
#include "cmd/tolvern-orlan-mcp-server/root.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>

#include "cmd/tolvern-orlan-mcp-server/error_reporting.h"
#include "cmd/tolvern-orlan-mcp-server/log_setup.h"
#include "cmd/tolvern-orlan-mcp-server/logfile.h"
#include "cmd/tolvern-orlan-mcp-server/mode_runs.h"
#include "cmd/tolvern-orlan-mcp-server/settings.h"
#include "lib/logging/logging.h"
#include "lib/modes.h"
#include "lib/platform/config.h"
#include "lib/services/toolsets/toolsets.h"
#include "lib/support/text.h"
#include "lib/utils/panic.h"
#include "lib/version/version.h"

namespace server_cmd {

namespace {

constexpr auto kFlushLimit = std::chrono::seconds(2);

const char* const kStdioLong =
    "Launches the Tolvern MCP server in stdio mode.\n\n"
    "This command is, in general, launched by an MCP client such as Goose, Amazon Q CLI or Claude.\n\n"
    "Select one of the available modes with the \"--mode\" flag.\n\n"
    "Register credentials for the server with the \"--credential=<env>\" flag.\n\n"
    "The named environment variable is read to get the credentials, for example:\n"
    "  - \"--credential=PERSONAL_TOKEN_ENV_NAME\" reads the variable \"PERSONAL_TOKEN_ENV_NAME\" to get the "
    "credentials.\n";

bool isIPLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string pad22(const std::string& label) { return label.size() >= 22 ? label : label + std::string(22 - label.size(), ' '); }

support::Error runStdio(const StdioFlags& flags, const PlatformFlags& platformFlags, const ToolsetsFlags& toolsetFlags) {
  std::string mode = flags.mode;
  std::string url = flags.url;
  if (mode == "platform") {
    logging::Warn("The 'platform' mode is deprecated, please use 'orlan' instead.");
    mode = "orlan";
  }
  if (mode == "orlan" && url.empty()) url = kDefaultWebURL;
  if (url.empty()) return support::Error::New("the --url flag is required");
  logging::Info("Starting Tolvern MCP in stdio mode: " + support::DisplayURL(url));
  if (flags.insecure) logging::Warn("Insecure mode is enabled, this is not recommended for production use.");
  if (auto err = validateInsecureURL(url, flags.insecure)) return err;
  auto options = toolsets::AsToolsetOptions(toolsetFlags.toolsets);
  if (!options.ok()) return options.error();
  auto serverMode = servers::GetServerMode(mode);
  if (!serverMode) return support::Error::New("invalid mode " + mode);
  ErrorLogger errorLogger = logging::LineLogger(logging::Level::Info);
  if (serverMode->Key == "jorv") {
    return RunJORV(*serverMode, url, flags.credential, flags.insecure, *options, errorLogger);
  }
  if (serverMode->Key == "orlan") {
    return RunOrlan(*serverMode, url, flags.credential, flags.insecure, *options, errorLogger,
                    platformFlags.organizationId);
  }
  utils::Panic("unknown server mode " + serverMode->Key);
}

}  // namespace

void LogFlags::Configure(Command& cmd) {
  cmd.PersistentFlags().Bool(&verbose, "verbose", 'v', false, "Enable verbose logging");
  cmd.PersistentFlags().String(&logfile, "logfile", 0, kDefaultLogfile, "File to log to (or 'stderr')");
}

void ErrorReportingFlags::Configure(Command& cmd) {
  cmd.PersistentFlags().Bool(&enabled, "error-reporting", 0, false, "Enable error reporting with Sentry");
}

void StdioFlags::Configure(Command& cmd) {
  cmd.Flags().String(&url, "url", 0, "", "The URL of the service to connect to");
  cmd.Flags().String(&mode, "mode", 0, "orlan", "Start Tolvern MCP in a specific mode (values: orlan)");
  cmd.Flags().Bool(&insecure, "insecure", 0, false, "Skip TLS verification");
  cmd.Flags().String(&credential, "credential", 0, "", "Environment variable name that contains credentials");
}

void PlatformFlags::Configure(Command& cmd) {
  cmd.Flags().String(&organizationId, "organization-id", 0, "", "Organization ID to use ('orlan' mode only)");
}

void ToolsetsFlags::Configure(Command& cmd) {
  cmd.Flags().StringSlice(&toolsets, "toolsets", 0, {"all"},
                          "Toolsets to enable (all=r will set everything to read-only)");
}

support::Error validateInsecureURL(const std::string& url, bool insecure) {
  if (!insecure) return {};
  const std::string shown = support::DisplayURL(url);
  auto u = support::ParseURL(url);
  if (!u.ok()) return support::Error::Wrap("invalid URL", u.error());
  if (u->scheme != "https") {
    return support::Error::New("insecure mode is only allowed for HTTPS URLs, got: " + shown);
  }
  std::string host = u->Hostname();
  if (isIPLiteral(host)) return {};
  // Host names are case-insensitive, and a final dot names the same host.
  host = support::ToLower(host);
  if (!host.empty() && host.back() == '.') host.pop_back();
  for (const char* domain : kProtectedDomains) {
    std::string d = support::ToLower(domain);
    if (host == d || support::HasSuffix(host, "." + d)) {
      return support::Error::New("insecure mode is not allowed for host: " + shown);
    }
  }
  return {};
}

std::string versionText() {
  struct Line {
    const char* label;
    std::string value;
  } lines[] = {
      {"Tolvern MCP Branch", version::AppBranch},
      {"Tolvern MCP Version", version::AppVersion},
      {"Tolvern MCP Build", version::AppBuild},
      {"Toolchain Version", std::string("g++ ") + __VERSION__},
      {"Operating System", version::OSName()},
      {"Architecture", version::ArchName()},
  };
  std::string out;
  for (const auto& l : lines) out += pad22(l.label) + l.value + "\n";
  return out;
}

std::unique_ptr<Command> createStdioCommand() {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "stdio";
  cmd->Short = "Launches the Tolvern MCP server in stdio mode";
  cmd->Long = kStdioLong;
  auto stdioFlags = std::make_shared<StdioFlags>();
  auto platformFlags = std::make_shared<PlatformFlags>();
  auto toolsetFlags = std::make_shared<ToolsetsFlags>();
  stdioFlags->Configure(*cmd);
  platformFlags->Configure(*cmd);
  toolsetFlags->Configure(*cmd);
  cmd->RunE = [stdioFlags, platformFlags, toolsetFlags](Command&, const std::vector<std::string>&) {
    return runStdio(*stdioFlags, *platformFlags, *toolsetFlags);
  };
  return cmd;
}

std::unique_ptr<Command> createCmdVersion() {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "version";
  cmd->Short = "Show Tolvern MCP version";
  cmd->RunE = [](Command& c, const std::vector<std::string>&) -> support::Error {
    c.Print(versionText());
    return {};
  };
  return cmd;
}

std::unique_ptr<Command> newRootCommand(LogFlags& logFlags, ErrorReportingFlags& errorFlags) {
  auto root = std::make_unique<Command>();
  root->Use = kProgramName;
  root->PersistentPreRunE = [&logFlags, &errorFlags](Command&, const std::vector<std::string>&) -> support::Error {
    logging::Level level = GetLogLevel();
    if (logFlags.logfile != "stderr") logFlags.logfile = addPIDToFilename(logFlags.logfile);
    configureLogging(logFlags.verbose ? logging::Level::Debug : level, logFlags.logfile);
    InitLogfile(logFlags.logfile);
    configureSentry(errorFlags.enabled);
    return {};
  };
  logFlags.Configure(*root);
  errorFlags.Configure(*root);
  root->AddCommand(createStdioCommand());
  root->AddCommand(createCmdVersion());
  return root;
}

int Main(const std::vector<std::string>& args) {
  LogFlags logFlags;
  ErrorReportingFlags errorFlags;
  std::unique_ptr<Command> root = newRootCommand(logFlags, errorFlags);
  support::Error err = root->Execute(args);
  // However the command ended (end of input, a stop signal, a failure),
  // the process ends soon without waiting for the log's background work.
  stopLogMaintenance();
  if (err) {
    Reporter().CaptureError(err);
    logging::Error("Error running MCP server", {logging::F("error", err)});
    Reporter().Flush(kFlushLimit);
    return 1;
  }
  Reporter().Flush(kFlushLimit);
  return 0;
}

}  // namespace server_cmd
