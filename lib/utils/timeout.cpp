// Reading the HTTP time-out from the environment.
#include "lib/utils/timeout.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "lib/logging/logging.h"
#include "lib/support/text.h"

namespace utils {

namespace {

// The variable's duration; nothing when it is unset, empty or unreadable.
std::optional<std::chrono::nanoseconds> fromEnvironment() {
  const char* raw = std::getenv(kTimeoutEnv);
  if (raw == nullptr || *raw == '\0') return std::nullopt;
  auto parsed = support::ParseDuration(raw);
  if (!parsed.ok()) return std::nullopt;
  return *parsed;
}

}  // namespace

std::chrono::nanoseconds InitHttpTimeout() {
  if (auto set = fromEnvironment()) {
    logging::Debug(std::string("Timeout set from ") + kTimeoutEnv + " environment: " + support::FormatDuration(*set));
    return *set;
  }
  std::chrono::nanoseconds fallback = kDefaultHttpTimeout;
  logging::Debug("Default timeout used: " + support::FormatDuration(fallback));
  return fallback;
}

std::chrono::nanoseconds ReadHttpTimeout() { return fromEnvironment().value_or(kDefaultHttpTimeout); }

}  // namespace utils
