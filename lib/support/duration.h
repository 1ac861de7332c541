// Durations in the text of Go's time.Duration.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "lib/support/error.h"

namespace support {

using Duration = std::chrono::nanoseconds;
// time.ParseDuration: "1h2m3.5s", "-5s", "90ms", "0". Errors read like Go's:
// `time: invalid duration "abc"`, `time: missing unit in duration "90"`.
Expected<Duration> ParseDuration(std::string_view s);
// time.Duration.String: "1m30s", "1.5s", "0s", "2h0m0s", "500ms".
std::string FormatDuration(Duration d);

}  // namespace support
