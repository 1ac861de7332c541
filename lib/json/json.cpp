// JSON value, reader and writer.
#include "lib/json/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/support/text.h"
#include "lib/support/text_map.h"

namespace json {

// Value ------------------------------------------------------------------------

namespace {

// An empty text gets no heap block: the Value then holds its kind with a null pointer, and the
// const accessors answer with emptyText(). TreeCost relies on this when it counts an empty string
// as 0.
std::string* ownText(std::string s) { return s.empty() ? nullptr : new std::string(std::move(s)); }

// The shared empties below let the const accessors return a reference even when there is no block
// to refer to. The function-local static is built on first use, which C++ makes thread-safe.
const std::string& emptyText() {
  static const std::string s;
  return s;
}
const Array& emptyArray() {
  static const Array a;
  return a;
}
const Object& emptyObject() {
  static const Object o;
  return o;
}

}  // namespace

// Numbers are held as their decimal text, not as a double, so a 64-bit integer such as
// 9007199254740993 keeps all its digits.
Value::Value(int v) { own(Kind::Number, new std::string(std::to_string(v))); }
Value::Value(int64_t v) { own(Kind::Number, new std::string(std::to_string(v))); }
Value::Value(uint64_t v) { own(Kind::Number, new std::string(std::to_string(v))); }
Value::Value(double v) {
  auto t = FormatFloat(v, 64);
  // NaN and infinities have no JSON form and stay null.
  if (t.ok()) own(Kind::Number, ownText(std::move(t.value())));
}
Value::Value(std::string s) { own(Kind::String, ownText(std::move(s))); }
// An empty container is stored as its kind with a null block; the mutable as_array() and
// as_object() allocate one when it is first needed.
Value::Value(Array a) { own(Kind::Array, a.empty() ? nullptr : new Array(std::move(a))); }
Value::Value(Object o) { own(Kind::Object, o.empty() ? nullptr : new Object(std::move(o))); }

// Frees the block this value owns; for a container the vector's destructor releases the children
// in turn. Deleting a null pointer does nothing, so empty texts and containers need no case of
// their own. bits_ ends at 0, so the freed pointer can be neither read nor deleted again.
void Value::release() noexcept {
  switch (kind()) {
    case Kind::Number:
    case Kind::String: delete text(); break;
    case Kind::Array: delete array(); break;
    case Kind::Object: delete object(); break;
    default: break;
  }
  bits_ = 0;
}

// A deep copy. A value without a heap block is copied whole by its bits; one with a block starts
// with the kind alone, so that two values never own the same pointer, and then gets a block of its
// own. Copying an Array or Object comes back here for each child.
Value::Value(const Value& other) : bits_(other.pointer() ? static_cast<uintptr_t>(other.kind()) : other.bits_) {
  if (!other.pointer()) return;
  switch (other.kind()) {
    case Kind::Number:
    case Kind::String: own(other.kind(), new std::string(*other.text())); break;
    case Kind::Array: own(Kind::Array, new Array(*other.array())); break;
    case Kind::Object: own(Kind::Object, new Object(*other.object())); break;
    default: break;
  }
}

// The copy is complete before the old content goes. That matters when `other` lies inside this
// value, as in v = v.as_array()[0], where releasing first would destroy the source.
Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// The text is taken as it stands, without a check of the number grammar; the parser passes only
// what scanNumber() accepted.
Value Value::NumberText(std::string text) {
  Value v;
  v.own(Kind::Number, ownText(std::move(text)));
  return v;
}

// Formatting at 32 bits gives the shortest digits that identify the float: 0.1f becomes 0.1, where
// the widened double would print 0.10000000149011612. NaN and infinities leave the value null.
Value Value::Float32(float f) {
  Value v;
  auto t = FormatFloat(static_cast<double>(f), 32);
  if (t.ok()) v.own(Kind::Number, ownText(std::move(t.value())));
  return v;
}

// Asking for the wrong kind is not an error: it yields the shared empty text, which also stands
// for a text without a block.
const std::string& Value::number_text() const { return is_number() && text() ? *text() : emptyText(); }
const std::string& Value::as_string() const { return is_string() && text() ? *text() : emptyText(); }

// The conversion is done on each call, from the text. An empty text gives 0 and one beyond the
// range of double, such as 1e999, gives infinity.
double Value::as_double() const {
  if (!is_number()) return 0;
  return std::strtod(number_text().c_str(), nullptr);
}

const Array& Value::as_array() const { return is_array() && array() ? *array() : emptyArray(); }
// The mutable form converts: a value of another kind loses its content and becomes an empty array.
// The block is allocated even when nothing is added, since the caller gets a reference to it.
Array& Value::as_array() {
  if (!is_array()) {
    release();
    own(Kind::Array, nullptr);
  }
  if (!array()) own(Kind::Array, new Array());
  return *array();
}
const Object& Value::as_object() const { return is_object() && object() ? *object() : emptyObject(); }
// Converts like the mutable as_array(), so writing a member into a null value makes an object of
// it.
Object& Value::as_object() {
  if (!is_object()) {
    release();
    own(Kind::Object, nullptr);
  }
  if (!object()) own(Kind::Object, new Object());
  return *object();
}

// A linear search that returns the first match. A value that is not an object reads as the empty
// object and gives null. The pointer goes stale once the object gains a member, because the vector
// may move its entries.
const Value* Value::find(std::string_view key) const {
  for (const auto& m : as_object())
    if (m.first == key) return &m.second;
  return nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

// An exact match wins wherever it stands, and only without one does the first key equal but for
// case count. In {"ID":1,"id":2} the key "id" finds 2, although "ID" comes first.
const Value* Value::find_fold(std::string_view key) const {
  if (const Value* v = find(key)) return v;
  for (const auto& m : as_object())
    if (support::EqualFold(m.first, key)) return &m.second;
  return nullptr;
}

// An existing key keeps its position and only its value changes; a new one goes to the end. On a
// value that is not an object, find() gives null and as_object() then replaces the content with a
// new object.
void Value::set(std::string key, Value v) {
  if (Value* existing = find(key)) {
    *existing = std::move(v);
    return;
  }
  as_object().emplace_back(std::move(key), std::move(v));
}

void Value::push_back(Value v) { as_array().push_back(std::move(v)); }

// Counts elements or members only; a string gives 0 here, whatever its length.
size_t Value::size() const {
  if (kind() == Kind::Array) return as_array().size();
  if (kind() == Kind::Object) return as_object().size();
  return 0;
}

// The names Go prints for the types its decoder picks when the target is an empty interface, which
// is why each number is a float64.
const char* Value::go_type_name() const {
  switch (kind()) {
    case Kind::Null: return "<nil>";
    case Kind::Bool: return "bool";
    case Kind::Number: return "float64";
    case Kind::String: return "string";
    case Kind::Array: return "[]interface {}";
    case Kind::Object: return "map[string]interface {}";
  }
  return "<nil>";
}

const char* Value::go_decode_kind() const { return GoDecodeKind(kind()); }

const char* GoDecodeKind(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return "null";
}

// Numbers are equal only when their texts are, so 1 and 1.0 differ. Objects are compared as
// vectors, so the same members in another order are not equal.
bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.as_bool() == b.as_bool();
    case Kind::Number: return a.number_text() == b.number_text();
    case Kind::String: return a.as_string() == b.as_string();
    case Kind::Array: return a.as_array() == b.as_array();
    case Kind::Object: return a.as_object() == b.as_object();
  }
  return false;
}

