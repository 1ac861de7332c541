// Start-up of logging: the level from the environment, the per-process log
// path and the logger's destination.
#pragma once

#include <string>

#include "lib/logging/logging.h"
#include "lib/logging/rotating_file.h"

namespace server_cmd {

inline constexpr const char* kLogLevelEnv = "TOLVERN_ORLAN_MCP_LOG_LEVEL";

// TOLVERN_ORLAN_MCP_LOG_LEVEL read without regard to case; info when unset,
// empty or unknown.
logging::Level GetLogLevel();

// "%s-%d%s": the pid put before the extension of the path's last element.
std::string addPIDToFilename(const std::string& path, long pid);
std::string addPIDToFilename(const std::string& path);

// Points the process logger at standard error ("stderr") or at the rotating
// file; `file_options` supplies the rotation settings (path is filled in).
void configureLogging(logging::Level level, const std::string& path,
                      logging::RotatingFileOptions file_options = {});

// Before the process ends: the log file's maintenance stops, so that no
// compression is cut off half-written (see RotatingFile::StopMaintenance).
// Entries are still written afterwards.
void stopLogMaintenance();

}  // namespace server_cmd
