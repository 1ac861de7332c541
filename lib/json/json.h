// The one JSON value type, reader and writer of the program. Numbers keep
// their text, objects keep member order, output follows Go's encoding/json.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/support/error.h"

namespace json {

class Value;
using Array = std::vector<Value>;
// Members in order. Reading keeps the first position of a key and the later
// value when a key repeats.
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

class Value {
 public:
  Value() = default;  // null
  Value(std::nullptr_t) {}  // NOLINT
  Value(bool b) : bits_(static_cast<uintptr_t>(Kind::Bool) | (b ? kTrue : 0)) {}  // NOLINT
  Value(int v);  // NOLINT
  Value(int64_t v);  // NOLINT
  Value(uint64_t v);  // NOLINT
  Value(double v);  // NOLINT; written in Go's float64 form
  Value(const char* s) : Value(std::string(s)) {}  // NOLINT
  Value(std::string s);  // NOLINT
  Value(std::string_view s) : Value(std::string(s)) {}  // NOLINT
  Value(Array a);  // NOLINT
  Value(Object o);  // NOLINT
  Value(std::initializer_list<Member> members) : Value(Object(members)) {}

  // A number whose text is kept as given (must be valid JSON number text).
  static Value NumberText(std::string text);
  // A float32 written in its shortest 32-bit form.
  static Value Float32(float v);
  static Value EmptyObject() { return Value(Object{}); }
  static Value EmptyArray() { return Value(Array{}); }

