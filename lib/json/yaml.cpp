// YAML text turned into json::Value. The first document's text is found
// first (line breaks, byte-order marks and document markers, which yaml-cpp
// reads only in part as YAML 1.2 has them), yaml-cpp's events for it are
// recorded, and the value is built from them on an explicit stack with the
// depth and alias budget checked as it grows. Recording first tells which
// anchors some alias names: only those need a copy kept.
#include "lib/json/yaml.h"

#include <yaml-cpp/anchor.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/support/text.h"
#include "lib/support/utf8.h"

namespace json {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr size_t kNone = std::string_view::npos;

std::string where(int line, int column) {
  return "line " + std::to_string(line + 1) + ", column " + std::to_string(column + 1);
}

std::string where(const YAML::Mark& mark) { return where(mark.line, mark.column); }

// The place of a byte of the text as yaml-cpp counts it: lines end at line
// feeds (a lone carriage return has become one), columns count bytes.
std::string whereAt(std::string_view text, size_t offset) {
  std::string_view before = text.substr(0, offset);
  size_t line_start = before.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  return where(static_cast<int>(std::count(before.begin(), before.end(), '\n')), static_cast<int>(offset - line_start));
}

// What a YAML stream may hold: tab, line feed, carriage return, NEL and the
// printable characters.
bool allowedInStream(char32_t r) {
  return r == '\t' || r == '\n' || r == '\r' || (r >= 0x20 && r <= 0x7E) || r == 0x85 || (r >= 0xA0 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || r >= 0x10000;
}

// yaml-cpp takes NUL bytes for UTF-16 or UTF-32 and passes control characters
// and broken UTF-8 on into the values, so the text is checked first.
support::Error checkCharacters(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    char32_t r = support::DecodeRune(text, i, &len);
    if (r == 0xFFFD && len == 1) {
      return support::Error::New(whereAt(text, i) + ": invalid UTF-8 byte " + support::Quote(text.substr(i, 1)));
    }
    if (!allowedInStream(r)) {
      return support::Error::New(whereAt(text, i) + ": " + (r < 0xA0 ? "control character " : "character ") +
                                 support::QuoteRune(r) + " is not allowed");
    }
    i += len;
  }
  return {};
}

// The quoted scalar whose node starts at `pos` (its anchor and tag first):
// the offsets of its opening and its closing quote, the second kNone when the
// text ends before it; nothing when the scalar is not quoted. yaml-cpp lets a
// scalar whose quotes never close through when a line break follows its
// opening line, and keeps byte-order marks inside quotes as it keeps them
// elsewhere, so both are told by the text.
std::optional<std::pair<size_t, size_t>> quotedSpan(std::string_view text, size_t pos) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '&' || c == '!') {
      while (pos < text.size() && !blank(text[pos])) ++pos;
    } else if (c == '#') {
      while (pos < text.size() && text[pos] != '\n') ++pos;
    } else if (blank(c)) {
      ++pos;
    } else {
      break;
    }
  }
  if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\'')) return std::nullopt;
  const size_t open = pos;
  const char quote = text[pos++];
  while (pos < text.size()) {
    if (quote == '"' && text[pos] == '\\') {
      pos += 2;
    } else if (text[pos] != quote) {
      ++pos;
    } else if (quote == '\'' && pos + 1 < text.size() && text[pos + 1] == '\'') {
      pos += 2;  // '' stands for one quote
    } else {
      return std::make_pair(open, pos);
    }
  }
  return std::make_pair(open, kNone);
}

// Whether `offset` lies inside one of the quoted scalars (sorted by their
// opening quotes).
bool insideQuotes(const std::vector<std::pair<size_t, size_t>>& quoted, size_t offset) {
  auto it = std::lower_bound(quoted.begin(), quoted.end(), offset,
                             [](const std::pair<size_t, size_t>& span, size_t at) { return span.first < at; });
  if (it == quoted.begin()) return false;
  --it;
  return it->second == kNone || offset < it->second;
}

// YAML 1.2 breaks lines at a line feed, a carriage return, or the two
// together; yaml-cpp knows only the first and the last. A lone carriage
// return becomes a line feed, so the text keeps its length and every
// position counts it as a line break.
std::string withLineFeeds(std::string_view text) {
  std::string s(text);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')) s[i] = '\n';
  }
  return s;
}