// Reader -----------------------------------------------------------------------

namespace {

std::string describeChar(unsigned char c) {
  // Go quotes the offending byte as a rune literal: 'x', '\'', '\x01'.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  return support::QuoteRune(c);
}

// A stack of values in fixed chunks: growing never copies what it holds, and
// moving a finished range out frees each chunk as soon as it is emptied, so
// a huge array takes little more than its own final vector.
template <typename T>
class ChunkStack {
 public:
  size_t size() const { return size_; }
  T& operator[](size_t i) { return chunks_[i / kChunk][i % kChunk]; }

  // Since size_ grows by one at a time, `c` is at most one past the last chunk. A slot may also
  // exist with its chunk already freed by takeFrom(), hence the separate test before allocating.
  void push(T&& v) {
    size_t c = size_ / kChunk;
    if (c == chunks_.size()) chunks_.emplace_back();
    if (!chunks_[c]) chunks_[c] = std::make_unique<T[]>(kChunk);
    chunks_[c][size_ % kChunk] = std::move(v);
    ++size_;
  }

  // Moves [base, size) into `out` and drops them.
  void takeFrom(size_t base, std::vector<T>& out) {
    // The exact size is known here, so the target vector is allocated once, without spare
    // capacity.
    out.reserve(size_ - base);
    for (size_t i = base; i < size_; ++i) {
      out.push_back(std::move((*this)[i]));
      // A chunk is freed only when it lies wholly in the range taken, since its earlier slots may
      // belong to an outer container still being read. With base 1000 and size 3000, chunk 0 stays
      // (it holds slots 0 to 999 of others), chunk 1 goes after slot 2047, and chunk 2 stays
      // because its last slot is not reached.
      if ((i + 1) % kChunk == 0 && i + 1 - kChunk >= base) chunks_[i / kChunk].reset();
    }
    // The slots above base still hold moved-from values; a later push() assigns over them.
    size_ = base;
  }

 private:
  static constexpr size_t kChunk = 1024;
  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t size_ = 0;
};

// The bytes a run that a scan passes over stops at: a control byte, the
// quote or the backslash, and as asked bytes from 0x80 (not copied as they
// are) and HTML's < > &.
struct RunStops {
  bool high;
  bool html;
};

template <RunStops kStops>
constexpr auto kStopTable = [] {
  // Filled at compile time, one table for each set of stops. The index must be an unsigned char,
  // or bytes from 0x80 would index below the array.
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = c < 0x20 || c == '"' || c == '\\' || (kStops.high && c >= 0x80) ||
           (kStops.html && (c == '<' || c == '>' || c == '&'));
  }
  return t;
}();

// Masks of the bytes of p[0, 16) that a run stops at (bit i for byte i):
// the quote and the backslash, and the others.
struct StopMasks {
  unsigned quote_or_backslash;
  unsigned other;
};

template <RunStops kStops>
[[gnu::always_inline]] inline StopMasks stopMasks16(const char* p) {
#if defined(__SSE2__)
  // Loads sixteen bytes without any alignment, so the caller must know that p has sixteen readable
  // bytes.
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i q = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  // SSE2 compares bytes only as signed, where 0x80 and up would count as below 0x20. The unsigned
  // minimum avoids that: min(v, 0x1f) equals v exactly for bytes 0x00 to 0x1f.
  __m128i o = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v);  // below 0x20
  if constexpr (kStops.html) {
    o = _mm_or_si128(o, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
    o = _mm_or_si128(o, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')), _mm_cmpeq_epi8(v, _mm_set1_epi8('&'))));
  }
  // Here the signed comparison is what is wanted: the bytes below zero are just those from 0x80 to
  // 0xff.
  if constexpr (kStops.high) o = _mm_or_si128(o, _mm_cmplt_epi8(v, _mm_setzero_si128()));
  return {static_cast<unsigned>(_mm_movemask_epi8(q)), static_cast<unsigned>(_mm_movemask_epi8(o))};
#else
  const auto& stop = kStopTable<kStops>;
  StopMasks m{0, 0};
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    // The table marks the quote and the backslash too, so they are tested first to keep them out
    // of `other`, as the SSE2 branch does.
    if (c == '"' || c == '\\')
      m.quote_or_backslash |= 1u << i;
    else if (stop[c])
      m.other |= 1u << i;
  }
  return m;
#endif
}

// The length of the run at the start of [p, p+n).
template <RunStops kStops>
[[gnu::always_inline]] inline size_t plainRun(const char* p, size_t n) {
  // Goes by blocks of sixteen while a whole one is left, then byte by byte, so nothing past p+n is
  // read. The lowest set bit is the first stop: a mask of 101000 in binary means three plain
  // bytes. Without a stop the result is n.
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const StopMasks m = stopMasks16<kStops>(p + i);
    if (const unsigned any = m.quote_or_backslash | m.other) return i + static_cast<size_t>(__builtin_ctz(any));
  }
  const auto& stop = kStopTable<kStops>;
  for (; i < n; ++i)
    if (stop[static_cast<unsigned char>(p[i])]) break;
  return i;
}

// A recursive descent reader over a text it does not copy. Its state is the position and the first
// error. The parse methods build values, the check methods walk the same grammar without building,
// and the public stepping methods let TextSource drive it one value at a time. After an error the
// position and the two stacks are left as they were, so nothing more may be read; the stepping
// methods test failed() for that.
class Parser {
 public:
  Parser(std::string_view s, const ParseOptions& o) : s_(s), opts_(o) {}

  // Checks one value as run() reads it, building nothing.
  support::Error check(size_t* consumed) {
    skipWS();
    if (!checkValue(0)) return support::Error::New(err_);
    // The caller that asks for `consumed` owns what follows the value, so it is not looked at.
    // White space before the value counts and that after it does not: " 12 x" gives 3.
    if (consumed) {
      *consumed = pos_;
      return {};
    }
    skipWS();
    if (pos_ < s_.size()) {
      return support::Error::New("invalid character " + describeChar(s_[pos_]) + " after top-level value");
    }
    return {};
  }

