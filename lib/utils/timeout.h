// The HTTP time-out read from the environment.
#pragma once

#include <chrono>

namespace utils {

// Name of the environment variable holding the time-out as duration text.
inline constexpr const char* kTimeoutEnv = "TOLVERN_ORLAN_MCP_TIMEOUT";
inline constexpr std::chrono::seconds kDefaultHttpTimeout{60};

// TOLVERN_ORLAN_MCP_TIMEOUT as a duration ("90s", "1h2m3.5s"), or 60 seconds
// when unset, empty or unreadable. Read anew on every call; zero or negative
// means no limit. Writes one debug line saying which applied.
std::chrono::nanoseconds InitHttpTimeout();
// The same value without the debug line.
std::chrono::nanoseconds ReadHttpTimeout();

}  // namespace utils
