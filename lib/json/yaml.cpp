// YAML text turned into json::Value. The first document's text is found
// first (line breaks, byte-order marks and document markers, which yaml-cpp
// reads only in part as YAML 1.2 has them), and the value is built from
// yaml-cpp's events as they come, on an explicit stack with the depth, the
// alias budget and the memory taken checked as it grows. Only the copies of
// anchors that some alias names are kept: a text is read without any until
// its first alias, and then read again once a reading of its aliases has
// told which.
#include "lib/json/yaml.h"

#include <yaml-cpp/anchor.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <istream>
#include <streambuf>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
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

// A blank or a line break, which end a node's properties and a token.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The quoted scalar whose node starts at `pos` (its anchor and tag first):
// the offsets of its opening and its closing quote, the second kNone when the
// text ends before it; nothing when the scalar is not quoted. yaml-cpp lets a
// scalar whose quotes never close through when a line break follows its
// opening line, and keeps byte-order marks inside quotes as it keeps them
// elsewhere, so both are told by the text.
std::optional<std::pair<size_t, size_t>> quotedSpan(std::string_view text, size_t pos) {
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
bool hasLoneCarriageReturn(std::string_view text) {
  for (size_t i = text.find('\r'); i != kNone; i = text.find('\r', i + 1)) {
    if (i + 1 == text.size() || text[i + 1] != '\n') return true;
  }
  return false;
}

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
  size_t seen_cost = 0;            // the memory `seen` holds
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

// What one reading of the document's text tells besides its value.
struct Reading {
  std::vector<std::pair<size_t, size_t>> quoted;  // quoted scalars (see quotedSpan), in order
  bool open_at_end = false;                       // the last scalar's quotes never close
  size_t reached = 0;                             // where the last node with a position starts
  std::optional<ReadFailure> failure;             // yaml-cpp's error, the value's, or the memory's
  bool needs_aliases = false;                     // an alias came before the aliased anchors were known
};

// Thrown at an alias when the reading does not know yet which anchors are
// aliased: none of them was kept.
struct AliasesUnknown {};

// What yaml-cpp holds apart from its events, as it allocates it: an
// indentation marker for every block sequence entry and block mapping (kept
// to the document's end), an entry of its anchor dictionary for every
// anchor, and the tokens it scans ahead of the events while a simple key may
// still be open: a flow collection that could be a key is scanned whole
// before its first event. What it holds ahead is counted from the text it
// has been handed and no event has reached yet: each byte (a long scalar is
// one token, its text kept while it is scanned), and inside flow
// collections a token for each indicator and node, a node with room for
// the key it may turn out to be.
constexpr size_t kParserCost = size_t{16} << 10;  // its buffers and stacks
constexpr size_t kIndentCost = 48;
constexpr size_t kAnchorCost = 96;
constexpr size_t kTokenCost = 144;
constexpr size_t kValueTokenCost = 48;  // ":", whose key is known by then
constexpr size_t kLookaheadByteCost = 4;
// The text handed to yaml-cpp a piece at a time.
constexpr size_t kPiece = 512;
// A key of a mapping noted to find it given twice: its node in `seen`, with
// room in the buckets.
constexpr size_t kSeenCost = HeapBlock(sizeof(void*) + sizeof(std::pair<const std::string, YAML::Mark>) +
                                       sizeof(size_t)) +
                             2 * sizeof(void*);
// A copy kept for an aliased anchor: its node in the map.
constexpr size_t kAnchoredCost = HeapBlock(32 + sizeof(YAML::anchor_t) + sizeof(Anchored));

// What yaml-cpp's tokens of flow collections take, counted in the text
// piece by piece: their indicators and nodes. A rough reading of the text,
// which only has to tell flow collections from scalars: quoted scalars,
// comments and the lines of block scalars are passed over.
class FlowTokens {
 public:
  size_t Feed(std::string_view piece) {
    size_t cost = 0;
    for (char c : piece) cost += step(c);
    return cost;
  }

 private:
  size_t step(char c) {
    if (c == '\n') {
      comment_ = scalar_line_ = reopen_ = false;
      in_indent_ = true;
      indent_ = 0;
      if (!quote_) prev_ = c;
      return 0;
    }
    if (quote_) {
      inQuotes(c);
      return 0;
    }
    if (reopen_) {  // '' in a single-quoted scalar is one quote
      reopen_ = false;
      if (c == '\'') {
        quote_ = c;
        return 0;
      }
    }
    if (comment_ || scalar_line_) return 0;
    if (in_indent_) {
      if (c == ' ') {
        ++indent_;
        return 0;
      }
      in_indent_ = false;
      line_indent_ = indent_;
      if (block_scalar_ && indent_ > scalar_indent_) {
        scalar_line_ = true;
        return 0;
      }
      block_scalar_ = false;
    }
    const bool start = blank(prev_) || (flow_ && std::string_view("[]{},").find(prev_) != kNone);
    prev_ = c;
    if (c == '#' && start) {
      comment_ = true;
      return 0;
    }
    if (start && (c == '"' || c == '\'')) {
      quote_ = c;
      return flow_ ? kTokenCost : 0;
    }
    if (flow_) {
      if (c == '[' || c == '{') ++flow_;
      if (c == ']' || c == '}') --flow_;
      if (std::string_view("[]{},").find(c) != kNone) return kTokenCost;
      if (c == ':') return kValueTokenCost;
      return start && !blank(c) ? kTokenCost : 0;
    }
    if (start && (c == '[' || c == '{')) {
      flow_ = 1;
      return kTokenCost;
    }
    if (start && (c == '|' || c == '>')) {
      block_scalar_ = true;
      scalar_indent_ = line_indent_;
    }
    return 0;
  }

  void inQuotes(char c) {
    if (quote_ == '"') {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        quote_ = 0;
      }
    } else if (c == '\'') {
      quote_ = 0;
      reopen_ = true;
    }
    prev_ = c;
  }

  int flow_ = 0;               // depth of flow collections
  char quote_ = 0;             // the quote of the scalar the text is in
  bool escaped_ = false;       // after a backslash in double quotes
  bool reopen_ = false;        // right after a single quote that may be the first of two
  bool comment_ = false;       // up to the line's end
  bool block_scalar_ = false;  // after a block scalar's header
  int scalar_indent_ = 0;      // its lines are indented more than this
  bool scalar_line_ = false;   // the rest of the line is the block scalar's
  bool in_indent_ = true;      // at the line's start
  int indent_ = 0;
  int line_indent_ = 0;
  char prev_ = '\n';
};

