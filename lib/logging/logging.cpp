// The process logger: level, sink, clock and the key=value line format.
#include "lib/logging/logging.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/support/text.h"

namespace logging {

namespace {

// Turns a message and its fields into one key=value line and hands it to the current sink. Log
// tests the level without locking, then holds the state mutex while it reads the clock, formats
// and writes, so entries never interleave. That mutex isn't recursive: a sink or clock must not
// call Log, Now or the sink and clock accessors. LevelWriter and LineLogger sit on top, cutting
// raw text into lines and passing each to Log.
constexpr const char* kLevelNames[] = {"panic", "fatal", "error", "warning", "info", "debug", "trace"};

class StderrSinkImpl : public Sink {
 public:
  void Write(std::string_view line) override { (void)TryWrite(line); }
  support::Error TryWrite(std::string_view line) override {
    // write may accept part of the line, so the loop drops what was taken and sends the rest. An
    // interrupted call is retried, and another error ends the loop with the remainder unsent.
    while (!line.empty()) {
      ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return support::Error::New(std::string("write /dev/stderr: ") + std::strerror(errno));
      }
      line.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
};

// The level is atomic so that Enabled needs no lock; the sink and clock are read and replaced
// under mu.
struct State {
  std::mutex mu;  // held while a line is formatted and written
  std::atomic<int> level{static_cast<int>(Level::Info)};
  std::shared_ptr<Sink> sink = StderrSink();
  Clock clock;
};

State& state() {
  static State* s = new State();  // never destroyed: threads may log during exit
  return *s;
}

// The characters a value may hold and still be written bare.
bool bareChar(unsigned char c) {
  // Space, '=', ':' and bytes above ASCII are absent, so values holding them are quoted. A
  // formatted time has colons and is therefore quoted too.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

void appendValue(std::string& out, std::string_view value) {
  // all_of is true for an empty range, so an empty value is written as "key=" with no quotes.
  if (std::all_of(value.begin(), value.end(), [](char c) { return bareChar(static_cast<unsigned char>(c)); })) {
    out.append(value);
  } else {
    out += support::Quote(value);
  }
}

void appendPair(std::string& out, std::string_view key, std::string_view value) {
  if (!out.empty()) out += ' ';
  out.append(key);
  out += '=';
  appendValue(out, value);
}

// Call with the state mutex held. A null sink drops the entry. The failure note goes straight to
// the descriptor, because Log would wait for the mutex this thread already holds.
void writeLine(std::string_view msgLine) {
  State& s = state();
  std::shared_ptr<Sink> sink = s.sink;
  if (!sink) return;
  support::Error err = sink->TryWrite(msgLine);
  if (err) {
    std::string note = "Failed to write to log, " + err.Text() + "\n";
    (void)!::write(STDERR_FILENO, note.data(), note.size());
  }
}

}  // namespace

const char* LevelName(Level level) {
  auto i = static_cast<size_t>(level);
  // The names are indexed by enum value, so the table and Level must keep the same order;
  // ParseLevel relies on this as well.
  return i < std::size(kLevelNames) ? kLevelNames[i] : "unknown";
}

bool ParseLevel(std::string_view name, Level* out) {
  std::string lower = support::ToLower(name);
  if (lower == "warn") {
    *out = Level::Warning;
    return true;
  }
  for (size_t i = 0; i < std::size(kLevelNames); ++i) {
    if (lower == kLevelNames[i]) {
      *out = static_cast<Level>(i);
      return true;
    }
  }
  return false;
}

Field F(std::string key, std::string value) { return Field{std::move(key), std::move(value)}; }
// Without this overload a string literal would pick the bool one, since pointer to bool is a
// standard conversion and beats building a string. Null becomes an empty value.
Field F(std::string key, const char* value) { return Field{std::move(key), value ? value : ""}; }
Field F(std::string key, std::string_view value) { return Field{std::move(key), std::string(value)}; }
Field F(std::string key, int64_t value) { return Field{std::move(key), std::to_string(value)}; }
// A plain int would be ambiguous between the int64_t and bool overloads.
Field F(std::string key, int value) { return Field{std::move(key), std::to_string(value)}; }
Field F(std::string key, bool value) { return Field{std::move(key), value ? "true" : "false"}; }
Field F(std::string key, const support::Error& err) {
  // A nil error prints as <nil> under %v.
  return Field{std::move(key), err ? err.Text() : "<nil>"};
}

void MemorySink::Write(std::string_view line) {
  std::lock_guard<std::mutex> lock(mu_);
  lines_.emplace_back(line);
}
std::vector<std::string> MemorySink::Lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}
std::string MemorySink::Text() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string out;
  for (const auto& l : lines_) out += l;
  return out;
}
void MemorySink::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  lines_.clear();
}

