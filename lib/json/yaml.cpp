// YAML text turned into json::Value with libyaml's parser. The first
// document's text is found first (line breaks, byte-order marks, document
// markers and directives as YAML 1.2 has them, which libyaml, a YAML 1.1
// parser, reads in part only). libyaml reads it through a feed that makes no
// copy of it, and the value is built from libyaml's events as they come, on
// an explicit stack with the depth, the alias budget and the memory taken
// checked as it grows. libyaml holds little besides: its scanner gives up a
// possible key after one line or 1024 characters, so what it scans ahead of
// its events stays small whatever the layout. An alias copies its anchor's
// node from the value being built; only a node that the value leaves out
// (a mapping key, a member JSON cannot hold) is kept apart for it.
#include "lib/json/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/logging/logging.h"
#include "lib/support/text.h"
#include "lib/support/text_map.h"
#include "lib/support/utf8.h"

namespace json {

std::string YAMLError::Text() const {
  return "line " + std::to_string(line_) + ", column " + std::to_string(column_) + ": " + what_;
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr size_t kNone = std::string_view::npos;

// Where the line that holds `i` ends: at its line feed, its lone carriage
// return (YAML 1.2 breaks lines at both, and at the two together), or the
// end of the text.
size_t lineEnd(std::string_view s, size_t i) {
  i = s.find_first_of("\r\n", i);
  if (i == kNone) return s.size();
  return s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n' ? i + 1 : i;
}

size_t nextLine(std::string_view s, size_t i) {
  size_t e = lineEnd(s, i);
  return e == s.size() ? e : e + 1;
}

// The place of a byte of the text: columns count bytes.
std::pair<int, int> lineAndColumn(std::string_view text, size_t offset) {
  int line = 1;
  size_t line_start = 0;
  for (size_t e = lineEnd(text, 0); e < offset; e = lineEnd(text, e + 1)) {
    ++line;
    line_start = e + 1;
  }
  return {line, static_cast<int>(offset - line_start) + 1};
}

support::Error errorAt(std::string_view text, size_t offset, std::string what) {
  auto [line, column] = lineAndColumn(text, offset);
  return support::Error(std::make_shared<YAMLError>(line, column, std::move(what)));
}

std::string whereAt(std::string_view text, size_t offset) {
  auto [line, column] = lineAndColumn(text, offset);
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// What a YAML stream may hold: tab, line feed, carriage return, NEL and the
// printable characters.
bool allowedInStream(char32_t r) {
  return r == '\t' || r == '\n' || r == '\r' || (r >= 0x20 && r <= 0x7E) || r == 0x85 || (r >= 0xA0 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || r >= 0x10000;
}

// What the text holds that the reading must know of.
struct Characters {
  bool ascii = true;           // mark indexes, which count characters, are byte offsets
  bool other_breaks = false;   // NEL, U+2028 or U+2029, which libyaml takes for line breaks
  size_t first_break = kNone;  // where the first of them stands
  bool lone_cr = false;        // a carriage return without a line feed, which libyaml does not break at
};

// libyaml stops at a bad byte with words and an offset of its own; the text
// is checked first, so that the error names its line and column as the
// others do.
support::Error checkCharacters(std::string_view text, Characters* found) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      char32_t r = static_cast<unsigned char>(text[i]);
      if (!allowedInStream(r)) {
        return errorAt(text, i, "control character " + support::QuoteRune(r) + " is not allowed");
      }
      if (r == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) found->lone_cr = true;
      ++i;
      continue;
    }
    found->ascii = false;
    size_t len = 1;
    char32_t r = support::DecodeRune(text, i, &len);
    if (r == 0xFFFD && len == 1) {
      return errorAt(text, i, "invalid UTF-8 byte " + support::Quote(text.substr(i, 1)));
    }
    if (!allowedInStream(r)) {
      return errorAt(text, i, (r < 0xA0 ? "control character " : "character ") + support::QuoteRune(r) +
                                  " is not allowed");
    }
    if ((r == 0x85 || r == 0x2028 || r == 0x2029) && !found->other_breaks) {
      found->other_breaks = true;
      found->first_break = i;
    }
    i += len;
  }
  return {};
}

// A blank or a line break, which end a node's properties and a token.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The opening quote of the quoted scalar whose node starts at `pos` (its
// anchor and tag first).
size_t openingQuote(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '&' || c == '!') {
      while (pos < text.size() && !blank(text[pos])) ++pos;
    } else if (c == '#') {
      pos = lineEnd(text, pos);
    } else if (blank(c)) {
      ++pos;
    } else {
      break;
    }
  }
  return pos;
}

// Whether `offset` lies inside one of the quoted scalars: the spans from
// their opening to their closing quotes, in order.
bool insideQuotes(const std::vector<std::pair<size_t, size_t>>& quoted, size_t offset) {
  auto it = std::lower_bound(quoted.begin(), quoted.end(), offset,
                             [](const std::pair<size_t, size_t>& span, size_t at) { return span.first < at; });
  if (it == quoted.begin()) return false;
  --it;
  return offset < it->second;
}

bool byteOrderMarkAt(std::string_view s, size_t i) { return s.substr(i, kByteOrderMark.size()) == kByteOrderMark; }

size_t skipByteOrderMark(std::string_view s, size_t i) { return byteOrderMarkAt(s, i) ? i + kByteOrderMark.size() : i; }

size_t skipByteOrderMarks(std::string_view s, size_t i) {
  while (byteOrderMarkAt(s, i)) i += kByteOrderMark.size();
  return i;
}

