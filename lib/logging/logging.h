// The process-wide levelled logger: one key=value line per entry, written
// whole under one lock to a file or standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/support/error.h"

namespace logging {

enum class Level : uint8_t { Panic = 0, Fatal, Error, Warning, Info, Debug, Trace };

// "panic", "fatal", "error", "warning", "info", "debug", "trace".
const char* LevelName(Level level);
// Case-insensitive; "warn" and "warning" both give Warning. False when unknown.
bool ParseLevel(std::string_view name, Level* out);

// One named field of an entry. The value is the text that %v would print.
struct Field {
  std::string key;
  std::string value;
};
Field F(std::string key, std::string value);
Field F(std::string key, const char* value);
Field F(std::string key, std::string_view value);
Field F(std::string key, int64_t value);
Field F(std::string key, int value);
Field F(std::string key, bool value);
Field F(std::string key, const support::Error& err);

// Where formatted lines go. Write gets one whole line with its final "\n".
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(std::string_view line) = 0;
};

// Process logger settings. Defaults: standard error, level info.
void SetLevel(Level level);
Level GetLevel();
bool Enabled(Level level);
void SetSink(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> StderrSink();

// Writes one entry when `level` is enabled. Fields are sorted by key.
void Log(Level level, std::string_view msg, std::vector<Field> fields = {});
inline void Error(std::string_view msg, std::vector<Field> fields = {}) { Log(Level::Error, msg, std::move(fields)); }
inline void Warn(std::string_view msg, std::vector<Field> fields = {}) { Log(Level::Warning, msg, std::move(fields)); }
inline void Info(std::string_view msg, std::vector<Field> fields = {}) { Log(Level::Info, msg, std::move(fields)); }
inline void Debug(std::string_view msg, std::vector<Field> fields = {}) { Log(Level::Debug, msg, std::move(fields)); }
inline void Trace(std::string_view msg, std::vector<Field> fields = {}) { Log(Level::Trace, msg, std::move(fields)); }

// The line an entry becomes (without the final line end); exposed for tests.
// `time` is the already formatted RFC 3339 local time.
std::string FormatLine(std::string_view time, Level level, std::string_view msg, std::vector<Field> fields);

// Clock used for entry times; tests inject a fixed one.
using Clock = std::function<int64_t()>;  // Unix time in nanoseconds
void SetClock(Clock clock);

}  // namespace logging