bool byteOrderMarkAt(std::string_view s, size_t i) { return s.substr(i, kByteOrderMark.size()) == kByteOrderMark; }

size_t skipByteOrderMark(std::string_view s, size_t i) { return byteOrderMarkAt(s, i) ? i + kByteOrderMark.size() : i; }

size_t skipByteOrderMarks(std::string_view s, size_t i) {
  while (byteOrderMarkAt(s, i)) i += kByteOrderMark.size();
  return i;
}

size_t lineEnd(std::string_view s, size_t i) {
  size_t e = s.find('\n', i);
  return e == kNone ? s.size() : e;
}

size_t nextLine(std::string_view s, size_t i) {
  size_t e = lineEnd(s, i);
  return e == s.size() ? e : e + 1;
}

// "---" or "..." at `i`, followed by a blank, a line break or the end.
bool markerAt(std::string_view s, size_t i, std::string_view marker) {
  if (s.substr(i, 3) != marker) return false;
  return i + 3 == s.size() || s[i + 3] == ' ' || s[i + 3] == '\t' || s[i + 3] == '\r' || s[i + 3] == '\n';
}

bool documentMarkerAt(std::string_view s, size_t i) { return markerAt(s, i, "---") || markerAt(s, i, "..."); }

// Nothing but blanks and maybe a comment from `i` to the line's end `e`.
bool onlyComment(std::string_view s, size_t i, size_t e) {
  while (i < e && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
  return i == e || s[i] == '#';
}

// Where the first document's text lies. Before it come blank and comment
// lines, document end markers and, each at the start of a line, a byte-order
// mark (the document prefix); a second mark right after the first is out of
// place. It ends at the first later line that starts with "---" or "...", or
// before that at a line that starts with a byte-order mark opening what comes
// next (the later document's prefix, not read): a mark before "---" or
// "...", or before comment lines only up to the next such line or the end.
// A line of that kind may also lie inside a quoted scalar, where a
// byte-order mark is text, and only reading can tell: those lines are kept
// as places where the document may end.
struct Layout {
  size_t begin = 0;             // the document's first byte: its directives, its "---" or its content
  size_t end = 0;               // where it ends at the latest
  std::vector<size_t> breaks;   // lines starting with a byte-order mark that may end it before, in order
  size_t stray_mark = kNone;    // a byte-order mark inside a line of the prefix or after its mark
};

Layout layOut(std::string_view s) {
  const size_t n = s.size();
  Layout l;
  l.begin = l.end = n;
  for (size_t i = 0; i < n; i = nextLine(s, i)) {
    size_t e = lineEnd(s, i);
    size_t j = skipByteOrderMark(s, i);
    if (byteOrderMarkAt(s, j) && l.stray_mark == kNone) l.stray_mark = j;
    j = skipByteOrderMarks(s, j);
    if (!onlyComment(s, markerAt(s, j, "...") ? j + 3 : j, e)) {
      l.begin = j;
      break;
    }
    size_t mark = s.substr(j, e - j).find(kByteOrderMark);
    if (mark != kNone && l.stray_mark == kNone) l.stray_mark = j + mark;
  }
  if (l.begin == n) return l;
  size_t i = nextLine(s, l.begin);
  // Directives come before the document's own "---".
  for (bool open = s[l.begin] != '%'; !open && i < n; i = nextLine(s, i)) {
    if (markerAt(s, i, "...")) {
      l.end = i;
      return l;
    }
    open = markerAt(s, i, "---");
  }
  // Lines that start with a byte-order mark in the closing run of comment
  // lines, which ends at a document marker, a mark before one, or the end.
  std::vector<size_t> marked;
  auto closeRun = [&] {
    l.breaks.insert(l.breaks.end(), marked.begin(), marked.end());
    marked.clear();
  };
  for (; i < n; i = nextLine(s, i)) {
    if (documentMarkerAt(s, i)) {
      l.end = i;
      break;
    }
    size_t j = skipByteOrderMarks(s, i);
    if (j > i && documentMarkerAt(s, j)) {
      closeRun();
      l.breaks.push_back(i);
    } else if (onlyComment(s, j, lineEnd(s, i))) {
      if (j > i) marked.push_back(i);
    } else {
      marked.clear();
    }
  }
  closeRun();
  return l;
}

// yaml-cpp writes the escapes \N and \_ as the single bytes 0x85 and 0xA0,
// not as UTF-8. The text was checked to be UTF-8, so a byte of a scalar that
// is not is one of those and stands for its character.
std::string escapesAsUTF8(const std::string& value) {
  if (value.find_first_of("\x85\xA0") == std::string::npos) return value;
  std::string out;
  out.reserve(value.size() + 8);
  for (size_t i = 0; i < value.size();) {
    size_t len = 1;
    char32_t r = support::DecodeRune(value, i, &len);
    const unsigned char byte = static_cast<unsigned char>(value[i]);
    if (r == 0xFFFD && len == 1 && (byte == 0x85 || byte == 0xA0)) out += '\xC2';
    out.append(value, i, len);
    i += len;
  }
  return out;
}

// Stops the reading; caught in ParseYAML. `at` is the offset in the text.
struct ReadFailure {
  size_t at = 0;
  support::Error error;
};

[[noreturn]] void fail(const YAML::Mark& mark, const std::string& what) {
  throw ReadFailure{static_cast<size_t>(mark.pos), support::Error::New(where(mark) + ": " + what)};
}

[[noreturn]] void tooDeep(const YAML::Mark& mark, int max_depth) {
  fail(mark, "document nests deeper than " + std::to_string(max_depth) + " levels");
}

support::Error conversionError(std::string text) {
  return support::Error(std::make_shared<YAMLConversionError>(std::move(text)));
}

bool allDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = base == 8    ? (c >= '0' && c <= '7')
              : base == 10 ? (c >= '0' && c <= '9')
                           : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    if (!ok) return false;
  }
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isFloatText(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  bool dot = false;
  if (i < s.size() && s[i] == '.') {
    dot = true;
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits == 0 && (!dot || frac_digits == 0)) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// JSON has no infinities and no NaN. The value is read on as null and the
// failure reported once the whole document has proved to be YAML.
Value nonFinite(double d, const YAML::Mark& mark, support::Error& conversion) {
  if (!conversion) conversion = conversionError(FormatFloat(d, 64).error().Text() + " at " + where(mark));
  return Value();
}

Value floatValue(std::string_view s, const YAML::Mark& mark, support::Error& conversion) {
  std::string text(s);
  double d = std::strtod(text.c_str(), nullptr);
  auto formatted = FormatFloat(d, 64);
  if (!formatted.ok()) return nonFinite(d, mark, conversion);
  return Value::NumberText(std::move(*formatted));
}

std::optional<Value> unsignedValue(std::string_view digits, int base) {
  errno = 0;
  std::string text(digits);
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (errno == ERANGE || *end != '\0') return std::nullopt;
  return Value::NumberText(std::to_string(v));
}

// A decimal integer's JSON text: no "+", no leading zeros.
Value decimalValue(std::string_view s) {
  std::string sign;
  if (s[0] == '-' || s[0] == '+') {
    if (s[0] == '-') sign = "-";
    s.remove_prefix(1);
  }
  size_t z = s.find_first_not_of('0');
  std::string digits = z == std::string_view::npos ? "0" : std::string(s.substr(z));
  return Value::NumberText(sign + digits);
}

// Plain scalars by the YAML 1.2 core schema.
Value resolvePlain(const std::string& s, const YAML::Mark& mark, support::Error& conversion) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value();
  if (s == "true" || s == "True" || s == "TRUE") return Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value(false);
  std::string_view v = s;
  std::string_view unsigned_part = (v[0] == '-' || v[0] == '+') ? v.substr(1) : v;
  if (allDigits(unsigned_part, 10)) return decimalValue(v);
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'o' || v[1] == 'x') && allDigits(v.substr(2), v[1] == 'o' ? 8 : 16)) {
    if (auto n = unsignedValue(v.substr(2), v[1] == 'o' ? 8 : 16)) return *n;
    return Value(s);
  }
  if (isFloatText(v)) return floatValue(v, mark, conversion);
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
    double inf = std::numeric_limits<double>::infinity();
    return nonFinite(v[0] == '-' ? -inf : inf, mark, conversion);
  }
  if (v == ".nan" || v == ".NaN" || v == ".NAN") {
    return nonFinite(std::numeric_limits<double>::quiet_NaN(), mark, conversion);
  }
  return Value(s);
}

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