// "---" or "..." at `i`, followed by a blank, a line break or the end.
bool markerAt(std::string_view s, size_t i, std::string_view marker) {
  if (s.substr(i, 3) != marker) return false;
  return i + 3 == s.size() || blank(s[i + 3]);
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
  size_t directives_end = kNone;  // the "---" line after the document's directives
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
  if (s[l.begin] == '%') {
    for (; i < n && !markerAt(s, i, "---"); i = nextLine(s, i)) {
      if (markerAt(s, i, "...")) {
        l.end = i;
        return l;
      }
    }
    if (i < n) {
      l.directives_end = i;
      i = nextLine(s, i);
    }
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

// A byte of the text that libyaml reads as another, in place.
struct Edit {
  size_t at;
  char to;
};

// The first document's directives, as libyaml is to read them.
struct Directives {
  size_t bytes = 0;         // their text, which libyaml keeps while it reads
  std::vector<Edit> edits;  // in the order of the text
};

bool decimalDigit(char c) { return c >= '0' && c <= '9'; }

// The digits from `i` on.
std::string_view digitsAt(std::string_view s, size_t i) {
  size_t j = i;
  while (j < s.size() && decimalDigit(s[j])) ++j;
  return s.substr(i, j - i);
}

// A decimal number's digits without leading zeros ("" for zero).
std::string_view significant(std::string_view digits) {
  size_t z = digits.find_first_not_of('0');
  return z == kNone ? std::string_view() : digits.substr(z);
}

// The directives before the first document's "---", at most `max` of them:
// libyaml checks each %TAG against all before it and looks every tag up
// among them. YAML 1.2 reads a document of a later 1.x version and ignores
// a reserved directive, both of which libyaml refuses: the version is read
// as 1.2 and the reserved directive as a comment, each with a warning in
// the log. Directives without their "---" are an error all the same, left
// as libyaml words it.
support::Error readDirectives(std::string_view s, const Layout& l, int max, Directives* out) {
  if (l.begin == s.size() || s[l.begin] != '%') return {};
  const bool closed = l.directives_end != kNone;
  const size_t limit = closed ? l.directives_end : l.end;
  int count = 0;
  int line_number = lineAndColumn(s, l.begin).first - 1;
  // Logged once the directives have proved within bounds.
  std::vector<std::pair<const char*, std::vector<logging::Field>>> warnings;
  for (size_t i = l.begin; i < limit; i = nextLine(s, i)) {
    ++line_number;
    if (s[i] != '%') continue;
    if (++count > max) return errorAt(s, i, "document has more than " + std::to_string(max) + " directives");
    const size_t e = lineEnd(s, i);
    out->bytes += e - i;
    const std::string_view line = s.substr(i, e - i);
    const std::string_view name = line.substr(1, line.find_first_of(" \t\r", 1) - 1);
    if (name == "YAML") {
      const size_t version = line.find_first_not_of(" \t", name.size() + 1);
      if (version == kNone) continue;
      const std::string_view major = digitsAt(line, version);
      const size_t dot = version + major.size();
      if (significant(major) != "1" || dot == line.size() || line[dot] != '.') continue;
      const std::string_view minor = digitsAt(line, dot + 1);
      const std::string_view m = significant(minor);
      const bool later = m.size() > 1 || (m.size() == 1 && m[0] > '2');
      if (!closed || !later) continue;
      out->edits.push_back({i + dot + 1, '2'});
      for (size_t k = 1; k < minor.size(); ++k) out->edits.push_back({i + dot + 1 + k, ' '});
      warnings.push_back({"Reading a YAML document of a later version as YAML 1.2",
                          {logging::F("version", line.substr(version, dot + 1 + minor.size() - version)),
                           logging::F("line", line_number)}});
    } else if (name != "TAG" && !name.empty() && closed) {
      out->edits.push_back({i, '#'});
      warnings.push_back(
          {"Ignoring a reserved YAML directive", {logging::F("directive", name), logging::F("line", line_number)}});
    }
  }
  for (auto& [message, fields] : warnings) logging::Warn(message, std::move(fields));
  return {};
}

// Stops the reading; caught in ParseYAML. `at` is the offset in the text;
// an error that is set stands as it is, otherwise it is `what` at `at`.
struct ReadFailure {
  size_t at = 0;
  std::string what;
  support::Error error;
};

[[noreturn]] void fail(size_t at, std::string what) { throw ReadFailure{at, std::move(what), {}}; }

[[noreturn]] void tooDeep(size_t at, int max_depth) {
  fail(at, "document nests deeper than " + std::to_string(max_depth) + " levels");
}

// A node's start, for the messages that name it.
struct Spot {
  std::string_view text;
  size_t at = 0;
};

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
Value nonFinite(double d, const Spot& spot, support::Error& conversion) {
  if (!conversion) conversion = conversionError(FormatFloat(d, 64).error().Text() + " at " + whereAt(spot.text, spot.at));
  return Value();
}

Value floatValue(std::string_view s, const Spot& spot, support::Error& conversion) {
  std::string text(s);
  double d = std::strtod(text.c_str(), nullptr);
  auto formatted = FormatFloat(d, 64);
  if (!formatted.ok()) return nonFinite(d, spot, conversion);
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

bool isNullText(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// Plain scalars by the YAML 1.2 core schema.
Value resolvePlain(std::string s, const Spot& spot, support::Error& conversion) {
  if (isNullText(s)) return Value();
  if (s == "true" || s == "True" || s == "TRUE") return Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value(false);
  std::string_view v = s;
  std::string_view unsigned_part = (v[0] == '-' || v[0] == '+') ? v.substr(1) : v;
  if (allDigits(unsigned_part, 10)) return decimalValue(v);
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'o' || v[1] == 'x') && allDigits(v.substr(2), v[1] == 'o' ? 8 : 16)) {
    if (auto n = unsignedValue(v.substr(2), v[1] == 'o' ? 8 : 16)) return *n;
    return Value(std::move(s));
  }
  if (isFloatText(v)) return floatValue(v, spot, conversion);
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
    double inf = std::numeric_limits<double>::infinity();
    return nonFinite(v[0] == '-' ? -inf : inf, spot, conversion);
  }
  if (v == ".nan" || v == ".NaN" || v == ".NAN") {
    return nonFinite(std::numeric_limits<double>::quiet_NaN(), spot, conversion);
  }
  return Value(std::move(s));
}

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

// `tag` is the node's tag as libyaml resolves it; none for a scalar without
// one, which is typed when plain and text when quoted or a block.
Value resolveScalar(const char* tag, bool plain, std::string value, const Spot& spot,
                    support::Error& conversion) {
  if (!tag) return plain ? resolvePlain(std::move(value), spot, conversion) : Value(std::move(value));
  const std::string_view t = tag;
  if (t.size() > kCoreTag.size() && t.substr(0, kCoreTag.size()) == kCoreTag) {
    std::string kind(t.substr(kCoreTag.size()));
    if (kind == "str") return Value(std::move(value));
    Value resolved = resolvePlain(value, spot, conversion);
    bool fits = (kind == "null" && resolved.is_null()) || (kind == "bool" && resolved.is_bool()) ||
                (kind == "float" && resolved.is_number()) ||
                (kind == "int" && resolved.is_number() && value.find_first_of(".eE") == std::string::npos);
    if (!fits) fail(spot.at, "cannot read " + support::Quote(value) + " as !!" + kind);
    return resolved;
  }
  return Value(std::move(value));  // "!" or a tag of its own: text
}

// The bytes of text a scalar holds: its string or its number's text.
int64_t textBytes(const Value& v) {
  if (v.is_string()) return static_cast<int64_t>(v.as_string().size());
  if (v.is_number()) return static_cast<int64_t>(v.number_text().size());
  return 0;
}

// The nodes of a value, as a walk of it meets them.
size_t nodeCount(const Value& v) {
  size_t n = 1;
  if (v.is_array()) {
    for (const Value& e : v.as_array()) n += nodeCount(e);
  } else if (v.is_object()) {
    for (const Member& m : v.as_object()) n += nodeCount(m.second);
  }
  return n;
}

// libyaml's marks count characters; the reader speaks of bytes. Events come
// in the order of the text, so the count goes on from the last mark.
class Offsets {
 public:
  Offsets(std::string_view text, size_t begin, bool ascii) : text_(text), begin_(begin), ascii_(ascii), byte_(begin) {}

  size_t At(size_t index) {
    if (ascii_) return begin_ + index;
    // An end mark may lie past the next event's start: step back.
    while (index_ > index) {
      --index_;
      do --byte_;
      while ((static_cast<unsigned char>(text_[byte_]) & 0xC0) == 0x80);
    }
    while (index_ < index && byte_ < text_.size()) {
      size_t len = 1;
      support::DecodeRune(text_, byte_, &len);
      byte_ += len;
      ++index_;
    }
    return byte_;
  }

 private:
  std::string_view text_;
  size_t begin_;
  bool ascii_;
  size_t index_ = 0;
  size_t byte_ = 0;
};

// NEL, U+2028 and U+2029 break lines for libyaml, not for YAML 1.2: each is
// handed to libyaml as another character that the text neither holds nor
// may write as an escape, one for one so that marks keep counting the same,
// and turned back in the scalars libyaml hands out (anchors and tags cannot
// hold them). A stand-in as long as its break is taken when there is one, so
// that libyaml reads as many bytes as the text holds.
class OtherBreaks {
 public:
  static constexpr char32_t kBreaks[3] = {0x85, 0x2028, 0x2029};
  // What marking the characters the text uses takes.
  static constexpr size_t kChoosingCost = HeapBlock((0x110000 / 64) * sizeof(uint64_t));

  // False when the text holds every character that could stand in.
  bool Choose(std::string_view text) {
    std::vector<uint64_t> used(0x110000 / 64);
    auto mark = [&](char32_t c) {
      if (c < 0x110000) used[c / 64] |= uint64_t{1} << (c % 64);
    };
    for (size_t i = 0; i < text.size();) {
      const unsigned char b = static_cast<unsigned char>(text[i]);
      if (b >= 0x80) {
        size_t len = 1;
        mark(support::DecodeRune(text, i, &len));
        i += len;
        continue;
      }
      // \xXX, \uXXXX and \UXXXXXXXX in a double-quoted scalar; wherever a
      // backslash stands is counted, which is only more cautious.
      if (b == '\\' && i + 1 < text.size()) {
        const char kind = text[i + 1];
        const size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
        char32_t c = 0;
        size_t k = 0;
        for (; digits && k < digits && i + 2 + k < text.size(); ++k) {
          const int d = support::HexDigit(text[i + 2 + k]);
          if (d < 0) break;
          c = c * 16 + static_cast<char32_t>(d);
        }
        if (digits && k == digits) mark(c);
      }
      ++i;
    }
    auto free = [&](char32_t c) { return !(used[c / 64] >> (c % 64) & 1); };
    for (int k = 0; k < 3; ++k) {
      const size_t length = utf8(kBreaks[k]).size();
      char32_t chosen = 0;
      for (const auto& [first, last] : kCandidates) {
        if (utf8(first).size() < length) continue;
        for (char32_t c = first; c <= last && !chosen; ++c) {
          if (free(c) && !special(c)) chosen = c;
        }
        if (chosen) break;
      }
      if (!chosen) return false;
      mark(chosen);
      stand_in_[k] = utf8(chosen);
      break_[k] = utf8(kBreaks[k]);
      if (stand_in_[k].size() > break_[k].size()) expansion_ = 2;
    }
    return true;
  }

  // Which break starts at `i` (-1: none).
  int BreakAt(std::string_view text, size_t i) const {
    for (int k = 0; k < 3; ++k) {
      if (text.compare(i, break_[k].size(), break_[k]) == 0) return k;
    }
    return -1;
  }
  const std::string& Break(int k) const { return break_[k]; }
  const std::string& StandIn(int k) const { return stand_in_[k]; }
  // At most how many bytes libyaml reads for one byte of the text.
  size_t expansion() const { return expansion_; }

  // A text libyaml handed out, with its breaks back. A stand-in is never
  // shorter than its break, so the text only shrinks.
  void Restore(std::string& text) const {
    size_t to = 0;
    for (size_t from = 0; from < text.size();) {
      int hit = -1;
      if (static_cast<unsigned char>(text[from]) >= 0xC0) {
        for (int k = 0; k < 3 && hit < 0; ++k) {
          if (text.compare(from, stand_in_[k].size(), stand_in_[k]) == 0) hit = k;
        }
      }
      if (hit < 0) {
        text[to++] = text[from++];
        continue;
      }
      for (char b : break_[hit]) text[to++] = b;
      from += stand_in_[hit].size();
    }
    text.resize(to);
  }

 private:
  // Characters libyaml reads as any other, shortest first: all but the
  // breaks, the byte-order mark, surrogates and U+FFFE and U+FFFF.
  // U+00A0 is left out, being what "\_" writes.
  static constexpr std::pair<char32_t, char32_t> kCandidates[] = {
      {0xA1, 0x7FF}, {0x800, 0xD7FF}, {0xE000, 0xFFFD}, {0x10000, 0x10FFFF}};
  static bool special(char32_t c) { return c == 0x2028 || c == 0x2029 || c == 0xFEFF; }

  static std::string utf8(char32_t c) {
    std::string s;
    support::AppendRune(s, c);
    return s;
  }

  std::string break_[3];
  std::string stand_in_[3];
  size_t expansion_ = 1;
};

// The document's text as libyaml is to read it, handed over a chunk at a
// time: a lone carriage return becomes a line feed, the other breaks their
// stand-ins and the directives' edits are made. No copy of the text is made.
class Feed {
 public:
  Feed(std::string_view text, size_t begin, size_t end, bool lone_cr, const OtherBreaks* breaks,
       const std::vector<Edit>& edits)
      : text_(text), pos_(begin), end_(end), breaks_(breaks), edits_(edits) {
    while (next_edit_ < edits_.size() && edits_[next_edit_].at < begin) ++next_edit_;
    if (lone_cr) special_[static_cast<unsigned char>('\r')] = true;
    if (breaks) special_[0xC2] = special_[0xE2] = true;
    rewrites_ = lone_cr || breaks;
  }

  // Fills `out` with up to `size` bytes; 0 at the end.
  size_t Fill(unsigned char* out, size_t size) {
    size_t n = 0;
    while (n < size) {
      if (pending_ < stand_in_.size()) {
        const size_t k = std::min(size - n, stand_in_.size() - pending_);
        std::memcpy(out + n, stand_in_.data() + pending_, k);
        n += k;
        pending_ += k;
        continue;
      }
      const size_t edit = next_edit_ < edits_.size() ? edits_[next_edit_].at : kNone;
      const size_t stop = std::min({end_, pos_ + (size - n), edit});
      size_t j = rewrites_ ? pos_ : stop;
      while (j < stop && !special_[static_cast<unsigned char>(text_[j])]) ++j;
      std::memcpy(out + n, text_.data() + pos_, j - pos_);
      n += j - pos_;
      pos_ = j;
      if (pos_ == end_ || n == size) break;
      if (pos_ == edit) {
        out[n++] = static_cast<unsigned char>(edits_[next_edit_++].to);
        ++pos_;
      } else if (text_[pos_] == '\r') {
        const bool crlf = pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n';
        out[n++] = crlf ? '\r' : '\n';
        ++pos_;
      } else if (int k = breaks_->BreakAt(text_, pos_); k >= 0) {
        stand_in_ = breaks_->StandIn(k);
        pending_ = 0;
        pos_ += breaks_->Break(k).size();
      } else {
        out[n++] = static_cast<unsigned char>(text_[pos_++]);
      }
    }
    return n;
  }

  // How far into the text libyaml has been given.
  size_t fed() const { return pos_; }

 private:
  std::string_view text_;
  size_t pos_;
  const size_t end_;
  const OtherBreaks* breaks_;
  const std::vector<Edit>& edits_;
  size_t next_edit_ = 0;
  bool special_[256] = {};       // bytes that may start a rewrite
  bool rewrites_ = false;        // any of them
  std::string_view stand_in_;  // being handed over
  size_t pending_ = 0;         // of it
};

// A node of the value being built: in the collection `in` (a frame, open or
// placed, or a node kept apart), at `index`; kWhole for a kept node itself.
constexpr size_t kWhole = std::numeric_limits<size_t>::max();
struct Place {
  uint32_t in = 0;
  size_t index = kWhole;
};

// One mapping or sequence under construction.
struct Frame {
  Value value;
  uint32_t id = 0;
  bool is_map = false;
  std::optional<std::string> key;  // a mapping's key waiting for its value
  size_t key_held = 0;             // what its text holds
  bool drop = false;               // that key is not text: its value is left out
  bool non_text_key = false;       // some key of this mapping is not text
  std::vector<size_t> key_at;      // where each of its keys starts, in the order of its members
  support::TextMap<size_t> seen;   // its keys, with their members' places, once it has many
  size_t seen_cost = 0;            // the memory these two hold
  std::string anchor;
  size_t at = 0;           // where the node starts
  int64_t first_node = 0;  // nodes made before this one
  int64_t first_byte = 0;  // bytes of text made before this one
  int height = 1;          // levels of this node and the deepest one in it
  bool as_key = false;     // a mapping or sequence used as a mapping key
  bool anchors = false;    // it holds anchored nodes
  uint32_t definition = 0; // its anchor's (see Anchored)
  size_t line_index = kNone;  // its own entry in YAMLOptions::lines
  size_t member_lines = 0; // where the lines of the member being read start
};

// An anchor: where its node lies once complete, and what an alias of it
// adds.
struct Anchored {
  uint32_t definition = 0;  // which node of that name it is
  bool complete = false;
  bool aliased = false;  // counted once as a copy kept for its aliases
  Place place;
  int64_t nodes = 0;
  int64_t bytes = 0;
  int height = 0;
};

// What one reading of the document's text tells besides its value.
struct Reading {
  std::vector<std::pair<size_t, size_t>> quoted;  // quoted scalars, opening to closing quote, in order
  size_t reached = 0;                             // where the last node starts
  std::optional<ReadFailure> failure;             // libyaml's error, the value's, or the memory's
};

// What libyaml holds while it reads: its parser, its buffers, its queue of
// the tokens it scans ahead while a key may still be open (one line or 1024
// characters at the most) and its stacks, as large as they have grown.
template <typename Stack>
size_t grown(const Stack& stack) {
  return stack.start ? HeapBlock(static_cast<size_t>(stack.end - stack.start) * sizeof(*stack.start)) : 0;
}

size_t parserHeld(const yaml_parser_t& p) {
  return HeapBlock(sizeof(yaml_parser_t)) + grown(p.raw_buffer) + grown(p.buffer) + grown(p.tokens) +
         grown(p.indents) + grown(p.simple_keys) + grown(p.states) + grown(p.marks) + grown(p.tag_directives);
}
// A mapping's keys are looked up among its members until it has this many;
// then they are hashed.
constexpr size_t kIndexedFrom = 16;
// Where a key of a mapping starts, in a vector that doubles: the new block
// while the old one is still there.
constexpr size_t kKeyAtCost = 3 * sizeof(size_t);
// A key of a mapping noted to find it given twice: its node in `seen`, with
// room in the buckets.
constexpr size_t kSeenCost = HeapBlock(sizeof(void*) + sizeof(std::pair<const std::string, size_t>) +
                                       sizeof(size_t)) +
                             2 * sizeof(void*);
// An anchor's entry, a placed frame's or a kept node's.
constexpr size_t kAnchoredCost = HeapBlock(sizeof(void*) + 32 + sizeof(Anchored) + sizeof(size_t)) +
                                 2 * sizeof(void*);
constexpr size_t kPlacedCost = HeapBlock(sizeof(void*) + 8 + sizeof(Place)) + 2 * sizeof(void*);

// The heap block libyaml grows a scalar's text in: doubled from 16 bytes.
constexpr size_t scalarBuffer(size_t length) {
  size_t n = 16;
  while (n <= length) n *= 2;
  return HeapBlock(n);
}

// Reads one document from libyaml's events, building its value on an
// explicit stack as they come, nesting and alias expansion bounded as it
// grows and the memory it takes counted.
class Reader {
 public:
  // `text` is the whole text up to the document's end, which libyaml reads
  // from `begin` on, through `feed`; `quotes`: whether to note where quoted
  // scalars lie. `share`: where memory is taken from (nullptr: no limit).
  Reader(std::string_view text, size_t begin, const Characters& characters, const OtherBreaks* breaks,
         bool quotes, const YAMLOptions& options, int64_t max_bytes, MemoryBudget::Share* share)
      : text_(text),
        offsets_(text, begin, characters.ascii),
        breaks_(breaks),
        quotes_(quotes),
        options_(options),
        max_bytes_(max_bytes),
        share_(share),
        last_end_(begin) {}
  ~Reader() { give(taken_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads the feed's text to the document's end. libyaml keeps what the
  // directives' `directive_bytes` hold, in its tokens, its events and its
  // own copies.
  void Read(Feed& feed, size_t directive_bytes) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) {
      reading_.failure = ReadFailure{0, {}, support::Error::New("cannot start the YAML parser")};
      return;
    }
    feed_ = &feed;
    yaml_parser_set_input(&parser, &Reader::readHandler, this);
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    try {
      hold(HeapBlock(sizeof(Reader)) + 3 * directive_bytes);
      for (bool done = false; !done;) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) {
          reading_.failure = failure(parser);
          break;
        }
        try {
          holdParser(parser);
          last_end_ = std::max(last_end_, offsets_.At(event.end_mark.index));
          if (!holdAhead()) throw failure(parser);
          done = handle(event);
        } catch (...) {
          yaml_event_delete(&event);
          throw;
        }
        const bool document_end = event.type == YAML_DOCUMENT_END_EVENT;
        yaml_event_delete(&event);
        // libyaml ends a document wherever its root node ends; what follows
        // in the document's text must still be nothing but comments.
        if (document_end) {
          if (!yaml_parser_parse(&parser, &event)) {
            reading_.failure = failure(parser);
          } else {
            yaml_event_delete(&event);
          }
        }
      }
    } catch (const ReadFailure& f) {
      reading_.failure = f;
    }
    yaml_parser_delete(&parser);
  }

  Reading& reading() { return reading_; }

  // libyaml asks for more of the text: what it may make of what it has
  // been given is taken first.
  static int readHandler(void* data, unsigned char* buffer, size_t size, size_t* size_read) {
    Reader& r = *static_cast<Reader*>(data);
    *size_read = r.feed_->Fill(buffer, size);
    try {
      return r.holdAhead() ? 1 : 0;
    } catch (...) {  // nothing may pass through libyaml
      r.out_of_memory_ = true;
      return 0;
    }
  }

  // What libyaml has been given past the last event's end it may be holding
  // as the text of a token it scans, in a buffer that doubles. Takes that,
  // without throwing: false, with the failure noted, when it does not fit.
  bool holdAhead() {
    const size_t ahead = feed_->fed() > last_end_ ? feed_->fed() - last_end_ : 0;
    const size_t now = ahead ? scalarBuffer(ahead * (breaks_ ? breaks_->expansion() : 1)) : 0;
    if (holdAs(ahead_held_, now)) return true;
    feed_failure_ = memoryFailure();
    return false;
  }

  // libyaml's error, or the feed's that made it stop.
  ReadFailure failure(const yaml_parser_t& parser) {
    if (out_of_memory_) return outOfMemory();
    if (feed_failure_) return *std::exchange(feed_failure_, std::nullopt);
    return parserFailure(parser);
  }

  // Held for libyaml: what it has grown to by now.
  void holdParser(const yaml_parser_t& parser) {
    if (!holdAs(parser_held_, parserHeld(parser))) throw memoryFailure();
  }

  // The first value that JSON cannot hold, found while reading.
  const support::Error& conversion() const { return conversion_; }
  Value take() { return std::move(root_); }

  // Gives back what the reading took but for its value.
  void GiveAllButTheValue() {
    give(transient_);
    transient_ = 0;
  }
  // Leaves what the value took with the share.
  void KeepTheValueTaken() { taken_ = transient_ = 0; }

 private:
  // True at the document's end.
  bool handle(const yaml_event_t& e) {
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
      case YAML_DOCUMENT_END_EVENT:
        return true;
      case YAML_ALIAS_EVENT:
        alias(start(e), name(e.data.alias.anchor));
        return false;
      case YAML_SCALAR_EVENT:
        scalar(e);
        return false;
      case YAML_SEQUENCE_START_EVENT:
        open(start(e), false, name(e.data.sequence_start.anchor));
        return false;
      case YAML_MAPPING_START_EVENT:
        open(start(e), true, name(e.data.mapping_start.anchor));
        return false;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        close();
        return false;
      default:
        return false;
    }
  }

  // Where an event starts in the text; the last node's start is how far the
  // reading has come.
  size_t start(const yaml_event_t& e) {
    const size_t at = offsets_.At(e.start_mark.index);
    reading_.reached = at;
    return at;
  }

  static std::string name(const yaml_char_t* anchor) {
    return anchor ? std::string(reinterpret_cast<const char*>(anchor)) : std::string();
  }

  ReadFailure parserFailure(const yaml_parser_t& p) {
    const char* problem = p.problem ? p.problem : "cannot read the YAML text";
    switch (p.error) {
      case YAML_MEMORY_ERROR:
        return outOfMemory();
      case YAML_READER_ERROR:
        return ReadFailure{offsets_.At(0) + p.problem_offset, problem, {}};
      default:
        break;
    }
    const size_t at = offsets_.At(p.problem_mark.index);
    // A quoted scalar the scanner stopped in holds the text up to there.
    if (p.context && std::strstr(p.context, "quoted scalar")) {
      const size_t open = offsets_.At(p.context_mark.index);
      if (open < at && quotes_) reading_.quoted.emplace_back(open, at);
    }
    return ReadFailure{at, problem, {}};
  }

  Spot spot(size_t at) const { return Spot{text_, at}; }

  ReadFailure outOfMemory() const {
    return ReadFailure{reading_.reached, {}, support::Error::New("out of memory while reading the YAML text")};
  }
  ReadFailure memoryFailure() const {
    return ReadFailure{reading_.reached, {},
                       support::Error(std::make_shared<MemoryLimitError>(share_->budget().limit()))};
  }

  // Memory taken for the value (kept with it), or held while reading only.
  bool take(size_t bytes) {
    if (!share_ || !bytes) return true;
    if (!share_->Take(bytes)) return false;
    taken_ += bytes;
    return true;
  }
  void grow(size_t bytes) {
    if (!take(bytes)) throw memoryFailure();
  }
  void shrink(size_t bytes) { give(std::min(bytes, taken_ - transient_)); }
  bool tryHold(size_t bytes) {
    if (!take(bytes)) return false;
    if (share_) transient_ += bytes;
    return true;
  }
  void hold(size_t bytes) {
    if (!tryHold(bytes)) throw memoryFailure();
  }
  // What `held` holds made `now`, without throwing: false, holding what it
  // did, when it cannot grow to it.
  bool holdAs(size_t& held, size_t now) {
    if (now < held) {
      release(held - now);
    } else if (!tryHold(now - held)) {
      return false;
    }
    held = now;
    return true;
  }
  void release(size_t bytes) {
    bytes = std::min(bytes, transient_);
    transient_ -= bytes;
    give(bytes);
  }
  void give(size_t bytes) {
    if (!share_ || !bytes) return;
    share_->Give(bytes);
    taken_ -= bytes;
  }

  bool awaitingKey() const { return !frames_.empty() && frames_.back().is_map && !frames_.back().key; }

  // A node of the value starts at `at`: its line is noted, unless it is
  // part of a key.
  bool noteLine(size_t at, size_t count = 1) {
    if (!options_.lines || keys_open_ || awaitingKey()) return false;
    const int line = lineAndColumn(text_, at).first;
    options_.lines->insert(options_.lines->end(), count, line);
    return true;
  }

  // An anchor's node starts: an alias of it fails until the node is
  // complete. A later node of the same name takes its place.
  Anchored* anchor(const std::string& name) {
    if (name.empty()) return nullptr;
    auto [it, fresh] = anchors_.try_emplace(name);
    if (fresh) hold(kAnchoredCost + TextBlock(name.size()));
    it->second = Anchored{++definitions_};
    return &it->second;
  }

  // The anchor a frame's node defined, unless a node inside it has taken
  // its name since.
  Anchored* anchorOf(const Frame& f) {
    if (f.anchor.empty()) return nullptr;
    Anchored& a = anchors_.find(f.anchor)->second;
    return a.definition == f.definition ? &a : nullptr;
  }

  void scalar(const yaml_event_t& e) {
    const size_t at = start(e);
    const auto& s = e.data.scalar;
    const bool plain = s.style == YAML_PLAIN_SCALAR_STYLE;
    if (quotes_ && (s.style == YAML_SINGLE_QUOTED_SCALAR_STYLE || s.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE)) {
      noteQuoted(openingQuote(text_, at), offsets_.At(e.end_mark.index) - 1);
    }
    // libyaml's text of the scalar stays until the event goes; the copy
    // read from it is taken before it is made.
    const size_t buffer = scalarBuffer(s.length);
    const size_t copy = TextBlock(s.length);
    hold(buffer + copy);
    std::string text(reinterpret_cast<const char*>(s.value), s.length);
    if (breaks_) breaks_->Restore(text);
    const char* tag = reinterpret_cast<const char*>(s.tag);
    Anchored* a = anchor(name(s.anchor));
    if (awaitingKey()) {
      hold(copy);  // the key's value, beside the text a message may show
      Value key = scalarValue(tag, plain, text, at);
      release(buffer);
      const int64_t bytes = textBytes(key);
      count(1, bytes);
      if (a) {
        grow(TreeCost(key));
        leaveOut(a, 0, key, 1, bytes, 0);
      }
      if (!key.is_string()) {
        badKey((key.is_null() ? std::string("null") : text) + " ", at);
      } else {
        setKey(key.as_string(), at);
      }
      return release(2 * copy);
    }
    Value v = scalarValue(tag, plain, std::move(text), at);
    const int64_t bytes = textBytes(v);
    count(1, bytes);
    noteLine(at);
    release(copy);
    grow(TreeCost(v));
    release(buffer);
    place(std::move(v), 0, a, 0, 1, bytes);
  }

  // Notes where a quoted scalar lies.
  void noteQuoted(size_t open, size_t close) {
    holdGrowing(reading_.quoted);
    reading_.quoted.emplace_back(open, close);
  }

  // Holds, while reading, what a vector kept for the reading only grows to
  // with its next element; it keeps its largest block, the one before it
  // is given back.
  template <typename T>
  void holdGrowing(const std::vector<T>& v) {
    if (v.size() < v.capacity()) return;
    const size_t cap = v.capacity();
    hold(HeapBlock(std::max<size_t>(1, 2 * cap) * sizeof(T)));
    if (cap) release(HeapBlock(cap * sizeof(T)));
  }

  Value scalarValue(const char* tag, bool plain, std::string text, size_t at) {
    if (!options_.scalars_as_text) return resolveScalar(tag, plain, std::move(text), spot(at), conversion_);
    if (plain && !tag && isNullText(text)) return Value();
    return Value(std::move(text));
  }

  void alias(size_t at, const std::string& name) {
    auto it = anchors_.find(name);
    if (it == anchors_.end()) fail(at, "the referenced anchor is not defined");
    Anchored& a = it->second;
    if (!a.complete) fail(at, "alias to an anchor whose node is not complete");
    // The first alias counts the copy that a reader keeping one for its
    // aliases would make; the node itself is copied from where it lies.
    if (!a.aliased) {
      spend(at, a.nodes, a.bytes);
      a.aliased = true;
    }
    const Value& node = locate(a.place);
    if (awaitingKey()) {
      count(1, a.bytes);
      spend(at, 1, a.bytes);
      if (!node.is_string()) return badKey("", at);
      return setKey(node.as_string(), at);
    }
    if (static_cast<int>(frames_.size()) + a.height > options_.max_depth) tooDeep(at, options_.max_depth);
    count(a.nodes, a.bytes);
    spend(at, a.nodes, a.bytes);
    grow(TreeCost(node));
    Value copy = node;
    if (options_.lines) noteLine(at, nodeCount(copy));
    place(std::move(copy), a.height, nullptr, 0, a.nodes, a.bytes);
  }

  // Nodes and bytes of text of the value, whether written out or added by
  // an alias.
  void count(int64_t nodes, int64_t bytes) {
    made_ += nodes;
    made_bytes_ += bytes;
  }

  // Nodes and bytes that aliases add: these alone are bounded, since
  // everything else is written out in the text. Checked before the copy is
  // made.
  void spend(size_t at, int64_t nodes, int64_t bytes) {
    added_ += nodes;
    added_bytes_ += bytes;
    if (added_ > options_.max_nodes) {
      fail(at, "document expands past " + std::to_string(options_.max_nodes) + " nodes");
    }
    if (added_bytes_ > max_bytes_) fail(at, "document expands past " + std::to_string(max_bytes_) + " bytes");
  }

  void setKey(const std::string& key, size_t at) {
    Frame& f = frames_.back();
    const Object& members = f.value.as_object();
    size_t given = kNone;  // the member of an earlier key of the same text
    if (f.seen.empty() && members.size() < kIndexedFrom) {
      for (size_t i = 0; i < members.size() && given == kNone; ++i) {
        if (members[i].first == key) given = i;
      }
    } else {
      for (size_t i = f.seen.size(); i < members.size(); ++i) note(f, members[i].first, i);
      if (auto it = f.seen.find(key); it != f.seen.end()) given = it->second;
    }
    if (given != kNone) {
      fail(at, "mapping key " + support::Quote(key) + " already defined at " + whereAt(text_, f.key_at[given]));
    }
    hold(kKeyAtCost);
    f.seen_cost += kKeyAtCost;
    f.key_at.push_back(at);
    f.key_held = TextBlock(key.size());
    hold(f.key_held);
    f.key = key;
    if (options_.lines) f.member_lines = options_.lines->size();
  }

  // A mapping's key, hashed once it has many.
  void note(Frame& f, const std::string& key, size_t member) {
    const size_t cost = kSeenCost + TextBlock(key.size());
    hold(cost);
    f.seen_cost += cost;
    f.seen.emplace(key, member);
  }

  // A key JSON cannot hold: noted, and its member read on but left out.
  void badKey(const std::string& shown, size_t at) {
    if (!conversion_) {
      conversion_ = conversionError("json: mapping key " + shown + "at " + whereAt(text_, at) + " is not text");
    }
    Frame& f = frames_.back();
    f.key = std::string();
    f.drop = true;
    f.non_text_key = true;
    if (options_.lines) f.member_lines = options_.lines->size();
  }

  void open(size_t at, bool is_map, const std::string& anchor_name) {
    if (static_cast<int>(frames_.size()) + 1 > options_.max_depth) tooDeep(at, options_.max_depth);
    const bool as_key = awaitingKey();
    const bool noted = noteLine(at);
    if (as_key) ++keys_open_;
    Anchored* a = anchor(anchor_name);
    count(1, 0);
    Frame f;
    f.value = is_map ? Value::EmptyObject() : Value::EmptyArray();
    f.id = next_id_++;
    f.is_map = is_map;
    f.anchor = anchor_name;
    if (a) f.definition = a->definition;
    f.at = at;
    f.as_key = as_key;
    f.first_node = made_ - 1;
    f.first_byte = made_bytes_;
    f.line_index = noted ? options_.lines->size() - 1 : kNone;
    holdGrowing(frames_);
    frames_.push_back(std::move(f));
  }

  void close() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    release(f.seen_cost);
    f.seen = {};
    f.key_at = {};
    Anchored* a = anchorOf(f);
    const int64_t nodes = made_ - f.first_node, bytes = made_bytes_ - f.first_byte;
    uint32_t inner = f.anchors ? f.id : 0;
    if (f.as_key) {
      --keys_open_;
      leaveOut(a, inner, std::move(f.value), nodes, bytes, f.height);
      return badKey("", f.at);
    }
    // Below the top level a mapping with a key JSON cannot hold is no value
    // of its own; the top level keeps its other members.
    if (f.non_text_key && !frames_.empty()) {
      leaveOut(nullptr, inner, std::move(f.value), 0, 0, 0);
      inner = 0;
      f.value = Value();
      if (f.line_index != kNone) options_.lines->resize(f.line_index + 1);
    }
    place(std::move(f.value), f.height, a, inner, nodes, bytes);
  }

  // A node the value leaves out: kept apart for the aliases of its anchor
  // `a` or of the anchored nodes inside it (whose places name `inner`, its
  // frame), otherwise given back.
  void leaveOut(Anchored* a, uint32_t inner, Value v, int64_t nodes, int64_t bytes, int height) {
    if (!a && !inner) return shrink(TreeCost(v));
    const uint32_t id = inner ? inner : next_id_++;
    hold(kPlacedCost);
    kept_.emplace(id, std::move(v));
    if (a) complete(a, Place{id, kWhole}, nodes, bytes, height);
  }

  void complete(Anchored* a, Place place, int64_t nodes, int64_t bytes, int height) {
    a->complete = true;
    a->place = place;
    a->nodes = nodes;
    a->bytes = bytes;
    a->height = height;
  }

  // Takes what a vector's next element makes it allocate, before it grows:
  // the new block while the old one is still there, and the container
  // itself for the first element.
  template <typename T>
  size_t growing(const std::vector<T>& v) {
    if (v.size() < v.capacity()) return 0;
    const size_t cap = v.capacity();
    grow(HeapBlock((cap ? 2 * cap : 1) * sizeof(T)) + (cap ? 0 : HeapBlock(sizeof(std::vector<T>))));
    return cap ? HeapBlock(cap * sizeof(T)) : 0;
  }

  // Puts a finished node into its parent, or makes it the document. `a`:
  // its anchor; `inner`: its frame's id when it holds anchored nodes.
  void place(Value v, int height, Anchored* a, uint32_t inner, int64_t nodes, int64_t bytes) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return;
    }
    Frame& parent = frames_.back();
    if (height + 1 > parent.height) parent.height = height + 1;
    Place at{parent.id, 0};
    if (parent.is_map) {
      const bool dropped = parent.drop;
      parent.drop = false;
      if (dropped) {
        parent.key.reset();
        if (options_.lines) options_.lines->resize(parent.member_lines);
        return leaveOut(a, inner, std::move(v), nodes, bytes, height);
      }
      Object& members = parent.value.as_object();
      const size_t old = growing(members);
      release(std::exchange(parent.key_held, 0));
      grow(TextBlock(parent.key->size()));
      at.index = members.size();
      members.emplace_back(std::move(*parent.key), std::move(v));
      shrink(old);
      parent.key.reset();
    } else {
      Array& elements = parent.value.as_array();
      const size_t old = growing(elements);
      at.index = elements.size();
      elements.push_back(std::move(v));
      shrink(old);
    }
    if (a) complete(a, at, nodes, bytes, height);
    if (inner) {
      hold(kPlacedCost);
      placed_.emplace(inner, at);
    }
    if (a || inner) parent.anchors = true;
  }

  // The node at `place`: found from the open frame or the kept node that
  // holds it, through the frames placed in between.
  const Value& locate(Place place) {
    std::vector<size_t> path;
    const Value* base = nullptr;
    for (;;) {
      if (place.index != kWhole) path.push_back(place.index);
      if (auto k = kept_.find(place.in); k != kept_.end()) {
        base = &k->second;
        break;
      }
      auto f = std::lower_bound(frames_.begin(), frames_.end(), place.in,
                                [](const Frame& frame, uint32_t id) { return frame.id < id; });
      if (f != frames_.end() && f->id == place.in) {
        base = &f->value;
        break;
      }
      place = placed_.at(place.in);
    }
    for (auto i = path.rbegin(); i != path.rend(); ++i) {
      base = base->is_array() ? &base->as_array()[*i] : &base->as_object()[*i].second;
    }
    return *base;
  }

  std::string_view text_;
  Offsets offsets_;
  const OtherBreaks* breaks_;
  const bool quotes_;
  const YAMLOptions& options_;
  const int64_t max_bytes_;  // bounds the bytes of text aliases add, as options.max_nodes their nodes
  Reading reading_;
  MemoryBudget::Share* share_;
  std::vector<Frame> frames_;
  int keys_open_ = 0;  // collections open as mapping keys
  support::TextMap<Anchored> anchors_;
  uint32_t definitions_ = 0;
  uint32_t next_id_ = 1;
  std::unordered_map<uint32_t, Place> placed_;  // closed frames that hold anchored nodes: where they went
  std::unordered_map<uint32_t, Value> kept_;    // nodes left out of the value that aliases may copy
  int64_t added_ = 0;        // nodes added by aliases, and their anchors' once
  int64_t added_bytes_ = 0;  // and their bytes of text
  int64_t made_ = 0;         // nodes of the value itself
  int64_t made_bytes_ = 0;   // and its bytes of text
  Value root_;
  support::Error conversion_;
  // Memory taken from the share, and the part of it held while reading only.
  size_t taken_ = 0;
  size_t transient_ = 0;
  size_t parser_held_ = 0;
  Feed* feed_ = nullptr;
  std::optional<ReadFailure> feed_failure_;  // why the feed stopped libyaml
  bool out_of_memory_ = false;
  size_t last_end_;         // where the last event ended
  size_t ahead_held_ = 0;   // held for what libyaml was given past it
};

