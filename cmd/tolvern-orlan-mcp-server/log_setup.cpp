// Log level, log path and logger destination.
#include "cmd/tolvern-orlan-mcp-server/log_setup.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace server_cmd {

namespace {
// The file that configureLogging set up last, for stopLogMaintenance.
std::mutex logFileMu;
// Weak, so that this record does not keep the file alive once the logger has let go of it.
std::weak_ptr<logging::RotatingFile> logFile;
}  // namespace

logging::Level GetLogLevel() {
  const char* v = std::getenv(kLogLevelEnv);
  std::string name = v && *v ? v : "info";
  logging::Level level;
  // `level` has no value until ParseLevel succeeds, so it must not be read on failure.
  if (!logging::ParseLevel(name, &level)) return logging::Level::Info;
  return level;
}

std::string addPIDToFilename(const std::string& path, long pid) {
  size_t ext = path.size();
  // Searches from the end and stops at '/', so a dot in a directory name is not taken for an
  // extension. With pid 42, "/x/app.log" gives "/x/app-42.log" and "/a.b/log" gives "/a.b/log-42".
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
  std::shared_ptr<logging::RotatingFile> file;
  if (path == "stderr") {
    logging::SetSink(logging::StderrSink());
  } else {
    file_options.path = path;
    file = std::make_shared<logging::RotatingFile>(std::move(file_options));
    logging::SetSink(file);
  }
  {
    std::lock_guard<std::mutex> lock(logFileMu);
    // For "stderr" this stores an empty pointer, and stopLogMaintenance then does nothing.
    logFile = file;
  }
  logging::Info(std::string("Commencing logging at level ") + logging::LevelName(level) + " to " + path);
}

void stopLogMaintenance() {
  std::shared_ptr<logging::RotatingFile> file;
  {
    std::lock_guard<std::mutex> lock(logFileMu);
    // Takes shared ownership under the lock, then stops maintenance outside it: the file stays
    // alive during the call, and the mutex is not held meanwhile.
    file = logFile.lock();
  }
  if (file) file->StopMaintenance();
}

}  // namespace server_cmd