  support::Expected<Value> run(size_t* consumed = nullptr) {
    skipWS();
    Value v;
    if (!parseValue(v, 0)) return support::Error::New(err_);
    if (consumed) {
      *consumed = pos_;
      return v;
    }
    skipWS();
    if (pos_ < s_.size()) {
      return support::Error::New("invalid character " + describeChar(s_[pos_]) +
                                 " after top-level value");
    }
    return v;
  }

 private:
  std::string_view s_;
  // Held by reference, so the options must outlive the parser.
  const ParseOptions& opts_;
  size_t pos_ = 0;
  std::string err_;
  // Elements and members of the containers being read, innermost last.
  ChunkStack<Value> elements_;
  ChunkStack<Member> members_;
  // take(): the memory the tree may take (0: any) and what it takes so far;
  // past the limit the rest of the value is only checked.
  size_t limit_ = 0;
  size_t used_ = 0;
  // With limit_ at 0 nothing is counted and this is never true.
  bool over() const { return limit_ && used_ > limit_; }
  void charge(size_t bytes) {
    if (limit_) used_ += bytes;
  }

  // Keeps the first error only, so a failure met while unwinding cannot replace the one that names
  // the real place. The constant false lets callers return the call itself.
  bool fail(std::string msg) {
    if (err_.empty()) err_ = std::move(msg);
    return false;
  }
  bool eof(const char*) { return fail("unexpected end of JSON input"); }
  // Reads the byte at pos_, so callers first make sure that the text has not ended and that pos_
  // stands on the offending byte.
  bool badChar(const char* context) {
    return fail("invalid character " + describeChar(s_[pos_]) + " " + context);
  }