Value resolveScalar(const std::string& tag, const std::string& value, const YAML::Mark& mark,
                    support::Error& conversion) {
  if (tag == "?") return resolvePlain(value, mark, conversion);
  if (tag.size() > kCoreTag.size() && tag.compare(0, kCoreTag.size(), kCoreTag) == 0) {
    std::string kind = tag.substr(kCoreTag.size());
    if (kind == "str") return Value(value);
    Value resolved = resolvePlain(value, mark, conversion);
    bool fits = (kind == "null" && resolved.is_null()) || (kind == "bool" && resolved.is_bool()) ||
                (kind == "float" && resolved.is_number()) ||
                (kind == "int" && resolved.is_number() && value.find_first_of(".eE") == std::string::npos);
    if (!fits) fail(mark, "cannot read " + support::Quote(value) + " as !!" + kind);
    return resolved;
  }
  return Value(value);  // quoted, "!" or a tag of its own: text
}

// One mapping or sequence under construction.
struct Frame {
  Value value;
  bool is_map = false;
  std::optional<std::string> key;  // a mapping's key waiting for its value
  bool drop = false;               // that key is not text: its value is left out
  bool non_text_key = false;       // some key of this mapping is not text
  std::unordered_map<std::string, YAML::Mark> seen;
  YAML::anchor_t anchor = YAML::NullAnchor;
  YAML::Mark mark;         // where the node starts
  int64_t first_node = 0;  // nodes made before this one
  int64_t first_byte = 0;  // bytes of text made before this one
  int height = 1;          // levels of this node and the deepest one in it
  bool as_key = false;     // a mapping or sequence used as a mapping key
};