// The text as a stream for yaml-cpp, handed out a piece at a time so that
// the reader knows how far yaml-cpp has read. A piece the reader refuses
// ends the text there: yaml-cpp is not made to unwind from inside its
// stream, which leaks.
class PieceBuffer : public std::streambuf {
 public:
  PieceBuffer(std::string_view text, std::function<bool(std::string_view)> on_piece)
      : text_(text), on_piece_(std::move(on_piece)) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (next_ >= text_.size()) return traits_type::eof();
    std::string_view piece = text_.substr(next_, kPiece);
    if (!on_piece_(piece)) {
      next_ = text_.size();
      return traits_type::eof();
    }
    char* p = const_cast<char*>(piece.data());
    setg(p, p, p + piece.size());
    next_ += piece.size();
    return traits_type::to_int_type(*p);
  }

 private:
  std::string_view text_;
  std::function<bool(std::string_view)> on_piece_;
  size_t next_ = 0;
};

// Reads one document from yaml-cpp's events, building its value on an
// explicit stack as they come, nesting and alias expansion bounded as it
// grows and the memory it takes counted. A reading of the aliases only
// notes which anchors some alias names, and counts what yaml-cpp holds.
class Reader : public YAML::EventHandler {
 public:
  // `text` is the whole text up to the document's end; yaml-cpp reads it
  // from `begin` on. `aliased`: the anchors some alias names, none while
  // not known; `complete`: all of them are known (their reading was not cut
  // short). `share`: where memory is taken from (nullptr: no limit).
  Reader(std::string_view text, size_t begin, const YAMLOptions& options, int64_t max_bytes,
         MemoryBudget::Share* share, std::optional<std::unordered_set<YAML::anchor_t>> aliased, bool complete)
      : text_(text),
        begin_(begin),
        options_(options),
        max_bytes_(max_bytes),
        share_(share),
        aliased_(std::move(aliased)),
        aliases_complete_(complete) {
    std::string_view before = text.substr(0, begin);
    line_ = static_cast<int>(std::count(before.begin(), before.end(), '\n'));
    size_t line_start = before.rfind('\n');
    column_ = static_cast<int>(begin - (line_start == kNone ? 0 : line_start + 1));
    fed_ = seen_to_ = begin;
  }