  void skipWS() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        ++pos_;
      else
        break;
    }
  }

  // Compares letter by letter so that the error names the exact byte: "nuxl" gives invalid
  // character 'x' in literal null (expecting 'l'), while "nu" is an unexpected end. What follows
  // the word is left to the next read, which refuses the x of "truex".
  bool literal(const char* word) {
    size_t n = std::strlen(word);
    for (size_t i = 0; i < n; ++i) {
      if (pos_ >= s_.size()) return eof("");
      if (s_[pos_] != word[i]) {
        std::string context = std::string("in literal ") + word + " (expecting " +
                              support::QuoteRune(static_cast<unsigned char>(word[i])) + ")";
        return badChar(context.c_str());
      }
      ++pos_;
    }
    return true;
  }

  bool parseValue(Value& out, int depth) {
    // Once past the limit, values are only checked and `out` is left alone, yet the result is
    // still true: the text is well formed so far. takeWithin() sees over() and drops the tree.
    if (over()) return checkValue(depth);
    if (pos_ >= s_.size()) return eof("looking for beginning of value");
    char c = s_[pos_];
    switch (c) {
      // `depth` counts the containers around this value; the one being opened is one deeper.
      case '{': return parseObject(out, depth + 1);
      case '[': return parseArray(out, depth + 1);
      case '"': {
        std::string str;
        if (!parseString(str)) return false;
        out = Value(std::move(str));
        // Charged after the text is built, so a single string can carry the count past the limit
        // before over() stops further building.
        charge(TreeCost(out));
        return true;
      }
      case 't':
        if (!literal("true")) return false;
        out = Value(true);
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = Value(false);
        return true;
      case 'n':
        if (!literal("null")) return false;
        out = Value();
        return true;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parseNumber(out);
        return badChar("looking for beginning of value");
    }
  }

  // Keeps the digits as written, so 1.0 and 1e400 survive reading and writing unchanged.
  bool parseNumber(Value& out) {
    size_t start = pos_;
    if (!scanNumber()) return false;
    out = Value::NumberText(std::string(s_.substr(start, pos_ - start)));
    charge(TreeCost(out));
    return true;
  }

  // Expects a minus or a digit at pos_, which the callers have seen. It stops at the first byte
  // that cannot continue the number and leaves judging it to the next read.
  bool scanNumber() {
    auto digit = [&](size_t p) { return p < s_.size() && s_[p] >= '0' && s_[p] <= '9'; };
    if (s_[pos_] == '-') {
      ++pos_;
      if (pos_ >= s_.size()) return eof("");
      if (!digit(pos_)) return badChar("in numeric literal");
    }
    // A leading zero stands alone: in 012 the number ends after the 0, and the 1 is then reported
    // as an unexpected character by whatever reads on.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit(pos_)) ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (pos_ >= s_.size()) return eof("");
      if (!digit(pos_)) return badChar("after decimal point in numeric literal");
      while (digit(pos_)) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size()) return eof("");
      if (!digit(pos_)) return badChar("in exponent of numeric literal");
      while (digit(pos_)) ++pos_;
    }
    return true;
  }

  // Takes exactly four hexadecimal digits, so the result is at most 0xFFFF. On a bad digit pos_
  // still points at it for the message.
  bool read4(char32_t& r) {
    r = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size()) return eof("");
      int h = support::HexDigit(s_[pos_]);
      if (h < 0) return badChar("in \\u hexadecimal character escape");
      r = r * 16 + static_cast<char32_t>(h);
      ++pos_;
    }
    return true;
  }

  bool parseString(std::string& out) { return readString(&out); }
  bool scanString() { return readString(nullptr); }

  // A string literal, into `out` or (null) only checked.
  bool readString(std::string* out) {
    auto put = [&](char c) {
      if (out) *out += c;
    };
    auto rune = [&](char32_t r) {
      if (out) support::AppendRune(*out, r);
    };
    ++pos_;  // opening quote
    // The common case: no escapes, all plain; one copy.
    size_t end = pos_;
    // When the text up to the first stop is followed by the closing quote, it needs no decoding
    // and is assigned at once. Otherwise pos_ is still at the start, and the loop below appends
    // from there; `out` must therefore come in empty.
    end += plainRun<RunStops{true, false}>(s_.data() + end, s_.size() - end);
    if (end < s_.size() && s_[end] == '"') {
      if (out) out->assign(s_.data() + pos_, end - pos_);
      pos_ = end + 1;
      return true;
    }
    // The literal is at least as long as its text: one allocation for it.
    for (size_t from = end; out && from < s_.size();) {
      const void* q = std::memchr(s_.data() + from, '"', s_.size() - from);
      if (!q) break;
      // A quote is escaped when an odd number of backslashes stands before it. In a\"b" the first
      // quote has one and is passed over, and the second has none and ends the literal; in a\\"
      // two backslashes make one character and the quote closes.
      size_t at = static_cast<size_t>(static_cast<const char*>(q) - s_.data()), slashes = 0;
      while (at - slashes > pos_ && s_[at - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) {
        out->reserve(out->size() + (at - pos_));
        break;
      }
      from = at + 1;
    }
    while (true) {
      if (pos_ >= s_.size()) return eof("");
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      // JSON allows no raw control bytes in a string, so a line break must be written as \n.
      if (c < 0x20) return badChar("in string literal");
      if (c == '\\') {
        ++pos_;
        if (pos_ >= s_.size()) return eof("");
        char e = s_[pos_++];
        switch (e) {
          case '"': put('"'); break;
          case '\\': put('\\'); break;
          case '/': put('/'); break;
          case 'b': put('\b'); break;
          case 'f': put('\f'); break;
          case 'n': put('\n'); break;
          case 'r': put('\r'); break;
          case 't': put('\t'); break;
          case 'u': {
            char32_t r;
            if (!read4(r)) return false;
            // Characters beyond U+FFFF are written as two escapes, a high half and a low half,
            // which are joined here.
            if (r >= 0xD800 && r < 0xDC00) {
              // A high surrogate needs its low half; otherwise U+FFFD.
              if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
                size_t save = pos_;
                pos_ += 2;
                char32_t lo;
                if (!read4(lo)) return false;
                if (lo >= 0xDC00 && lo < 0xE000) {
                  rune(0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00));
                  break;
                }
                pos_ = save;
              }
              rune(0xFFFD);
            } else if (r >= 0xDC00 && r < 0xE000) {
              rune(0xFFFD);
            } else {
              rune(r);
            }
            break;
          }
          default:
            // pos_ has already moved past the letter; the error must name that letter.
            --pos_;
            return badChar("in string escape code");
        }
        continue;
      }
      if (!out) {  // checking: any bytes but those that end or escape the text
        // The byte at pos_ is none of the stops here, so each pass advances. Bytes from 0x80 need
        // no decoding, since invalid UTF-8 is replaced rather than refused when the string is
        // built.
        pos_ += plainRun<RunStops{false, false}>(s_.data() + pos_, s_.size() - pos_);
        continue;
      }
      // A run of bytes copied as they are: plain ASCII and valid UTF-8.
      size_t start = pos_;
      while (pos_ < s_.size()) {
        pos_ += plainRun<RunStops{true, false}>(s_.data() + pos_, s_.size() - pos_);
        if (pos_ >= s_.size()) break;
        unsigned char b = static_cast<unsigned char>(s_[pos_]);
        // A quote, backslash or control byte: the outer loop deals with it after the run is
        // appended.
        if (b < 0x80) break;
        size_t len = 0;
        char32_t r = support::DecodeRune(s_, pos_, &len);
        // A length of 1 marks a byte that is not valid UTF-8. U+FFFD itself, properly encoded in
        // the input, is three bytes long and is copied like any other character.
        if (r == 0xFFFD && len == 1) break;
        pos_ += len;
      }
      if (pos_ > start) {
        out->append(s_.data() + start, pos_ - start);
        continue;
      }
      // Invalid UTF-8: one byte becomes U+FFFD.
      rune(0xFFFD);
      ++pos_;
    }
  }

  // The checking twins of parseValue, parseArray and parseObject: the same
  // grammar, order of checks and errors.
  bool checkValue(int depth) {
    // Must stay in step with parseValue(): a read that passes its memory limit changes over to
    // this one midway, and TextSource::Finish() uses it to find the error a full read would have
    // met.
    if (pos_ >= s_.size()) return eof("looking for beginning of value");
    char c = s_[pos_];
    switch (c) {
      case '{': return checkObject(depth + 1);
      case '[': return checkArray(depth + 1);
      case '"': return scanString();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return scanNumber();
        return badChar("looking for beginning of value");
    }
  }

  bool checkArray(int depth) {
    if (!enter(depth)) return false;
    for (bool first = true; next(']', first, "after array element"); first = false)
      if (!checkValue(depth)) return false;
    // next() returns false both at the closing bracket and on an error; only the kept error tells
    // them apart.
    return !failed();
  }

  bool checkObject(int depth) {
    if (!enter(depth)) return false;
    for (bool first = true; next('}', first, "after object key:value pair"); first = false)
      if (!takeKey(nullptr) || !checkValue(depth)) return false;
    return !failed();
  }

  // Stepping through a value as it is read (TextSource), with the checks and
  // errors of parseValue, parseArray and parseObject in the same order.
 public:
  bool failed() const { return !err_.empty(); }
  const std::string& error() const { return err_; }
  size_t offset() const { return pos_; }

  // Decides by the first byte and consumes only white space, so a misspelt literal is noticed when
  // it is taken. Null is also the answer on an error, which callers tell apart with failed().
  Kind peek() {
    if (failed()) return Kind::Null;
    skipWS();
    if (pos_ >= s_.size()) {
      eof("");
      return Kind::Null;
    }
    char c = s_[pos_];
    switch (c) {
      case '{': return Kind::Object;
      case '[': return Kind::Array;
      case '"': return Kind::String;
      case 't':
      case 'f': return Kind::Bool;
      case 'n': return Kind::Null;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return Kind::Number;
        badChar("looking for beginning of value");
        return Kind::Null;
    }
  }
  // A value of another kind gives false and stays unread, without an error.
  bool takeBool() {
    if (peek() != Kind::Bool) return false;
    bool b = s_[pos_] == 't';
    literal(b ? "true" : "false");
    return b && !failed();
  }
  // Gives a string's decoded text or a number's digits as written. Other kinds give an empty text
  // and are not consumed.
  std::string takeText() {
    std::string out;
    Kind k = peek();
    if (k == Kind::String) {
      parseString(out);
    } else if (k == Kind::Number) {
      size_t start = pos_;
      if (scanNumber()) out.assign(s_.data() + start, pos_ - start);
    }
    return out;
  }
  // The value is still checked in full, so a syntax error inside a skipped part is not missed.
  void skip(int depth) {
    if (peek(), failed()) return;
    checkValue(depth);
  }
  Value take(int depth) {
    Value v;
    if (peek(), !failed()) parseValue(v, depth);
    return v;
  }
  Value takeWithin(int depth, size_t limit, size_t* cost) {
    // A limit of 0 means none, but charge() counts only when limit_ is set, so the largest size
    // stands in and the cost is still measured.
    limit_ = limit ? limit : SIZE_MAX;
    used_ = 0;
    Value v = take(depth);
    // The partly built tree is dropped, though the value has been read to its end. The cost then
    // exceeds the limit, which tells this null from a real one; it covers only what was counted
    // before building stopped.
    if (over()) v = Value();
    *cost = used_;
    // Later plain take() calls must not be counted or cut short.
    limit_ = 0;
    return v;
  }
  // At '[' or '{' (the caller has peeked); false when too deep.
  bool enter(int depth) {
    if (failed() || !checkDepth(depth)) return false;
    ++pos_;
    return true;
  }
  // Before an element or member: false at the container's end (consumed)
  // or on an error. `first` tells whether one came before.
  bool next(char close, bool first, const char* after) {
    if (failed()) return false;
    skipWS();
    if (pos_ >= s_.size()) return eof("");
    if (first) {
      if (s_[pos_] != close) return true;
      ++pos_;
      return false;
    }
    // After a comma another element must follow, and a closing bracket is not tested for. In [1,]
    // the value reader meets the ] and reports it as no beginning of a value.
    if (s_[pos_] == ',') {
      ++pos_;
      skipWS();
      return true;
    }
    if (s_[pos_] == close) {
      ++pos_;
      return false;
    }
    return badChar(after);
  }
  // A member's key and its colon (only checked when `key` is null).
  bool takeKey(std::string* key) {
    if (pos_ >= s_.size()) return eof("");
    if (s_[pos_] != '"') return badChar("looking for beginning of object key string");
    // readString() appends when the text has escapes, so what a reused key string held must go
    // first.
    if (key) key->clear();
    if (!(key ? parseString(*key) : scanString())) return false;
    skipWS();
    if (pos_ >= s_.size()) return eof("");
    if (s_[pos_] != ':') return badChar("after object key");
    ++pos_;
    // Leaves pos_ on the first byte of the value, which the value readers expect because they skip
    // no white space themselves.
    skipWS();
    return true;
  }
  // After the top value: only white space may follow.
  bool end() {
    skipWS();
    if (pos_ < s_.size()) return fail("invalid character " + describeChar(s_[pos_]) + " after top-level value");
    return true;
  }

 private:
  bool checkDepth(int depth) {
    // The outermost container has depth 1, so with a max_depth of 2 the text [[1]] is read and
    // [[[1]]] is refused.
    if (depth > opts_.max_depth) return fail("exceeded max depth");
    return true;
  }

  bool parseArray(Value& out, int depth) {
    if (!enter(depth)) return false;
    // All open arrays share one stack. This array owns the part from `base` up; an inner array
    // takes its own part off before it returns, so elements of different arrays never mix.
    const size_t base = elements_.size();
    for (bool first = true; next(']', first, "after array element"); first = false) {
      Value elem;
      if (!parseValue(elem, depth)) return false;
      // Past the limit nothing more is stored, but the loop goes on to check the syntax up to the
      // closing bracket.
      if (over()) continue;
      // Counted while the array is still open, so that a long one is stopped before its end. The
      // closing step swaps these bytes for the final block, and the sum for the array then equals
      // its TreeCost().
      charge(sizeof(Value));
      elements_.push(std::move(elem));
    }
    if (failed()) return false;
    if (over()) {  // what was built is dropped
      Array dropped;
      elements_.takeFrom(base, dropped);
      return true;
    }
    // The elements move from the parser's stack into the array, whose pages
    // fill as the stack's are let go: counted once.
    if (const size_t n = elements_.size() - base)
      charge(HeapBlock(sizeof(Array)) + HeapBlock(n * sizeof(Value)) - n * sizeof(Value));
    Array arr;
    elements_.takeFrom(base, arr);
    out = Value(std::move(arr));
    return true;
  }

  bool parseObject(Value& out, int depth) {
    if (!enter(depth)) return false;
    const size_t base = members_.size();
    // Positions by key once the object is too large for a linear search.
    constexpr size_t kIndexFrom = 16;
    // An entry's node and its share of the buckets.
    constexpr size_t kIndexEntry = 64;
    support::TextViewMap<size_t> index;
    for (bool first = true; next('}', first, "after object key:value pair"); first = false) {
      std::string key;
      if (!takeKey(&key)) return false;
      Value v;
      if (!parseValue(v, depth)) return false;
      if (over()) continue;
      // A repeated key keeps its first position and takes the later value.
      size_t count = members_.size() - base;
      // Looked up only after the value is read: by then any inner object has taken its members off
      // the stack, and the part from `base` up is this object's alone.
      size_t at = SIZE_MAX;
      if (count < kIndexFrom) {
        for (size_t i = base; i < members_.size(); ++i) {
          if (members_[i].first == key) {
            at = i;
            break;
          }
        }
      } else {
        // Built once, when the seventeenth member arrives and sixteen are stored; later members
        // are added as they are pushed. The positions count from the bottom of the shared stack,
        // not from `base`, and stay valid because members are not moved while the object is open.
        if (index.empty()) {
          for (size_t i = base; i < members_.size(); ++i) index.emplace(members_[i].first, i);
          charge(count * kIndexEntry);
        }
        auto it = index.find(key);
        if (it != index.end()) at = it->second;
      }
      if (at != SIZE_MAX) {
        // Must come before the assignment, which destroys the old value and with it the means to
        // know its cost. The new value was charged when it was parsed.
        if (limit_) used_ -= TreeCost(members_[at].second);  // the value replaced goes
        members_[at].second = std::move(v);
      } else {
        charge(sizeof(Member) + TextBlock(key.size()));
        members_.push(Member(std::move(key), std::move(v)));
        if (!index.empty()) {
          // Uses the key stored on the stack, since the local one was moved from just above.
          index.emplace(members_[members_.size() - 1].first, members_.size() - 1);
          charge(kIndexEntry);
        }
      }
    }
    if (failed()) return false;
    if (over()) {
      Object dropped;
      members_.takeFrom(base, dropped);
      return true;
    }
    if (const size_t n = members_.size() - base)
      charge(HeapBlock(sizeof(Object)) + HeapBlock(n * sizeof(Member)) - n * sizeof(Member));
    Object obj;
    members_.takeFrom(base, obj);
    out = Value(std::move(obj));
    return true;
  }
};

}  // namespace

