// The process-wide log path, recorded once by the start-up and read by the
// diagnostics tool.
#pragma once

#include <string>

namespace server_cmd {

// Stores the path the first time; later calls are ignored.
void InitLogfile(const std::string& path);
// The stored path, empty when none was stored.
std::string GetLogfile();

}  // namespace server_cmd