struct Anchored {
  Value value;
  int64_t nodes = 0;
  int64_t bytes = 0;
  int height = 0;
};

// The bytes of text a scalar holds: its string or its number's text.
int64_t textBytes(const Value& v) {
  if (v.is_string()) return static_cast<int64_t>(v.as_string().size());
  if (v.is_number()) return static_cast<int64_t>(v.number_text().size());
  return 0;
}

// One event of yaml-cpp's reading, its position in the whole text.
struct Event {
  enum class Kind : uint8_t { Null, Scalar, Alias, SequenceStart, SequenceEnd, MapStart, MapEnd };
  Kind kind = Kind::Null;
  YAML::Mark mark;
  YAML::anchor_t anchor = YAML::NullAnchor;
  std::string tag;
  std::string value;
};

// What one reading of the document's text gave: its events up to the end or
// to the failure, and what the text around them tells.
struct Reading {
  std::vector<Event> events;
  std::unordered_set<YAML::anchor_t> aliased;               // anchors that some alias names
  std::vector<std::pair<size_t, size_t>> quoted;            // quoted scalars (see quotedSpan), in order
  bool open_at_end = false;                                 // the last scalar's quotes never close
  size_t reached = 0;                                       // where the last event with a position starts
  std::optional<ReadFailure> failure;                       // yaml-cpp's error, or nesting too deep
};

// Records the events, nesting bounded already here: yaml-cpp reads nested
// nodes by recursion.
class Recorder : public YAML::EventHandler {
 public:
  // `text` is the whole text up to the document's end; yaml-cpp reads it
  // from `begin` on.
  Recorder(std::string_view text, size_t begin, const YAMLOptions& options, Reading& reading)
      : text_(text), begin_(begin), options_(options), reading_(reading) {
    std::string_view before = text.substr(0, begin);
    line_ = static_cast<int>(std::count(before.begin(), before.end(), '\n'));
    size_t line_start = before.rfind('\n');
    column_ = static_cast<int>(begin - (line_start == kNone ? 0 : line_start + 1));
  }