std::string MemoryLimitError::Text() const {
  return "reading it would take more than " + std::to_string(limit_) + " bytes of memory";
}

support::Error TooLarge(std::string_view what, size_t size, const support::Error& err) {
  // Only the memory limit is worded as a size problem; any other error passes through unchanged.
  if (!err.As<MemoryLimitError>()) return err;
  return support::Error::Wrap(std::string(what) + " of " + std::to_string(size) + " bytes is too large", err);
}

namespace {
// How much a share reserves ahead, 16 KiB, so that most small takes are settled within the share
// and do not touch the counter shared by all.
constexpr size_t kSharePiece = size_t{16} << 10;
}  // namespace

// Keeps taken_ at or below reserved_, where reserved_ is this share's part of the budget's used_.
// On false nothing has changed.
bool MemoryBudget::Share::Take(size_t bytes) {
  if (bytes <= reserved_ - taken_) {
    taken_ += bytes;
    return true;
  }
  // Only the shortfall is needed: with 100 reserved, 10 taken and 120 asked for, that is 30. The
  // loop tries 30 + 16384 first and plain 30 when the budget is nearly full.
  const size_t need = taken_ + bytes - reserved_;
  // A piece more than needed when there is room for it, else just the need.
  for (size_t want : {need + kSharePiece, need}) {
    size_t used = budget_.used_.load();
    while (used + want <= budget_.limit_.load()) {
      // When another share changed the counter meanwhile, the exchange fails and loads the new
      // count into `used`, and the loop tests the limit again before retrying. The limit therefore
      // holds without a lock.
      if (budget_.used_.compare_exchange_weak(used, used + want)) {
        reserved_ += want;
        taken_ += bytes;
        return true;
      }
    }
  }
  return false;
}

