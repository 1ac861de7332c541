// The process-wide levelled logger: one key=value line per entry, written
// whole under one lock to a file or standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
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
  // Like Write, but reports a failed write; the logger then notes it on
  // standard error. Sinks that can fail override this one.
  virtual support::Error TryWrite(std::string_view line) {
    Write(line);
    return {};
  }
};

// Keeps every line in memory; for tests.
class MemorySink : public Sink {
 public:
  void Write(std::string_view line) override;
  std::vector<std::string> Lines() const;  // each with its final "\n"
  std::string Text() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Process logger settings. Defaults: standard error, level info.
void SetLevel(Level level);
Level GetLevel();
bool Enabled(Level level);
void SetSink(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> GetSink();
std::shared_ptr<Sink> StderrSink();

// Writes one entry when `level` is enabled. Fields are sorted by key.
void Log(Level level, std::string_view msg, std::vector<Field> fields = {});
inline void Error(std::string_view msg, std::vector<Field> fields = {}) { Log(Level::Error, msg, std::move(fields)); }
inline void Warn(std::string_view msg, std::vector<Field> fields = {}) { Log(Level::Warning, msg, std::move(fields)); }
inline void Info(std::string_view msg, std::vector<Field> fields = {}) { Log(Level::Info, msg, std::move(fields)); }
inline void Debug(std::string_view msg, std::vector<Field> fields = {}) { Log(Level::Debug, msg, std::move(fields)); }
inline void Trace(std::string_view msg, std::vector<Field> fields = {}) { Log(Level::Trace, msg, std::move(fields)); }
// Logs at fatal level and ends the process with status 1 (programming faults).
[[noreturn]] void Fatal(std::string_view msg, std::vector<Field> fields = {});

// The line an entry becomes (without the final line end); exposed for tests.
// `time` is the already formatted RFC 3339 local time.
std::string FormatLine(std::string_view time, Level level, std::string_view msg, std::vector<Field> fields);
// Local RFC 3339 time with seconds and offset ("Z" for a zero offset).
std::string FormatTime(int64_t unix_nanos);

// Clock used for entry times; tests inject a fixed one. Empty restores the
// system clock.
using Clock = std::function<int64_t()>;  // Unix time in nanoseconds
void SetClock(Clock clock);
int64_t Now();

// A plain line logger bound to one level: every line written to it becomes
// one entry of that level whose message is the line. Text without a final
// line end is kept until the rest of the line arrives (or Flush).
class LevelWriter {
 public:
  explicit LevelWriter(Level level) : level_(level) {}
  ~LevelWriter();
  void Write(std::string_view bytes);
  void Flush();

 private:
  Level level_;
  std::mutex mu_;
  std::string pending_;
};

// A line callback (as the MCP library's error log takes) that logs each
// line at `level`; a line holding line ends becomes one entry per line.
std::function<void(const std::string&)> LineLogger(Level level);

}  // namespace logging