  // A mark of yaml-cpp's as a place in the whole text.
  YAML::Mark place(const YAML::Mark& mark) const {
    YAML::Mark m = mark;
    if (m.is_null()) return m;
    if (m.line == 0) m.column += column_;
    m.line += line_;
    m.pos += static_cast<int>(begin_);
    return m;
  }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { add(Event::Kind::Null, mark, anchor); }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    reading_.aliased.insert(anchor);
    add(Event::Kind::Alias, mark, anchor);
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    Event& e = add(Event::Kind::Scalar, mark, anchor);
    e.tag = tag;
    e.value = escapesAsUTF8(value);
    // The value's text is held by the event and again by the value.
    charge(2 * TextBlock(e.value.size()) + TextBlock(e.tag.size()));
    auto span = quotedSpan(text_, static_cast<size_t>(e.mark.pos));
    if (span) reading_.quoted.push_back(*span);
    reading_.open_at_end = span && span->second == kNone;
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(Event::Kind::SequenceStart, mark, anchor);
  }
  void OnSequenceEnd() override { close(Event::Kind::SequenceEnd); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(Event::Kind::MapStart, mark, anchor);
  }
  void OnMapEnd() override { close(Event::Kind::MapEnd); }

 private:
  Event& add(Event::Kind kind, const YAML::Mark& mark, YAML::anchor_t anchor) {
    Event& e = reading_.events.emplace_back();
    e.kind = kind;
    e.mark = place(mark);
    e.anchor = anchor;
    reading_.reached = static_cast<size_t>(e.mark.pos);
    charge(kEventCost);
    return e;
  }

  // An event with room for the list's growth, and its node's share of the
  // value: its word and text block, or a mapping's member and the note of
  // its key.
  static constexpr size_t kEventCost = 2 * sizeof(Event) + 128;

  // Counts memory taken; past options.max_memory the reading stops where
  // the last event began.
  void charge(size_t bytes) {
    if (!options_.max_memory) return;
    used_ += bytes;
    if (used_ > options_.max_memory)
      throw ReadFailure{reading_.reached, support::Error(std::make_shared<MemoryLimitError>(options_.max_memory))};
  }

  void open(Event::Kind kind, const YAML::Mark& mark, YAML::anchor_t anchor) {
    if (depth_ + 1 > options_.max_depth) tooDeep(place(mark), options_.max_depth);
    ++depth_;
    add(kind, mark, anchor);
  }

  void close(Event::Kind kind) {
    --depth_;
    reading_.events.emplace_back().kind = kind;
    charge(2 * sizeof(Event));
  }

  std::string_view text_;
  size_t begin_;
  const YAMLOptions& options_;
  Reading& reading_;
  int line_ = 0;
  int column_ = 0;
  int depth_ = 0;
  size_t used_ = 0;  // of options.max_memory
};

// Reads the document's text s[begin, end) with yaml-cpp.
Reading readDocument(std::string_view s, size_t begin, size_t end, const YAMLOptions& options) {
  Reading reading;
  Recorder recorder(s.substr(0, end), begin, options, reading);
  std::istringstream in{std::string(s.substr(begin, end - begin))};
  try {
    YAML::Parser parser(in);
    parser.HandleNextDocument(recorder);
  } catch (const ReadFailure& f) {
    reading.failure = f;
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) {
      reading.failure = ReadFailure{end, support::Error::New(e.msg)};
    } else {
      YAML::Mark m = recorder.place(e.mark);
      reading.failure = ReadFailure{static_cast<size_t>(m.pos), support::Error::New(where(m) + ": " + e.msg)};
    }
  } catch (const std::exception& e) {
    reading.failure = ReadFailure{end, support::Error::New(e.what())};
  }
  std::sort(reading.quoted.begin(), reading.quoted.end());
  return reading;
}

// Builds the value from the events, on an explicit stack.
class Builder {
 public:
  // `max_bytes` bounds the bytes of text that aliases add, as
  // options.max_nodes bounds their nodes.
  Builder(const YAMLOptions& options, int64_t max_bytes, const std::unordered_set<YAML::anchor_t>& aliased)
      : options_(options), max_bytes_(max_bytes), aliased_(aliased) {}

  // The first value that JSON cannot hold, found while reading.
  const support::Error& conversion() const { return conversion_; }
  Value take() { return std::move(root_); }