void SetLevel(Level level) { state().level.store(static_cast<int>(level)); }
Level GetLevel() { return static_cast<Level>(state().level.load()); }
// Lower numbers are more severe: at Info (4), Error (2) passes and Debug (5) doesn't.
bool Enabled(Level level) { return static_cast<int>(level) <= state().level.load(); }

void SetSink(std::shared_ptr<Sink> sink) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  // If this was the last reference, the old sink is destroyed here under the lock, so its
  // destructor must not log.
  s.sink = std::move(sink);
}

std::shared_ptr<Sink> GetSink() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.sink;
}

std::shared_ptr<Sink> StderrSink() {
  static std::shared_ptr<Sink> sink = std::make_shared<StderrSinkImpl>();
  return sink;
}

void SetClock(Clock clock) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.clock = std::move(clock);
}

namespace {
// The caller holds the mutex; Log uses this instead of Now, which would lock it a second time.
int64_t nowLocked(State& s) {
  if (s.clock) return s.clock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
}  // namespace

int64_t Now() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return nowLocked(s);
}

std::string FormatTime(int64_t unix_nanos) {
  int64_t secs = unix_nanos / 1000000000;
  // Division truncates toward zero, so times before 1970 need rounding down: -1 ns gives 0 and
  // becomes -1, the last second of 1969 in UTC.
  if (unix_nanos < 0 && unix_nanos % 1000000000 != 0) --secs;
  time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    // The sign is taken first so that hours and minutes come out positive: -12600 gives "-03:30".
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
    out += buf;
  }
  return out;
}

std::string FormatLine(std::string_view time, Level level, std::string_view msg, std::vector<Field> fields) {
  // Fields named like the fixed keys are kept under "fields.<key>".
  for (auto& f : fields) {
    if (f.key == "time" || f.key == "level" || f.key == "msg") f.key = "fields." + f.key;
  }
  // Sorting follows the renaming, so a "time" field is placed as "fields.time". Stability keeps
  // fields with equal keys in the caller's order.
  std::stable_sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.key < b.key; });
  std::string out;
  appendPair(out, "time", time);
  appendPair(out, "level", LevelName(level));
  if (!msg.empty()) appendPair(out, "msg", msg);
  for (const auto& f : fields) appendPair(out, f.key, f.value);
  // No line may show a password that sits inside a URL.
  return support::RedactURLPasswords(out);
}

void Log(Level level, std::string_view msg, std::vector<Field> fields) {
  if (!Enabled(level)) return;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  std::string line = FormatLine(FormatTime(nowLocked(s)), level, msg, std::move(fields));
  line += '\n';
  writeLine(line);
}

void Fatal(std::string_view msg, std::vector<Field> fields) {
  Log(Level::Fatal, msg, std::move(fields));
  // Ends the process without destructors or exit handlers, so text still pending in a LevelWriter
  // is lost. This line runs even when the level is Panic and the entry was filtered out.
  std::_Exit(1);
}

LevelWriter::~LevelWriter() { Flush(); }

// Complete lines are gathered under mu_ and logged after its release, so the writer's lock is
// never held while waiting for the logger's. "a\r\nb\nc" logs "a" and "b" and keeps "c".
void LevelWriter::Write(std::string_view bytes) {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.append(bytes);
    size_t start = 0;
    for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = pending_.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
    }
    pending_.erase(0, start);
  }
  for (const auto& l : lines) Log(level_, l);
}

void LevelWriter::Flush() {
  std::string rest;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Swapping empties the buffer under the lock, so two concurrent flushes can't log the same
    // tail twice.
    rest.swap(pending_);
  }
  if (!rest.empty()) Log(level_, rest);
}

std::function<void(const std::string&)> LineLogger(Level level) {
  // std::function must be copyable and a LevelWriter with its mutex isn't, so copies of the
  // callback share one writer.
  auto writer = std::make_shared<LevelWriter>(level);
  // The line and its line end go in as one write: two writes from two
  // threads would otherwise merge into one entry and leave an empty one.
  return [writer](const std::string& line) {
    if (!line.empty() && line.back() == '\n') {
      writer->Write(line);
    } else {
      writer->Write(line + "\n");
    }
  };
}

}  // namespace logging
