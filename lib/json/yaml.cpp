// YAML events turned into json::Value on an explicit stack, with the node and
// depth budget checked as the value grows.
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
#include <utility>
#include <vector>

#include "lib/support/text.h"

namespace json {

namespace {

std::string where(int line, int column) {
  return "line " + std::to_string(line + 1) + ", column " + std::to_string(column + 1);
}

std::string where(const YAML::Mark& mark) { return where(mark.line, mark.column); }

// The place of a byte of the text as yaml-cpp counts it: lines end at line
// feeds, columns count bytes.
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

// Whether the scalar node at `pos` (its anchor and tag first) is quoted and
// the text ends before its closing quote. yaml-cpp lets such a scalar
// through when a line break follows its opening line.
bool endsInsideQuotes(std::string_view text, size_t pos) {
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
  if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\'')) return false;
  const char quote = text[pos++];
  while (pos < text.size()) {
    if (quote == '"' && text[pos] == '\\') {
      pos += 2;
    } else if (text[pos] != quote) {
      ++pos;
    } else if (quote == '\'' && pos + 1 < text.size() && text[pos + 1] == '\'') {
      pos += 2;  // '' stands for one quote
    } else {
      return false;
    }
  }
  return true;
}

// Stops the parse; caught in ParseYAML.
struct ReadFailure {
  support::Error error;
};

[[noreturn]] void fail(const YAML::Mark& mark, const std::string& what) {
  throw ReadFailure{support::Error::New(where(mark) + ": " + what)};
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
  int height = 1;          // levels of this node and the deepest one in it
  bool as_key = false;     // a mapping or sequence used as a mapping key
};

struct Anchored {
  Value value;
  int64_t nodes = 0;
  int height = 0;
};

class Builder : public YAML::EventHandler {
 public:
  explicit Builder(const YAMLOptions& options) : options_(options) {}

  // The first value that JSON cannot hold, found while reading.
  const support::Error& conversion() const { return conversion_; }
  // Where the last scalar node starts (its anchor or tag first), -1 before
  // the first.
  int lastScalar() const { return last_scalar_; }
  Value take() { return std::move(root_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (awaitingKey()) {
      count(mark, 1);
      return badKey("null ", mark);
    }
    leaf(mark, Value(), anchor);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    last_scalar_ = mark.pos;
    if (awaitingKey()) {
      Value key = resolveScalar(tag, value, mark, conversion_);
      count(mark, 1);
      if (anchor != YAML::NullAnchor) remember(anchor, key, 1, 0, mark);
      if (!key.is_string()) return badKey(value + " ", mark);
      setKey(key.as_string(), mark);
      return;
    }
    leaf(mark, resolveScalar(tag, value, mark, conversion_), anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) fail(mark, "alias to an anchor whose node is not complete");
    const Anchored& a = it->second;
    if (awaitingKey()) {
      count(mark, 1);
      if (!a.value.is_string()) return badKey("", mark);
      setKey(a.value.as_string(), mark);
      return;
    }
    if (static_cast<int>(frames_.size()) + a.height > options_.max_depth) tooDeep(mark);
    count(mark, a.nodes);
    place(Value(a.value), a.height);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(mark, false, anchor);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(mark, true, anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  bool awaitingKey() const { return !frames_.empty() && frames_.back().is_map && !frames_.back().key; }

  void count(const YAML::Mark& mark, int64_t n) {
    used_ += n;
    made_ += n;
    if (used_ > options_.max_nodes) {
      fail(mark, "document expands past " + std::to_string(options_.max_nodes) + " nodes");
    }
  }

  void tooDeep(const YAML::Mark& mark) {
    fail(mark, "document nests deeper than " + std::to_string(options_.max_depth) + " levels");
  }

  // A copy is kept for later aliases; it costs as much as the node itself.
  void remember(YAML::anchor_t anchor, const Value& v, int64_t nodes, int height, const YAML::Mark& mark) {
    used_ += nodes;
    if (used_ > options_.max_nodes) {
      fail(mark, "document expands past " + std::to_string(options_.max_nodes) + " nodes");
    }
    anchors_[anchor] = Anchored{v, nodes, height};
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
    count(mark, 1);
    if (anchor != YAML::NullAnchor) remember(anchor, v, 1, 0, mark);
    place(std::move(v), 0);
  }

  void open(const YAML::Mark& mark, bool is_map, YAML::anchor_t anchor) {
    bool as_key = awaitingKey();
    if (static_cast<int>(frames_.size()) + 1 > options_.max_depth) tooDeep(mark);
    count(mark, 1);
    Frame f;
    f.value = is_map ? Value::EmptyObject() : Value::EmptyArray();
    f.is_map = is_map;
    f.anchor = anchor;
    f.mark = mark;
    f.as_key = as_key;
    f.first_node = made_ - 1;
    frames_.push_back(std::move(f));
  }

  void close() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    // Below the top level a mapping with a key JSON cannot hold is no value
    // of its own; the top level keeps its other members.
    if (f.non_text_key && !frames_.empty()) f.value = Value();
    if (f.anchor != YAML::NullAnchor) remember(f.anchor, f.value, made_ - f.first_node, f.height, f.mark);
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
  std::vector<Frame> frames_;
  std::map<YAML::anchor_t, Anchored> anchors_;
  int64_t used_ = 0;  // nodes made plus copies kept for anchors
  int64_t made_ = 0;  // nodes of the value itself
  int last_scalar_ = -1;
  Value root_;
  support::Error conversion_;
};

}  // namespace

support::Expected<Value> ParseYAML(std::string_view text, const YAMLOptions& options) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  if (auto err = checkCharacters(text)) return err;
  std::istringstream in{std::string(text)};
  Builder builder(options);
  try {
    YAML::Parser parser(in);
    parser.HandleNextDocument(builder);
  } catch (const ReadFailure& f) {
    return f.error;
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return support::Error::New(e.msg);
    return support::Error::New(where(e.mark) + ": " + e.msg);
  } catch (const std::exception& e) {
    return support::Error::New(e.what());
  }
  // Only the last scalar can run on to the end of the text.
  if (builder.lastScalar() >= 0 && endsInsideQuotes(text, static_cast<size_t>(builder.lastScalar()))) {
    return support::Error::New(whereAt(text, text.size()) + ": illegal EOF in scalar");
  }
  if (builder.conversion() && !options.skip_unconvertible) return builder.conversion();
  return builder.take();
}

}  // namespace json
