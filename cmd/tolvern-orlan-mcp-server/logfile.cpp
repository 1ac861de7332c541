// The once-set log path.
#include "cmd/tolvern-orlan-mcp-server/logfile.h"

#include <mutex>

namespace server_cmd {

namespace {
struct Config {
  std::string logfile;
  std::once_flag once;
};
Config& config() {
  static Config c;
  return c;
}
}  // namespace

void InitLogfile(const std::string& path) {
  std::call_once(config().once, [&] { config().logfile = path; });
}

std::string GetLogfile() { return config().logfile; }

}  // namespace server_cmd