  void Replay(const std::vector<Event>& events) {
    for (const Event& e : events) {
      switch (e.kind) {
        case Event::Kind::Null: OnNull(e.mark, e.anchor); break;
        case Event::Kind::Scalar: OnScalar(e.mark, e.tag, e.anchor, e.value); break;
        case Event::Kind::Alias: OnAlias(e.mark, e.anchor); break;
        case Event::Kind::SequenceStart: open(e.mark, false, e.anchor); break;
        case Event::Kind::MapStart: open(e.mark, true, e.anchor); break;
        case Event::Kind::SequenceEnd:
        case Event::Kind::MapEnd: close(); break;
      }
    }
  }

 private:
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) {
    if (awaitingKey()) {
      count(1, 0);
      return badKey("null ", mark);
    }
    leaf(mark, Value(), anchor);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor, const std::string& value) {
    if (awaitingKey()) {
      Value key = resolveScalar(tag, value, mark, conversion_);
      const int64_t bytes = textBytes(key);
      count(1, bytes);
      if (anchor != YAML::NullAnchor) remember(anchor, key, 1, bytes, 0, mark);
      if (!key.is_string()) return badKey(value + " ", mark);
      setKey(key.as_string(), mark);
      return;
    }
    leaf(mark, resolveScalar(tag, value, mark, conversion_), anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) fail(mark, "alias to an anchor whose node is not complete");
    const Anchored& a = it->second;
    if (awaitingKey()) {
      count(1, a.bytes);
      spend(mark, 1, a.bytes);
      if (!a.value.is_string()) return badKey("", mark);
      setKey(a.value.as_string(), mark);
      return;
    }
    if (static_cast<int>(frames_.size()) + a.height > options_.max_depth) tooDeep(mark, options_.max_depth);
    count(a.nodes, a.bytes);
    spend(mark, a.nodes, a.bytes);
    place(Value(a.value), a.height);
  }

  bool awaitingKey() const { return !frames_.empty() && frames_.back().is_map && !frames_.back().key; }

  // Nodes and bytes of text of the value, whether written out or added by
  // an alias.
  void count(int64_t nodes, int64_t bytes) {
    made_ += nodes;
    made_bytes_ += bytes;
  }

  // Nodes and bytes that aliases add, and the copies kept for them: these
  // alone are bounded, since everything else is written out in the text.
  // Checked before the copy is made.
  void spend(const YAML::Mark& mark, int64_t nodes, int64_t bytes) {
    added_ += nodes;
    added_bytes_ += bytes;
    if (added_ > options_.max_nodes) {
      fail(mark, "document expands past " + std::to_string(options_.max_nodes) + " nodes");
    }
    if (added_bytes_ > max_bytes_) fail(mark, "document expands past " + std::to_string(max_bytes_) + " bytes");
  }

  // A copy is kept for later aliases; it costs as much as the node itself.
  // An anchor that no alias names needs none.
  void remember(YAML::anchor_t anchor, const Value& v, int64_t nodes, int64_t bytes, int height,
                const YAML::Mark& mark) {
    if (!aliased_.count(anchor)) return;
    spend(mark, nodes, bytes);
    anchors_[anchor] = Anchored{v, nodes, bytes, height};
  }

  void setKey(std::string key, const YAML::Mark& mark) {
    Frame& f = frames_.back();
    auto [it, fresh] = f.seen.emplace(key, mark);
    if (!fresh) {
      fail(mark, "mapping key " + support::Quote(key) + " already defined at " + where(it->second));
    }
    f.key = std::move(key);
  }

  // A key JSON cannot hold: noted, and its member read on but left out.
  void badKey(const std::string& shown, const YAML::Mark& mark) {
    if (!conversion_) conversion_ = conversionError("json: mapping key " + shown + "at " + where(mark) + " is not text");
    Frame& f = frames_.back();
    f.key = std::string();
    f.drop = true;
    f.non_text_key = true;
  }

  void leaf(const YAML::Mark& mark, Value v, YAML::anchor_t anchor) {
    const int64_t bytes = textBytes(v);
    count(1, bytes);
    if (anchor != YAML::NullAnchor) remember(anchor, v, 1, bytes, 0, mark);
    place(std::move(v), 0);
  }

  void open(const YAML::Mark& mark, bool is_map, YAML::anchor_t anchor) {
    bool as_key = awaitingKey();
    if (static_cast<int>(frames_.size()) + 1 > options_.max_depth) tooDeep(mark, options_.max_depth);
    count(1, 0);
    Frame f;
    f.value = is_map ? Value::EmptyObject() : Value::EmptyArray();
    f.is_map = is_map;
    f.anchor = anchor;
    f.mark = mark;
    f.as_key = as_key;
    f.first_node = made_ - 1;
    f.first_byte = made_bytes_;
    frames_.push_back(std::move(f));
  }

  void close() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    // Below the top level a mapping with a key JSON cannot hold is no value
    // of its own; the top level keeps its other members.
    if (f.non_text_key && !frames_.empty()) f.value = Value();
    if (f.anchor != YAML::NullAnchor) {
      remember(f.anchor, f.value, made_ - f.first_node, made_bytes_ - f.first_byte, f.height, f.mark);
    }
    if (f.as_key) return badKey("", f.mark);
    place(std::move(f.value), f.height);
  }

  // Puts a finished node into its parent, or makes it the document.
  void place(Value v, int height) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return;
    }
    Frame& parent = frames_.back();
    if (height + 1 > parent.height) parent.height = height + 1;
    if (parent.is_map) {
      if (!parent.drop) parent.value.as_object().emplace_back(std::move(*parent.key), std::move(v));
      parent.key.reset();
      parent.drop = false;
    } else {
      parent.value.as_array().push_back(std::move(v));
    }
  }

  const YAMLOptions& options_;
  const int64_t max_bytes_;
  const std::unordered_set<YAML::anchor_t>& aliased_;
  std::vector<Frame> frames_;
  std::map<YAML::anchor_t, Anchored> anchors_;
  int64_t added_ = 0;        // nodes added by aliases plus copies kept for them
  int64_t added_bytes_ = 0;  // and their bytes of text
  int64_t made_ = 0;         // nodes of the value itself
  int64_t made_bytes_ = 0;   // and its bytes of text
  Value root_;
  support::Error conversion_;
};