// What is known of the text before libyaml reads it.
struct Prepared {
  std::string_view text;
  Characters characters;
  Layout layout;
  Directives directives;
  const OtherBreaks* breaks = nullptr;
  bool quotes = false;  // a byte-order mark past the prefix: where quoted scalars lie tells if it may stand there
};

// The first document, up to `end`, read into a value.
std::unique_ptr<Reader> readValue(const Prepared& p, size_t end, const YAMLOptions& options, int64_t max_bytes,
                                  MemoryBudget::Share* share) {
  if (options.lines) options.lines->clear();
  auto reader = std::make_unique<Reader>(p.text.substr(0, end), p.layout.begin, p.characters, p.breaks, p.quotes,
                                         options, max_bytes, share);
  Feed feed(p.text, p.layout.begin, end, p.characters.lone_cr, p.breaks, p.directives.edits);
  reader->Read(feed, p.directives.bytes);
  std::sort(reader->reading().quoted.begin(), reader->reading().quoted.end());
  return reader;
}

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
  Prepared p;
  const std::string_view s = p.text = text;
  if (auto err = checkCharacters(s, &p.characters)) return err;
  const Layout& layout = p.layout = layOut(s);
  if (auto err = readDirectives(s, layout, options.max_directives, &p.directives)) return err;
  std::optional<MemoryBudget> own_budget;
  std::optional<MemoryBudget::Share> own_share;
  MemoryBudget::Share* share = options.share;
  if (!share && options.max_memory) {
    own_budget.emplace(options.max_memory);
    own_share.emplace(*own_budget);
    share = &*own_share;
  }
  OtherBreaks other_breaks;
  if (p.characters.other_breaks) {
    if (share && !share->Take(OtherBreaks::kChoosingCost)) {
      return support::Error(std::make_shared<MemoryLimitError>(share->budget().limit()));
    }
    const bool chosen = other_breaks.Choose(s);
    if (share) share->Give(OtherBreaks::kChoosingCost);
    if (!chosen) {
      size_t len = 1;
      const char32_t c = support::DecodeRune(s, p.characters.first_break, &len);
      return errorAt(s, p.characters.first_break,
                     "cannot read " + support::QuoteRune(c) +
                         " as text: the text holds every character that could stand in for it");
    }
    p.breaks = &other_breaks;
  }
  p.quotes = s.find(kByteOrderMark, layout.begin) != kNone;
  const int64_t max_bytes = std::max(options.max_bytes, static_cast<int64_t>(text.size()));
  size_t end = layout.end;
  auto read = [&] { return readValue(p, end, options, max_bytes, share); };
  std::unique_ptr<Reader> reader = read();
  // Read with every byte-order mark in place, the text is right up to the
  // first line where a mark outside quotes ends the document. A reading
  // whose memory ran out before such a line cannot tell, and fails first.
  for (size_t at : layout.breaks) {
    const Reading& first = reader->reading();
    if (first.failure && first.failure->error.As<MemoryLimitError>() && first.reached < at) break;
    if (!insideQuotes(first.quoted, at)) {
      end = at;
      reader.reset();
      reader = read();
      break;
    }
  }
  const Reading& reading = reader->reading();
  const std::optional<ReadFailure>& failure = reading.failure;
  // After a failure the quoted scalars are known up to where it stopped.
  size_t stray = strayByteOrderMark(s, layout, reading, failure ? std::max(reading.reached, failure->at) : end);
  if (stray != kNone && (!failure || stray < failure->at)) {
    return errorAt(s, stray, "a byte-order mark may only open a document or stand in a quoted scalar");
  }
  if (failure) return failure->error ? failure->error : errorAt(s, failure->at, failure->what);
  if (reader->conversion() && !options.skip_unconvertible) return reader->conversion();
  reader->GiveAllButTheValue();
  // The value's memory stays taken from the caller's share; a reading of
  // its own gives it back as it ends.
  if (options.share) reader->KeepTheValueTaken();
  return reader->take();
}

}  // namespace json