  // The reading starts: yaml-cpp's parser is made.
  void Begin() { hold(kParserCost); }
  ~Reader() override { give(taken_); }

  // Only notes the anchors some alias names, into `found`.
  void CollectAliases(std::unordered_set<YAML::anchor_t>* found) { found_ = found; }

  // A mark of yaml-cpp's as a place in the whole text.
  YAML::Mark place(const YAML::Mark& mark) const {
    YAML::Mark m = mark;
    if (m.is_null()) return m;
    if (m.line == 0) m.column += column_;
    m.line += line_;
    m.pos += static_cast<int>(begin_);
    return m;
  }

  // yaml-cpp is to be handed `piece`, the text after what it had; false
  // when what it would hold ahead is more than the memory left. The reading
  // then stops at the next event.
  bool Fed(std::string_view piece) {
    fed_ += piece.size();
    fed_tokens_ += flow_tokens_.Feed(piece);
    pieces_.emplace_back(fed_, fed_tokens_);
    try {
      lookAhead();
    } catch (const ReadFailure& f) {
      stopped_ = f;
      return false;
    }
    return true;
  }
  const std::optional<ReadFailure>& stopped() const { return stopped_; }

  Reading& reading() { return reading_; }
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

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    goOn();
    const YAML::Mark m = place(mark);
    node(m, anchor, false, false);
    if (!found_) {
      if (awaitingKey()) {
        count(1, 0);
        badKey("null ", m);
      } else {
        leaf(m, Value(), anchor);
      }
    }
    ended();
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    goOn();
    const YAML::Mark m = place(mark);
    node(m, YAML::NullAnchor, false, false);
    if (found_) {
      found_->insert(anchor);
    } else {
      alias(m, anchor);
    }
    ended();
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    goOn();
    const YAML::Mark m = place(mark);
    node(m, anchor, false, false);
    if (!found_) {
      auto span = quotedSpan(text_, static_cast<size_t>(m.pos));
      if (span) reading_.quoted.push_back(*span);
      reading_.open_at_end = span && span->second == kNone;
      scalar(m, tag, anchor, escapesAsUTF8(value));
    }
    ended();
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value style) override {
    open(mark, false, style == YAML::EmitterStyle::Block, anchor);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value style) override {
    open(mark, true, style == YAML::EmitterStyle::Block, anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  // A collection yaml-cpp has open: its style, and for a mapping whether
  // its next node is a key.
  struct Open {
    bool map = false;
    bool block = false;
    bool at_key = true;
  };

  // A reading stopped while yaml-cpp scanned ahead ends at the event after.
  void goOn() const {
    if (stopped_) throw *stopped_;
  }

  // Every node's start: what yaml-cpp holds for it, and how far the events
  // have come.
  void node(const YAML::Mark& m, YAML::anchor_t anchor, bool collection, bool block) {
    reading_.reached = static_cast<size_t>(m.pos);
    seen_to_ = std::max(seen_to_, static_cast<size_t>(m.pos));
    size_t held = 0;
    if (!opens_.empty()) {
      const Open& parent = opens_.back();
      if (parent.block && !parent.map) held += kIndentCost;
      if (parent.block && parent.map && parent.at_key && explicitKey(static_cast<size_t>(m.pos))) {
        held += 2 * kIndentCost;
      }
    }
    if (collection && block) held += kIndentCost;
    if (anchor != YAML::NullAnchor) held += kAnchorCost + TextBlock(anchorName(static_cast<size_t>(m.pos)));
    hold(held);
    lookAhead();
  }

  // A node has ended: in a mapping, a key is followed by its value.
  void ended() {
    if (!opens_.empty() && opens_.back().map) opens_.back().at_key = !opens_.back().at_key;
  }

  // A key written after "?".
  bool explicitKey(size_t pos) const {
    while (pos > 0 && blank(text_[pos - 1])) --pos;
    return pos > 0 && text_[pos - 1] == '?';
  }

  // The length of the anchor's name among the node's properties at `pos`.
  size_t anchorName(size_t pos) const {
    while (pos < text_.size() && (text_[pos] == '&' || text_[pos] == '!')) {
      const size_t start = pos;
      while (pos < text_.size() && !blank(text_[pos])) ++pos;
      if (text_[start] == '&') return pos - start - 1;
      while (pos < text_.size() && blank(text_[pos])) ++pos;
    }
    return 0;
  }

  // What yaml-cpp holds of the text it has been handed past the last node
  // the events have reached.
  void lookAhead() {
    while (!pieces_.empty() && pieces_.front().first <= seen_to_) {
      before_tokens_ = pieces_.front().second;
      pieces_.pop_front();
    }
    const size_t cost = fed_tokens_ - before_tokens_ + kLookaheadByteCost * (fed_ - seen_to_);
    if (cost > lookahead_) {
      hold(cost - lookahead_);
    } else {
      release(lookahead_ - cost);
    }
    lookahead_ = cost;
  }

  // Memory taken for the value (kept with it), or held while reading only.
  void grow(size_t bytes) {
    if (!share_ || !bytes) return;
    if (!share_->Take(bytes)) {
      throw ReadFailure{reading_.reached,
                        support::Error(std::make_shared<MemoryLimitError>(share_->budget().limit()))};
    }
    taken_ += bytes;
  }
  void shrink(size_t bytes) { give(std::min(bytes, taken_ - transient_)); }
  void hold(size_t bytes) {
    grow(bytes);
    if (share_) transient_ += bytes;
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

  void scalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor, const std::string& value) {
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

  void alias(const YAML::Mark& mark, YAML::anchor_t anchor) {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      if (!aliased_) throw AliasesUnknown{};
      if (!aliases_complete_) {
        throw ReadFailure{static_cast<size_t>(mark.pos),
                          support::Error(std::make_shared<MemoryLimitError>(share_->budget().limit()))};
      }
      fail(mark, "alias to an anchor whose node is not complete");
    }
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
    grow(TreeCost(a.value));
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
    if (!aliased_ || !aliased_->count(anchor)) return;
    spend(mark, nodes, bytes);
    hold(kAnchoredCost + TreeCost(v));
    anchors_[anchor] = Anchored{v, nodes, bytes, height};
  }

  void setKey(std::string key, const YAML::Mark& mark) {
    Frame& f = frames_.back();
    const size_t cost = kSeenCost + TextBlock(key.size());
    hold(cost);
    auto [it, fresh] = f.seen.emplace(key, mark);
    if (!fresh) {
      fail(mark, "mapping key " + support::Quote(key) + " already defined at " + where(it->second));
    }
    f.seen_cost += cost;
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
    grow(TreeCost(v));
    place(std::move(v), 0);
  }

  void open(const YAML::Mark& at, bool is_map, bool block, YAML::anchor_t anchor) {
    goOn();
    const YAML::Mark mark = place(at);
    if (depth_ + 1 > options_.max_depth) tooDeep(mark, options_.max_depth);
    ++depth_;
    node(mark, anchor, true, block);
    opens_.push_back(Open{is_map, block});
    if (found_) return;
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
    goOn();
    --depth_;
    opens_.pop_back();
    if (!found_) closeFrame();
    ended();
  }

  void closeFrame() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    release(f.seen_cost);
    // Below the top level a mapping with a key JSON cannot hold is no value
    // of its own; the top level keeps its other members.
    if (f.non_text_key && !frames_.empty()) {
      shrink(TreeCost(f.value));
      f.value = Value();
    }
    if (f.anchor != YAML::NullAnchor) {
      remember(f.anchor, f.value, made_ - f.first_node, made_bytes_ - f.first_byte, f.height, f.mark);
    }
    if (f.as_key) {
      shrink(TreeCost(f.value));
      return badKey("", f.mark);
    }
    place(std::move(f.value), f.height);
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

  // Puts a finished node into its parent, or makes it the document.
  void place(Value v, int height) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return;
    }
    Frame& parent = frames_.back();
    if (height + 1 > parent.height) parent.height = height + 1;
    if (parent.is_map) {
      if (!parent.drop) {
        Object& members = parent.value.as_object();
        const size_t old = growing(members);
        grow(TextBlock(parent.key->size()));
        members.emplace_back(std::move(*parent.key), std::move(v));
        shrink(old);
      } else {
        shrink(TreeCost(v));
      }
      parent.key.reset();
      parent.drop = false;
    } else {
      Array& elements = parent.value.as_array();
      const size_t old = growing(elements);
      elements.push_back(std::move(v));
      shrink(old);
    }
  }

  std::string_view text_;
  size_t begin_;
  const YAMLOptions& options_;
  const int64_t max_bytes_;  // bounds the bytes of text aliases add, as options.max_nodes their nodes
  Reading reading_;
  MemoryBudget::Share* share_;
  const std::optional<std::unordered_set<YAML::anchor_t>> aliased_;
  bool aliases_complete_;
  std::unordered_set<YAML::anchor_t>* found_ = nullptr;  // a reading of the aliases only
  int line_ = 0;
  int column_ = 0;
  int depth_ = 0;
  std::vector<Open> opens_;
  std::vector<Frame> frames_;
  std::map<YAML::anchor_t, Anchored> anchors_;
  int64_t added_ = 0;        // nodes added by aliases plus copies kept for them
  int64_t added_bytes_ = 0;  // and their bytes of text
  int64_t made_ = 0;         // nodes of the value itself
  int64_t made_bytes_ = 0;   // and its bytes of text
  Value root_;
  support::Error conversion_;
  // Memory taken from the share, and the part of it held while reading only.
  size_t taken_ = 0;
  size_t transient_ = 0;
  // The text handed to yaml-cpp: up to where, with what its tokens of flow
  // collections take; the pieces past the last node reached, each with its
  // end and that sum; the sum before them; the last node's start.
  size_t fed_ = 0;
  size_t fed_tokens_ = 0;
  FlowTokens flow_tokens_;
  std::deque<std::pair<size_t, size_t>> pieces_;
  size_t before_tokens_ = 0;
  size_t seen_to_ = 0;
  size_t lookahead_ = 0;  // held for it
  std::optional<ReadFailure> stopped_;  // the memory ran out while yaml-cpp scanned ahead
};