void MemoryBudget::Share::Give(size_t bytes) {
  // Giving back more than was taken stops at zero instead of wrapping round.
  taken_ -= std::min(bytes, taken_);
  // Returns bytes only when more than two pieces lie idle, and keeps one, so that takes and gives
  // around a boundary do not hit the shared counter each time. With 100000 reserved and 50000
  // taken, 33616 go back and 16384 stay idle.
  if (reserved_ - taken_ > 2 * kSharePiece) {
    const size_t back = reserved_ - taken_ - kSharePiece;
    reserved_ -= back;
    budget_.used_ -= back;
  }
}

// The heap bytes below a value, without the Value itself, which its container counts. It must
// agree with what the parser charges, because parseObject() subtracts this amount when a repeated
// key replaces a value.
size_t TreeCost(const Value& value) {
  switch (value.kind()) {
    case Kind::Number:
    case Kind::String: {
      const std::string& text = value.is_string() ? value.as_string() : value.number_text();
      if (text.empty()) return 0;
      return HeapBlock(sizeof(std::string)) + TextBlock(text.size());
    }
    case Kind::Array: {
      const Array& a = value.as_array();
      if (a.empty()) return 0;
      size_t cost = HeapBlock(sizeof(Array)) + HeapBlock(a.size() * sizeof(Value));
      for (const auto& e : a) cost += TreeCost(e);
      return cost;
    }
    case Kind::Object: {
      const Object& o = value.as_object();
      if (o.empty()) return 0;
      size_t cost = HeapBlock(sizeof(Object)) + HeapBlock(o.size() * sizeof(Member));
      for (const auto& [k, v] : o) cost += TextBlock(k.size()) + TreeCost(v);
      return cost;
    }
    default: return 0;
  }
}

// The general form builds the whole value and measures it afterwards. TextSource overrides it to
// stop building as soon as the limit is passed.
Value Source::TakeWithin(size_t limit, size_t* cost) {
  Value v = Take();
  *cost = TreeCost(v);
  if (limit && *cost > limit) v = Value();
  return v;
}

support::Expected<Value> Parse(std::string_view text, const ParseOptions& options) {
  Parser p(text, options);
  return p.run();
}

support::Expected<Value> ParseFirst(std::string_view text, size_t* consumed, const ParseOptions& options) {
  Parser p(text, options);
  size_t used = 0;
  // Passing a pointer makes run() accept text after the value, even when the caller does not ask
  // how much was consumed.
  auto v = p.run(&used);
  if (consumed) *consumed = v.ok() ? used : 0;
  return v;
}

// Sources ----------------------------------------------------------------------

namespace {

// Reads a text step by step through a Parser. The size of open_ is the current depth, which the
// parser needs for its limit. The text is only viewed, so it must outlive the source. After a
// syntax error the calls yield null, empty or false, and Finish() reports it, so a reader need not
// test after each step.
class TextSource : public Source {
 public:
  TextSource(std::string_view text, const ParseOptions& options, bool first_only)
      : text_(text), options_(options), first_only_(first_only), p_(text, options_) {}
  Kind Peek() override { return p_.peek(); }
  bool Bool() override { return p_.takeBool(); }
  std::string Text() override { return p_.takeText(); }
  void Skip() override { p_.skip(static_cast<int>(open_.size())); }
  Value Take() override { return p_.take(static_cast<int>(open_.size())); }
  Value TakeWithin(size_t limit, size_t* cost) override {
    return p_.takeWithin(static_cast<int>(open_.size()), limit, cost);
  }
  void Enter() override {
    // Entered even when too deep: the error is kept and nothing more is read.
    p_.enter(static_cast<int>(open_.size()) + 1);
    open_.push_back(true);
  }
  bool NextElement() override { return next(']', "after array element"); }
  bool NextMember(std::string& key) override {
    // At the end of the object the key is left untouched.
    return next('}', "after object key:value pair") && p_.takeKey(&key);
  }
  size_t Offset() override { return p_.offset(); }
  // `from` is an earlier Offset(); the view covers the bytes read since then and points into the
  // source text.
  std::string_view Span(size_t from) override { return text_.substr(from, p_.offset() - from); }
  support::Error Finish(support::Error err) override {
    // Only a reader that got through without an error has consumed the whole value, so only then
    // does what follows it mean anything.
    if (!p_.failed() && !err && !first_only_) p_.end();
    if (p_.failed()) return support::Error::New(p_.error());
    if (!err) return {};
    // The reader gave up early: a syntax error further on comes first.
    Parser whole(text_, options_);
    // `used` is not read: passing it only tells check() to accept text after the first value.
    size_t used = 0;
    if (auto syntax = whole.check(first_only_ ? &used : nullptr)) return syntax;
    return err;
  }

 private:
  std::string_view text_;
  // The source's own copy, since the parser keeps a reference to it.
  ParseOptions options_;
  bool first_only_;
  Parser p_;
  std::vector<char> open_;  // per open container: nothing read from it yet

