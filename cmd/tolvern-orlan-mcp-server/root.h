// The program's command line: flag records, the root command with its
// pre-run, "stdio" and "version", and the program entry.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/cli/cli.h"
#include "lib/support/error.h"

namespace server_cmd {

using cli::Command;

struct LogFlags {
  bool verbose = false;
  std::string logfile;
  void Configure(Command& cmd);  // persistent
};

struct ErrorReportingFlags {
  bool enabled = false;
  void Configure(Command& cmd);  // persistent
};

struct StdioFlags {
  std::string mode;
  std::string credential;
  std::string url;
  bool insecure = false;
  void Configure(Command& cmd);
};

struct PlatformFlags {
  std::string organizationId;
  void Configure(Command& cmd);
};

struct ToolsetsFlags {
  std::vector<std::string> toolsets;
  void Configure(Command& cmd);
};

// The root command with its pre-run, persistent flags and sub-commands;
// the flag records must outlive it.
std::unique_ptr<Command> newRootCommand(LogFlags& logFlags, ErrorReportingFlags& errorFlags);
std::unique_ptr<Command> createStdioCommand();
std::unique_ptr<Command> createCmdVersion();

// Refuses --insecure for plain-HTTP URLs and the protected domains.
support::Error validateInsecureURL(const std::string& url, bool insecure);

// The six lines of "version".
std::string versionText();

// Runs the command line (without the program name) and returns the exit
// status, after error reporting was flushed.
int Main(const std::vector<std::string>& args);

}  // namespace server_cmd