// The first byte-order mark before `limit` that stands neither at the start
// of the document (the prefix's own are skipped) nor inside a quoted scalar.
size_t strayByteOrderMark(std::string_view s, const Layout& layout, const Reading& reading, size_t limit) {
  if (layout.stray_mark != kNone) return layout.stray_mark;
  for (size_t at = s.find(kByteOrderMark, layout.begin); at != kNone && at < limit;
       at = s.find(kByteOrderMark, at + kByteOrderMark.size())) {
    if (!insideQuotes(reading.quoted, at)) return at;
  }
  return kNone;
}

}  // namespace

support::Expected<Value> ParseYAML(std::string_view text, const YAMLOptions& options) {
  const std::string s = withLineFeeds(text);
  if (auto err = checkCharacters(s)) return err;
  const Layout layout = layOut(s);
  size_t end = layout.end;
  Reading reading = readDocument(s, layout.begin, end, options);
  // Read with every byte-order mark in place, the text is right up to the
  // first line where a mark outside quotes ends the document.
  for (size_t at : layout.breaks) {
    if (!insideQuotes(reading.quoted, at)) {
      end = at;
      reading = readDocument(s, layout.begin, end, options);
      break;
    }
  }
  Builder builder(options, std::max(options.max_bytes, static_cast<int64_t>(text.size())), reading.aliased);
  std::optional<ReadFailure> failure;
  try {
    builder.Replay(reading.events);
  } catch (const ReadFailure& f) {
    failure = f;  // its event comes before anything that stopped yaml-cpp
  }
  if (!failure) failure = reading.failure;
  // After a failure the quoted scalars are known up to the last event only.
  size_t stray = strayByteOrderMark(s, layout, reading, failure ? reading.reached : end);
  if (stray != kNone && (!failure || stray < failure->at)) {
    return support::Error::New(whereAt(s, stray) +
                               ": a byte-order mark may only open a document or stand in a quoted scalar");
  }
  if (failure) return failure->error;
  if (reading.open_at_end) return support::Error::New(whereAt(s, end) + ": illegal EOF in scalar");
  if (builder.conversion() && !options.skip_unconvertible) return builder.conversion();
  return builder.take();
}

}  // namespace json