  Kind kind() const { return static_cast<Kind>(bits_ & kKindBits); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const { return is_bool() && (bits_ & kTrue) != 0; }
  // The number's text as read or formatted.
  const std::string& number_text() const;
  // The number as a double (strtod of the text; out of range gives +-inf).
  double as_double() const;
  const std::string& as_string() const;
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // Member lookup on objects (nullptr when absent or not an object).
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Exact match first, otherwise the first member whose key equals `key`
  // without regard to Unicode case (Go's struct-field matching).
  const Value* find_fold(std::string_view key) const;
  // Replaces the member's value or appends a new member.
  void set(std::string key, Value v);
  // Appends to an array (turns null into an array first).
  void push_back(Value v);
  size_t size() const;

  // Go's Kind name for %T of an interface{} holding this value.
  const char* go_type_name() const;
  // The name Go's decoder gives this JSON value in a type error ("json:
  // cannot unmarshal number into ..."): "null", "bool", "number", "string",
  // "array", "object".
  const char* go_decode_kind() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  // One word: the kind in the low three bits and the pointer the value
  // owns alone (heap blocks are at least 8-aligned), or for a boolean its
  // value. Empty texts and empty containers allocate nothing (null pointer).
  static constexpr uintptr_t kKindBits = 7;
  static constexpr uintptr_t kTrue = 8;
  uintptr_t bits_ = 0;  // null
  void* pointer() const { return kind() >= Kind::Number ? reinterpret_cast<void*>(bits_ & ~kKindBits) : nullptr; }
  std::string* text() const { return static_cast<std::string*>(pointer()); }
  Array* array() const { return static_cast<Array*>(pointer()); }
  Object* object() const { return static_cast<Object*>(pointer()); }
  void own(Kind kind, void* p) { bits_ = reinterpret_cast<uintptr_t>(p) | static_cast<uintptr_t>(kind); }
  void release() noexcept;

 public:
  Value(const Value& other);
  Value& operator=(const Value& other);
  Value(Value&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
  Value& operator=(Value&& other) noexcept {
    // Taken first: `other` may be part of this value.
    uintptr_t taken = other.bits_;
    other.bits_ = 0;
    release();
    bits_ = taken;
    return *this;
  }
  ~Value() { release(); }
};

// Value::go_decode_kind of a kind.
const char* GoDecodeKind(Kind kind);

// Reader ---------------------------------------------------------------------

struct ParseOptions {
  // Deepest nesting of arrays and objects accepted; deeper input is refused
  // with an error instead of exhausting the stack. 5000 levels stay well
  // inside a worker thread's stack even in unoptimised builds, also when
  // the value is later copied, written or destroyed recursively.
  int max_depth = 5000;
};

// Parses one JSON text (surrounding white space allowed). Invalid UTF-8 in
// strings is replaced by U+FFFD. Errors read like Go's encoding/json:
// "unexpected end of JSON input", "invalid character 'x' looking for
// beginning of value", "exceeded max depth".
support::Expected<Value> Parse(std::string_view text, const ParseOptions& options = {});
// Parses the first JSON value of `text` (leading white space allowed) and
// leaves what follows it unread, as a stream decoder reading one value does;
// `consumed` gets the bytes used. White space alone is the end-of-input error.
support::Expected<Value> ParseFirst(std::string_view text, size_t* consumed,
                                    const ParseOptions& options = {});

// A JSON value read a step at a time, so that a large reply can be read into
// typed records without first building a tree of it.
//
// A text source checks the text as it goes. Once it meets a syntax error
// it reads as nothing (null, no elements) and Finish reports the error. A
// reader that stops with an error of its own hands that to Finish too,
// which reports instead the first syntax error of the whole text if there is
// one: the errors read as Parse and then a read of its tree give them.
class Source {
 public:
  virtual ~Source() = default;
  // The kind of the value at the cursor.
  virtual Kind Peek() = 0;
  // Scalars at the cursor, consumed: a boolean, a string's text or a
  // number's digits; Skip consumes any value.
  virtual bool Bool() = 0;
  virtual std::string Text() = 0;
  virtual void Skip() = 0;
  // The whole value at the cursor as a tree.
  virtual Value Take() = 0;
  // The same, if building the tree takes at most `limit` bytes of memory
  // (0: any); `*cost` gets what it takes: TreeCost, and for a text source
  // what its parser holds on the way as well (an object's index of keys).
  // Past the limit the value is consumed all the same, null is returned and
  // `*cost` is more than `limit`: a text source stops building the tree
  // there.
  virtual Value TakeWithin(size_t limit, size_t* cost);
  // Containers: Enter at an array or object, then Next before each element
  // (for objects it reads the member's key) until it returns false.
  virtual void Enter() = 0;
  virtual bool NextElement() = 0;
  virtual bool NextMember(std::string& key) = 0;
  // The error to report once reading has ended with `err`.
  virtual support::Error Finish(support::Error err) = 0;
  // Where the cursor is in the text (after Peek, where the value at the
  // cursor begins), and the text from such a place to the cursor; a source
  // without text gives npos and nothing.
  virtual size_t Offset() { return std::string_view::npos; }
  virtual std::string_view Span(size_t) { return {}; }
};

// What is read would take more memory than the reading may.
class MemoryLimitError : public support::ErrorNode {
 public:
  explicit MemoryLimitError(size_t limit) : limit_(limit) {}
  size_t limit() const { return limit_; }
  std::string Text() const override;

 private:
  size_t limit_;
};

// A reading's error as its caller tells it: past a memory limit, with what
// was read and its size ("response body of 9 bytes is too large: ..."); any
// other error as it stands.
support::Error TooLarge(std::string_view what, size_t size, const support::Error& err);

// Memory that readings running at once share, such as the YAML texts of one
// tool call: each reading takes what it holds from one limit through a
// Share, which gives it all back when it ends.
class MemoryBudget {
 public:
  explicit MemoryBudget(size_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Raises the limit: a text's allowance as it joins.
  void Raise(size_t bytes) { limit_ += bytes; }
  size_t limit() const { return limit_; }
  // What the shares hold now, their spare reserve included.
  size_t used() const { return used_; }

  class Share {
   public:
    explicit Share(MemoryBudget& budget) : budget_(budget) {}
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { budget_.used_ -= reserved_; }
    // Takes `bytes` more; false, taking nothing, when the budget cannot
    // spare them.
    bool Take(size_t bytes);
    void Give(size_t bytes);
    size_t taken() const { return taken_; }
    MemoryBudget& budget() const { return budget_; }

   private:
    MemoryBudget& budget_;
    size_t taken_ = 0;
    // Taken from the budget a piece at a time, so that readings side by
    // side seldom meet on its counter.
    size_t reserved_ = 0;
  };

 private:
  std::atomic<size_t> limit_;
  std::atomic<size_t> used_{0};
};

// The memory a tree holds apart from its root's word, as the allocator
// hands it out (each block with its overhead).
size_t TreeCost(const Value& value);
// The memory that a heap block of `n` bytes takes: from 128 KiB on, the
// allocator maps whole pages for it.
constexpr size_t HeapBlock(size_t n) {
  const size_t block = n + 8 < 32 ? 32 : (n + 8 + 15) / 16 * 16;
  return block < (size_t{128} << 10) ? block : (block + 8 + 4095) / 4096 * 4096;
}
// The heap block of a std::string of `n` bytes: none while it fits in the
// string itself.
constexpr size_t TextBlock(size_t n) { return n > 15 ? HeapBlock(n + 1) : 0; }

// A source over JSON text: one value and nothing after it but white space,
// or with `first_only` the first value of the text (as ParseFirst).
std::unique_ptr<Source> SourceOfText(std::string_view text, const ParseOptions& options = {},
                                     bool first_only = false);
// A parsed value read step by step (it must outlive the source).
std::unique_ptr<Source> SourceOfValue(const Value& value);

// Parse's error for `text`, without building anything.
support::Error Check(std::string_view text, const ParseOptions& options = {});

// Writer ---------------------------------------------------------------------

struct WriteOptions {
  // Escape <, > and & as \u003c, \u003e, \u0026 (tool results); request
  // bodies turn this off.
  bool escape_html = true;
  // Sort object members by key in byte order (Go maps); records keep order.
  bool sort_keys = false;
};

// Compact JSON text, no final line end. The buffer is reserved for the
// whole text, with room for `spare` more bytes (a caller's envelope or line
// end).
std::string Write(const Value& v, const WriteOptions& options = {}, size_t spare = 0);
void WriteTo(std::string& out, const Value& v, const WriteOptions& options = {}, size_t spare = 0);
// Whether `s` is written between quotes as it stands, in either HTML mode:
// printable ASCII but for the quote, the backslash and < > &.
constexpr bool WrittenAsIs(std::string_view s) {
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return false;
  }
  return true;
}
// A JSON string literal of `s` with Go's escapes (invalid UTF-8 as \ufffd).
void WriteString(std::string& out, std::string_view s, bool escape_html);
std::string QuoteString(std::string_view s, bool escape_html = true);

// Go's encoding/json number text for a float of the given bit size:
// shortest round-trip digits, "1e+21" / "1e-7" exponents outside
// [1e-6, 1e21). With 32 bits the value is first reduced to single precision
// (a double past that range becomes an infinity). NaN and infinities are not
// representable: "json: unsupported value: +Inf" and the like.
support::Expected<std::string> FormatFloat(double v, int bits = 64);

// True when `text` is a valid JSON number.
bool IsNumberText(std::string_view text);

// Go's type error of reading a JSON value into a typed slot: "json: cannot
// unmarshal {value} into Go value of type {go_type}", or "... into Go struct
// field {field} of type {go_type}" when `field` names the member
// ("Record.key.key"). `value` is the value's decode kind, for numbers also
// with the number's text ("number 1.5").
support::Error UnmarshalTypeError(std::string_view value, std::string_view go_type, std::string_view field = {});

}  // namespace json
