// Points in time in the text forms of Go's time package.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace support {

// A point in time and the offset from UTC it is shown in (Go's time.Time in
// a fixed zone). Seconds and nanoseconds since the Unix epoch, in UTC.
struct Time {
  std::chrono::sys_seconds utc{};
  int32_t nanos = 0;  // 0..999999999
  std::chrono::seconds offset{0};

  bool operator==(const Time&) const = default;
};
// Go's zero time, 0001-01-01T00:00:00Z.
Time ZeroTime();
// t.Format(time.RFC3339Nano): "2024-05-01T10:00:00.5Z", "2024-05-01T12:00:00+02:00";
// the fraction's trailing zeros dropped, "Z" for a zero offset.
std::string FormatRFC3339Nano(const Time& t);

}  // namespace support