  bool next(char close, const char* after) {
    if (open_.empty()) return false;
    bool first = open_.back();
    open_.back() = false;
    if (p_.next(close, first, after)) return true;
    // The container is done at its closing bracket and equally on an error, so loops over nested
    // containers all end after a failure.
    open_.pop_back();
    return false;
  }
};

// Steps through a finished tree with the same calls as TextSource. cur_ is the value last stepped
// to and each frame remembers a container and the next index. Both point into the tree, which must
// outlive the source and stay unchanged.
class ValueSource : public Source {
 public:
  explicit ValueSource(const Value& v) : cur_(&v) {}
  Kind Peek() override { return cur_->kind(); }
  bool Bool() override { return cur_->as_bool(); }
  std::string Text() override { return cur_->is_string() ? cur_->as_string() : cur_->number_text(); }
  // Nothing to pass over: the next step takes its position from the frame, not from cur_.
  void Skip() override {}
  Value Take() override { return *cur_; }
  void Enter() override { open_.push_back({cur_, 0}); }
  support::Error Finish(support::Error err) override { return err; }
  bool NextElement() override {
    // Enter() must have come before. A container of another kind reads as empty and closes at
    // once.
    Frame& f = open_.back();
    const Array& a = f.container->as_array();
    if (f.next == a.size()) return close();
    cur_ = &a[f.next++];
    return true;
  }
  bool NextMember(std::string& key) override {
    Frame& f = open_.back();
    const Object& o = f.container->as_object();
    if (f.next == o.size()) return close();
    key = o[f.next].first;
    cur_ = &o[f.next++].second;
    return true;
  }

 private:
  struct Frame {
    const Value* container;
    size_t next;
  };
  const Value* cur_;
  std::vector<Frame> open_;
  bool close() {
    open_.pop_back();
    return false;
  }
};

}  // namespace

std::unique_ptr<Source> SourceOfText(std::string_view text, const ParseOptions& options, bool first_only) {
  return std::make_unique<TextSource>(text, options, first_only);
}

support::Error Check(std::string_view text, const ParseOptions& options) {
  Parser p(text, options);
  return p.check(nullptr);
}

std::unique_ptr<Source> SourceOfValue(const Value& value) { return std::make_unique<ValueSource>(value); }

// Writer -----------------------------------------------------------------------

namespace {

const char kHex[] = "0123456789abcdef";
// The two-character escapes, by the byte they stand for (0: \u00XX).
constexpr auto kShortEscape = [] {
  std::array<char, 128> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['\b'] = 'b';
  t['\f'] = 'f';
  return t;
}();

// Appends `s` quoted. Blocks of sixteen bytes are copied ahead of the scan
// and the output only advances past their plain bytes, so a run costs no
// call; texts written are dense with stops (JSON in a string). The string
// grows in steps with room for the rest of the input and an eighth more, so
// little is touched beyond what is written.
template <bool kHtml>
void writeString(std::string& out, std::string_view s) {
  constexpr RunStops kStops{true, kHtml};
  // A block written with a backslash before each byte, and one copied ahead.
  constexpr size_t kSlack = 64;
  const char* p = s.data();
  const char* const e = p + s.size();
  const size_t at = out.size();
  // Makes room first and writes through raw pointers; the surplus is cut off at the end. `s` must
  // not point into `out`, since a resize may move the buffer.
  out.resize(at + s.size() + 2 + kSlack);
  char* w = out.data() + at;
  char* end = out.data() + out.size();
  *w++ = '"';
  while (true) {
    if (static_cast<size_t>(end - w) < kSlack) {
      // The position is saved as an offset because the resize may move the buffer, which leaves
      // both `w` and `end` stale.
      const size_t done = static_cast<size_t>(w - out.data()), left = static_cast<size_t>(e - p);
      out.resize(done + left + left / 8 + 2 + 4 * kSlack);
      w = out.data() + done;
      end = out.data() + out.size();
    }
    // One pass writes at most 47 bytes from `w`, less than kSlack: sixteen quotes advance it by 31
    // before the last copy of sixteen.
    if (e - p >= 16) {
      const StopMasks m = stopMasks16<kStops>(p);
      if (!m.other) {
        // Plain but for quotes and backslashes: each gets a backslash before
        // it. The block is copied in pieces of sixteen from a padded copy.
        char block[32];
        std::memcpy(block, p, 16);
        // A copy may start at byte 15 of the block and reads sixteen from there, so the padding
        // keeps it inside the array.
        std::memset(block + 16, 0, 16);
        unsigned from = 0;
        for (unsigned q = m.quote_or_backslash; q; q &= q - 1) {
          const unsigned k = static_cast<unsigned>(__builtin_ctz(q));
          // Copies past the quote and then steps back to it. For ab"c, k is 2: w advances by 2,
          // the backslash overwrites the quote, and the next copy starts again at the quote,
          // giving ab\"c.
          std::memcpy(w, block + from, 16);
          w += k - from;
          *w++ = '\\';
          from = k;
        }
        std::memcpy(w, block + from, 16);
        w += 16 - from;
        p += 16;
        continue;
      }
      std::memcpy(w, p, 16);
      // `other` is not zero here, so there is a lowest bit to find. All sixteen bytes were copied
      // but only the k plain ones count; the escape overwrites the rest.
      const size_t k = static_cast<size_t>(__builtin_ctz(m.quote_or_backslash | m.other));
      p += k;
      w += k;
    } else {
      // The last bytes: the room left holds them all.
      const auto& stop = kStopTable<kStops>;
      while (p < e && !stop[static_cast<unsigned char>(*p)]) *w++ = *p++;
      // The only way out of the loop, and at once for an empty input, which gives just the two
      // quotes.
      if (p == e) break;
    }
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      w[0] = '\\';
      if (const char second = kShortEscape[c]) {
        w[1] = second;
        w += 2;
      } else {
        std::memcpy(w + 1, "u00", 3);
        w[4] = kHex[c >> 4];
        w[5] = kHex[c & 0xF];
        w += 6;
      }
      ++p;
      continue;
    }
    size_t len = 0;
    const char32_t r = support::DecodeRune(std::string_view(p, static_cast<size_t>(e - p)), 0, &len);
    if (r == 0xFFFD && len == 1) {
      // An invalid byte is written as an escape and one byte is consumed; a U+FFFD that was
      // properly encoded goes to the last branch and is copied.
      std::memcpy(w, "\\ufffd", 6);
      w += 6;
    } else if (r == 0x2028 || r == 0x2029) {
      // Both are valid in JSON but end a line in older JavaScript, and Go's encoder escapes them
      // whether or not HTML is escaped.
      std::memcpy(w, r == 0x2028 ? "\\u2028" : "\\u2029", 6);
      w += 6;
    } else {
      std::memcpy(w, p, len);
      w += len;
    }
    p += len;
  }
  *w++ = '"';
  // Drops the slack, including bytes copied ahead of the scan.
  out.resize(static_cast<size_t>(w - out.data()));
}

}  // namespace

void WriteString(std::string& out, std::string_view s, bool escape_html) {
  escape_html ? writeString<true>(out, s) : writeString<false>(out, s);
}