// Reads the document's text s[begin, end) with yaml-cpp into `reader`.
void readDocument(std::string_view s, size_t begin, size_t end, Reader& reader) {
  Reading& reading = reader.reading();
  PieceBuffer buffer(s.substr(begin, end - begin), [&](std::string_view piece) { return reader.Fed(piece); });
  std::istream in(&buffer);
  try {
    reader.Begin();
    YAML::Parser parser(in);
    parser.HandleNextDocument(reader);
  } catch (const ReadFailure& f) {
    reading.failure = f;
  } catch (const AliasesUnknown&) {
    reading.needs_aliases = true;
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) {
      reading.failure = ReadFailure{end, support::Error::New(e.msg)};
    } else {
      YAML::Mark m = reader.place(e.mark);
      reading.failure = ReadFailure{static_cast<size_t>(m.pos), support::Error::New(where(m) + ": " + e.msg)};
    }
  } catch (const std::exception& e) {
    reading.failure = ReadFailure{end, support::Error::New(e.what())};
  }
  // What yaml-cpp made of the text cut short is not the text's.
  if (reader.stopped()) reading.failure = reader.stopped();
  std::sort(reading.quoted.begin(), reading.quoted.end());
}

// The first document of s, up to `end` at the latest, read into a value. It
// is read without keeping any anchor's copy until an alias shows that one is
// needed; then a reading of the aliases alone tells which, and it is read
// again.
std::unique_ptr<Reader> readValue(std::string_view s, size_t begin, size_t end, const YAMLOptions& options,
                                  int64_t max_bytes, MemoryBudget::Share* share) {
  auto reader = std::make_unique<Reader>(s.substr(0, end), begin, options, max_bytes, share, std::nullopt, true);
  readDocument(s, begin, end, *reader);
  if (!reader->reading().needs_aliases) return reader;
  reader.reset();
  std::unordered_set<YAML::anchor_t> aliased;
  bool complete = true;
  {
    Reader collect(s.substr(0, end), begin, options, max_bytes, share, std::nullopt, true);
    collect.CollectAliases(&aliased);
    readDocument(s, begin, end, collect);
    const auto& failure = collect.reading().failure;
    complete = !(failure && failure->error.As<MemoryLimitError>());
  }
  reader = std::make_unique<Reader>(s.substr(0, end), begin, options, max_bytes, share, std::move(aliased), complete);
  readDocument(s, begin, end, *reader);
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
  std::string fixed;
  std::string_view s = text;
  if (hasLoneCarriageReturn(text)) s = fixed = withLineFeeds(text);
  if (auto err = checkCharacters(s)) return err;
  const Layout layout = layOut(s);
  std::optional<MemoryBudget> own_budget;
  std::optional<MemoryBudget::Share> own_share;
  MemoryBudget::Share* share = options.share;
  if (!share && options.max_memory) {
    own_budget.emplace(options.max_memory);
    own_share.emplace(*own_budget);
    share = &*own_share;
  }
  const int64_t max_bytes = std::max(options.max_bytes, static_cast<int64_t>(text.size()));
  size_t end = layout.end;
  std::unique_ptr<Reader> reader = readValue(s, layout.begin, end, options, max_bytes, share);
  // Read with every byte-order mark in place, the text is right up to the
  // first line where a mark outside quotes ends the document. A reading
  // whose memory ran out before such a line cannot tell, and fails first.
  for (size_t at : layout.breaks) {
    const Reading& first = reader->reading();
    if (first.failure && first.failure->error.As<MemoryLimitError>() && first.reached < at) break;
    if (!insideQuotes(first.quoted, at)) {
      end = at;
      reader.reset();
      reader = readValue(s, layout.begin, end, options, max_bytes, share);
      break;
    }
  }
  const Reading& reading = reader->reading();
  const std::optional<ReadFailure>& failure = reading.failure;
  // After a failure the quoted scalars are known up to the last node only.
  size_t stray = strayByteOrderMark(s, layout, reading, failure ? reading.reached : end);
  if (stray != kNone && (!failure || stray < failure->at)) {
    return support::Error::New(whereAt(s, stray) +
                               ": a byte-order mark may only open a document or stand in a quoted scalar");
  }
  if (failure) return failure->error;
  if (reading.open_at_end) return support::Error::New(whereAt(s, end) + ": illegal EOF in scalar");
  if (reader->conversion() && !options.skip_unconvertible) return reader->conversion();
  reader->GiveAllButTheValue();
  // The value's memory stays taken from the caller's share; a reading of
  // its own gives it back as it ends.
  if (options.share) reader->KeepTheValueTaken();
  return reader->take();
}

}  // namespace json
