// Value types shared by the records of every declaration table: the owning
// pointer of nested records, lists and maps, date-times, enumeration text,
// the format registry and the two validation failures.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json/json.h"
#include "lib/support/error.h"

namespace records {

// Deepest JSON nesting that reading accepts (arrays and objects together;
// a job tree 2500 jobs deep). Parsing, reading, writing and validating
// descend one native frame group per level: at this bound each stays under
// about 2 MiB optimised and 5 MiB unoptimised, inside a worker thread's
// 8 MiB stack. Deeper input is refused with "exceeded max depth".
inline constexpr int kMaxDepth = 5000;

// A nullable owning pointer with value semantics: copying copies the pointee
// deeply, so record trees never share nodes. Holds nested records (Go *T).
template <class T>
class Box {
 public:
  Box() = default;
  Box(std::nullptr_t) {}                            // NOLINT
  Box(T value) : p_(new T(std::move(value))) {}     // NOLINT
  Box(const Box& o) : p_(o.p_ ? new T(*o.p_) : nullptr) {}
  Box(Box&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Box& operator=(const Box& o) {
    if (this != &o) Box(o).swap(*this);
    return *this;
  }
  Box& operator=(Box&& o) noexcept {
    Box(std::move(o)).swap(*this);
    return *this;
  }
  ~Box() { delete p_; }

  // Makes the box hold a fresh default value (dropping any old one).
  T& emplace() {
    Box(T{}).swap(*this);
    return *p_;
  }
  void reset() { Box().swap(*this); }
  void swap(Box& o) noexcept { std::swap(p_, o.p_); }

  T* get() { return p_; }
  const T* get() const { return p_; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_; }
  const T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const Box& b, std::nullptr_t) { return b.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

// A list member: absent (nullopt, written as null) differs from empty ([]).
template <class T>
using List = std::optional<std::vector<T>>;
// A list of records; null elements are empty boxes.
template <class T>
using RecordList = List<Box<T>>;

// Byte data, written as standard base64.
using Bytes = std::vector<uint8_t>;

// An instant with the UTC offset it was given. The default value is the zero
// time 0001-01-01T00:00:00Z.
class DateTime {
 public:
  DateTime() = default;
  // From seconds and nanoseconds since 1970-01-01T00:00:00Z and an offset.
  static DateTime FromUnix(int64_t seconds, int32_t nanos = 0, int32_t offset_seconds = 0);
  // Reads the accepted date-time forms; "" reads as 1970-01-01T00:00:00Z.
  static support::Expected<DateTime> Parse(std::string_view text);

  // The written form: own date and clock time, exactly three fraction digits
  // (truncated), "Z" for a zero offset, otherwise +hh:mm / -hh:mm.
  std::string String() const;
  bool IsZero() const { return seconds_ == kZeroSeconds && nanos_ == 0; }
  int64_t unix_seconds() const { return seconds_; }
  int32_t nanos() const { return nanos_; }
  int32_t offset_seconds() const { return offset_; }

  friend bool operator==(const DateTime& a, const DateTime& b) = default;

 private:
  static constexpr int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z
  int64_t seconds_ = kZeroSeconds;
  int32_t nanos_ = 0;
  int32_t offset_ = 0;
};

// The text of an enumeration value. Values are never checked on assignment
// or reading; Validate compares them with the allowed list.
struct EnumValue {
  std::string value;

  EnumValue() = default;
  EnumValue(std::string v) : value(std::move(v)) {}  // NOLINT
  EnumValue(const char* v) : value(v) {}             // NOLINT
  const std::string& str() const { return value; }
  friend bool operator==(const EnumValue& a, const EnumValue& b) { return a.value == b.value; }
  friend bool operator==(const EnumValue& a, std::string_view b) { return a.value == b; }
};

// Named text formats used by Validate; the default registry knows
// "date-time".
class FormatRegistry {
 public:
  using Checker = std::function<bool(std::string_view)>;
  void Add(std::string name, Checker check);
  // The checker of `name`, or nullptr when the registry does not know it.
  const Checker* Find(std::string_view name) const;
  static const FormatRegistry& Default();

 private:
  std::vector<std::pair<std::string, Checker>> formats_;
};

// One failed member check: code 601 (format), 602 (required) or 606
// (enumeration). Its error text is the message.
class ValidationFailure : public support::ErrorNode {
 public:
  int32_t code = 0;
  std::string name;        // path of the member that failed, "" when unnamed
  std::string in = "body";
  json::Value value;       // the failing value
  std::vector<std::string> values;  // allowed values of an enumeration failure
  std::string message;

  std::string Text() const override { return message; }
};

// The failures of one record (code 422, "validation failure list"); each is
// a ValidationFailure or a nested ValidationFailureList.
class ValidationFailureList : public support::ErrorNode {
 public:
  int32_t code = 422;
  std::string message = "validation failure list";
  std::vector<support::Error> failures;

  std::string Text() const override;
};

// A failure seen from the record that holds the failing member under the
// path `prefix` (a key, or key.index / key.entry): a ValidationFailure named
// N becomes prefix.N with "prefix." before its message, an unnamed one (an
// enumeration failure) becomes prefix with the prefix put directly before
// its message; a ValidationFailureList is prefixed throughout; any other
// error is returned unchanged. Validate applies this rule to nested members
// itself; hand-written checks of other records use it for theirs.
support::Error PrefixFailure(const support::Error& failure, std::string_view prefix);

namespace detail {
struct RecordInfo;
struct MemberInfo;
struct EnumInfo;
}  // namespace detail

// Takes the elements of the lists of records (held in place) that are
// members of the record read, one at a time as they are read, so that a
// long list is never held: the list members are left absent. Of a key given
// twice, or of keys equal without regard to case, the sink gets the list
// that a parsed tree keeps; each Begin drops what came before it.
class ElementSink {
 public:
  virtual ~ElementSink() = default;
  // A list value of member `m` begins: an array, or null (absent).
  virtual void Begin(const detail::MemberInfo& m, bool present) = 0;
  // Its next element, read into a record that is reused for the next one
  // (a null element is the empty record).
  virtual support::Error Element(const detail::MemberInfo& m, void* rec) = 0;
};

// How numbers inside free JSON values are read: kept as their exact text
// (the API client's reader) or as 64-bit floating-point values
// (UnmarshalBinary), which rewrites 1.0 as 1; whether a member that no
// declared key names fails the reading ("json: unknown field \"k\"", as
// Go's Decoder.DisallowUnknownFields) rather than being skipped; and
// whether, of a key given twice in one object, the later value is kept
// alone in the earlier one's place, as a parsed tree holds it, rather than
// read over the earlier one. Either way every value is read, so a type
// failure of an earlier one counts too. The third is for records read fresh
// from text (an object with a member met twice is read again from its own
// tree into the emptied record). `elements`, when set, takes the root
// record's lists of records one element at a time. `budget`, when not 0,
// bounds the memory that what is read may take (its records, lists, maps,
// texts and free values, counted with the allocator's overhead): past it
// the reading stops with a json::MemoryLimitError.
struct ReadOptions {
  bool keep_number_text = true;
  bool disallow_unknown = false;
  bool later_key_in_place = false;
  ElementSink* elements = nullptr;
  size_t budget = 0;
};

namespace detail {

support::Error ReadSource(const RecordInfo& info, void* rec, json::Source& src, const ReadOptions& options);
support::Error ReadText(const RecordInfo& info, void* rec, std::string_view text,
                        const ReadOptions& options);
support::Error ReadValue(const RecordInfo& info, void* rec, const json::Value& value,
                         const ReadOptions& options);
support::Expected<json::Value> WriteRecord(const RecordInfo& info, const void* rec);
// Appends the JSON text of a record (null when `rec` is nullptr) as
// json::Write of WriteRecord's value gives it; options.sort_keys is not
// applied. On failure `out` holds part of the text.
support::Error AppendRecordText(const RecordInfo& info, const void* rec, std::string& out,
                                const json::WriteOptions& options);
// Appends the JSON text of member `m` of `rec` as AppendRecordText writes it
// inside the record.
support::Error AppendMemberText(const MemberInfo& m, const void* rec, std::string& out,
                                const json::WriteOptions& options);
support::Error ValidateRecord(const RecordInfo& info, const void* rec,
                              const FormatRegistry* formats);
support::Expected<std::string> MarshalBinary(const RecordInfo& info, const void* rec);
// Reads `data` (zero bytes trimmed at both ends) into the fresh record `rec`.
support::Error UnmarshalBinary(const RecordInfo& info, void* rec, std::string_view data);
support::Error ValidateEnum(const EnumInfo& info, const std::string& value);
const std::vector<std::string>& EnumValues(const EnumInfo& info);
}  // namespace detail

}  // namespace records