namespace {

// Lets objects already in order be written without building a list of pointers.
bool sortedByKey(const Object& obj) {
  return std::is_sorted(obj.begin(), obj.end(), [](const Member& a, const Member& b) { return a.first < b.first; });
}

void writeValue(std::string& out, const Value& v, const WriteOptions& o) {
  switch (v.kind()) {
    case Kind::Null: out.append("null", 4); return;
    case Kind::Bool: v.as_bool() ? out.append("true", 4) : out.append("false", 5); return;
    case Kind::Number: out.append(v.number_text()); return;
    case Kind::String: WriteString(out, v.as_string(), o.escape_html); return;
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        writeValue(out, e, o);
      }
      out.push_back(']');
      return;
    }
    case Kind::Object: {
      out.push_back('{');
      const Object& obj = v.as_object();
      auto writeMember = [&](const Member& m, bool first) {
        if (!first) out.push_back(',');
        WriteString(out, m.first, o.escape_html);
        out.push_back(':');
        writeValue(out, m.second, o);
      };
      if (o.sort_keys && !sortedByKey(obj)) {
        // Sorts pointers, so the members are neither copied nor reordered in the value itself. The
        // stable sort keeps members with equal keys in their original order.
        std::vector<const Member*> order;
        order.reserve(obj.size());
        for (const auto& m : obj) order.push_back(&m);
        std::stable_sort(order.begin(), order.end(),
                         [](const Member* a, const Member* b) { return a->first < b->first; });
        for (size_t i = 0; i < order.size(); ++i) writeMember(*order[i], i == 0);
      } else {
        for (size_t i = 0; i < obj.size(); ++i) writeMember(obj[i], i == 0);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::string QuoteString(std::string_view s, bool escape_html) {
  std::string out;
  WriteString(out, s, escape_html);
  return out;
}

namespace {

// A length at least as long as most written texts: strings with a quarter
// more for escapes. Counting without looking at the bytes costs little.
size_t roomFor(const Value& v) {
  // Only an estimate: if it falls short, the string grows while it is written. A text of 40 bytes
  // counts 52, its quotes included; an element adds 1 for its comma, a member 4 for two quotes,
  // colon and comma.
  switch (v.kind()) {
    case Kind::Null:
    case Kind::Bool: return 5;
    case Kind::Number: return v.number_text().size();
    case Kind::String: return v.as_string().size() / 4 * 5 + 2;
    case Kind::Array: {
      size_t n = 2;
      for (const auto& e : v.as_array()) n += roomFor(e) + 1;
      return n;
    }
    case Kind::Object: {
      size_t n = 2;
      for (const auto& m : v.as_object()) n += m.first.size() / 4 * 5 + 4 + roomFor(m.second);
      return n;
    }
  }
  return 0;
}

}  // namespace

// One buffer with room for the whole text: growing by doubling would copy
// a large one several times. Room never written to costs no memory.
void WriteTo(std::string& out, const Value& v, const WriteOptions& options, size_t spare) {
  // `spare` is room for what the caller means to append after the value.
  out.reserve(out.size() + roomFor(v) + spare);
  writeValue(out, v, options);
}

std::string Write(const Value& v, const WriteOptions& options, size_t spare) {
  std::string out;
  WriteTo(out, v, options, spare);
  return out;
}

support::Expected<std::string> FormatFloat(double v, int bits) {
  if (bits == 32) v = support::ToFloat32(v);
  if (std::isnan(v) || std::isinf(v)) {
    return support::Error::New("json: unsupported value: " + support::FormatFloatG(v, bits));
  }
  // encoding/json: shortest digits; 'f' form inside [1e-6, 1e21), else 'e'
  // with a two-digit exponent cleaned of its leading zero ("1e-07" -> "1e-7").
  double a = std::fabs(v);
  bool useExp = false;
  // Zero is below 1e-6 but is written plainly, as 0 or -0.
  if (a != 0) {
    if (bits == 64) {
      useExp = a < 1e-6 || a >= 1e21;
    } else {
      // The bounds are compared as floats too, so that a float32 next to 1e-6 or 1e21 falls on the
      // side its own precision gives.
      float f = static_cast<float>(a);
      useExp = f < 1e-6f || f >= 1e21f;
    }
  }
  // The shortest round-trip digits, always taken from the scientific form:
  // to_chars' fixed form of a large value prints its exact binary expansion
  // (1.2345678901234567e19 as ...567168) where Go pads the shortest digits
  // with zeros (...567000).
  char buf[64];
  std::to_chars_result res =
      bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific)
                 : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, res.ptr);
  if (useExp) {
    // to_chars gives "1e-07"; Go gives "1e-07" from strconv and json trims it to "1e-7".
    size_t e = s.find('e');
    // Only a negative exponent can have the leading zero, since positive ones start at 21 here.
    // The length of 4 picks out forms such as e-07 and leaves e-10 and e-100 alone, the former by
    // its digit.
    if (e != std::string::npos && s.size() - e == 4 && s[e + 1] == '-' && s[e + 2] == '0') {
      s.erase(e + 2, 1);
    }
    return s;
  }
  // Plain decimal form of sign, digits and exponent.
  bool neg = s[0] == '-';
  size_t e = s.find('e');
  std::string digits;
  for (size_t i = neg ? 1 : 0; i < e; ++i)
    if (s[i] != '.') digits += s[i];
  // Scientific form has one digit before the point, so the exponent plus one is the point's place
  // in `digits`. 1234.5 comes as 1.2345e+03: digits 12345, point 4.
  int point = std::atoi(s.c_str() + e + 1) + 1;  // digits before the decimal point
  std::string out = neg ? "-" : "";
  if (point <= 0) {
    // 0.00012 comes as 1.2e-04: digits 12, point -3, so three zeros go between the point and the
    // digits.
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    // 100 comes as 1e+02: digit 1, point 3, so two zeros are added and no decimal point.
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, point) + "." + digits.substr(point);
  }
  return out;
}

// The grammar of Parser::scanNumber(), but the whole text must match. An empty text, 01, 1. and +1
// are refused, while -0 and 1e5 pass.
bool IsNumberText(std::string_view text) {
  size_t i = 0, n = text.size();
  auto digit = [&](size_t p) { return p < n && text[p] >= '0' && text[p] <= '9'; };
  if (i < n && text[i] == '-') ++i;
  if (!digit(i)) return false;
  if (text[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < n && text[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == n;
}

// Words the error as Go's encoding/json does. Without a field it reads "json: cannot unmarshal
// string into Go value of type int"; with one, "into Go struct field T.a of type int".
support::Error UnmarshalTypeError(std::string_view value, std::string_view go_type, std::string_view field) {
  std::string text = "json: cannot unmarshal ";
  text += value;
  if (field.empty()) {
    text += " into Go value of type ";
  } else {
    text += " into Go struct field ";
    text += field;
    text += " of type ";
  }
  text += go_type;
  return support::Error::New(std::move(text));
}

}  // namespace json
