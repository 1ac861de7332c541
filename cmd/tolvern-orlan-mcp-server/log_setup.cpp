// Log level, log path and logger destination.
#include "cmd/tolvern-orlan-mcp-server/log_setup.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace server_cmd {

logging::Level GetLogLevel() {
  const char* v = std::getenv(kLogLevelEnv);
  std::string name = v && *v ? v : "info";
  logging::Level level;
  if (!logging::ParseLevel(name, &level)) return logging::Level::Info;
  return level;
}

std::string addPIDToFilename(const std::string& path, long pid) {
  size_t ext = path.size();
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') {
      ext = i - 1;
      break;
    }
  }
  return path.substr(0, ext) + "-" + std::to_string(pid) + path.substr(ext);
}

std::string addPIDToFilename(const std::string& path) { return addPIDToFilename(path, static_cast<long>(::getpid())); }

void configureLogging(logging::Level level, const std::string& path, logging::RotatingFileOptions file_options) {
  logging::SetLevel(level);
  if (path == "stderr") {
    logging::SetSink(logging::StderrSink());
  } else {
    file_options.path = path;
    logging::SetSink(std::make_shared<logging::RotatingFile>(std::move(file_options)));
  }
  logging::Info(std::string("Commencing logging at level ") + logging::LevelName(level) + " to " + path);
}

}  // namespace server_cmd
