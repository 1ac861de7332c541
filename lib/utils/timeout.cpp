// Reading the HTTP time-out from the environment.
#include "lib/utils/timeout.h"

#include <cstdlib>
#include <string>

#include "lib/logging/logging.h"
#include "lib/support/text.h"

namespace utils {

std::chrono::nanoseconds InitHttpTimeout() {
  const char* raw = std::getenv(kTimeoutEnv);
  if (raw != nullptr && *raw != '\0') {
    auto parsed = support::ParseDuration(raw);
    if (parsed.ok()) {
      logging::Debug(std::string("Timeout set from ") + kTimeoutEnv +
                     " environment: " + support::FormatDuration(*parsed));
      return *parsed;
    }
  }
  std::chrono::nanoseconds fallback = kDefaultHttpTimeout;
  logging::Debug("Default timeout used: " + support::FormatDuration(fallback));
  return fallback;
}

}  // namespace utils
