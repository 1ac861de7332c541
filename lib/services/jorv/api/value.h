// Free values as the client's generic writers see them (query and header
// parameters, request bodies, values a request context carries): a kind,
// the type name Go's %T prints for it, and its content.
#pragma once

#include <array>
#include <complex>
#include <concepts>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json/json.h"
#include "lib/support/error.h"
#include "lib/support/text.h"

namespace jorv_service::api {

class MappedNullable;

class Value {
 public:
  enum class Kind : uint8_t {
    Nil,      // no value at all
    Bool,
    Int,
    Uint,
    Float,
    String,
    Bytes,    // a byte list
    Pointer,  // a reference or boxed value; null when it refers to nothing
    List,     // null when never given storage
    Array,    // fixed size
    Map,      // text keys; null when never given storage
    Model,    // a query model
    Time,     // a point in time
    Record,   // any other record, known by its type name and JSON form
    Reader,   // a stream (an open file) whose bytes are read to its end
    Other,    // function, channel, complex number: known by type name only
  };
  using Entries = std::vector<std::pair<std::string, Value>>;

  Value() = default;  // Nil
  static Value Bool(bool b);
  static Value Int(int64_t v, std::string type = "int");
  static Value Uint(uint64_t v, std::string type = "uint");
  static Value Float(double v, int bits = 64);
  static Value String(std::string s);
  static Value Bytes(std::string bytes);
  static Value Pointer(Value target);
  static Value NullPointer(const std::string& elem_type);
  static Value List(const std::string& elem_type, std::vector<Value> elems);
  static Value NullList(const std::string& elem_type);
  static Value Array(const std::string& elem_type, std::vector<Value> elems);
  static Value Map(const std::string& elem_type, Entries entries);
  static Value NullMap(const std::string& elem_type);
  static Value Model(std::shared_ptr<const MappedNullable> model, std::string type, bool zero);
  static Value Time(support::Time t);
  static Value Record(std::string type, json::Value json, bool zero);
  static Value Reader(std::shared_ptr<std::istream> in, std::string type = "*os.File");
  static Value Other(std::string type, bool nullable = false, bool null = false);

  Kind kind() const { return kind_; }
  // As %T prints it: "int", "map[string]int", "*string", "api.Filter", "<nil>".
  const std::string& type() const { return type_; }
  // A reference, list, map or function that refers to nothing.
  bool null() const { return null_; }
  // Go's IsZero: false, 0, "", a null reference, list or map, a zero time,
  // an array of zero elements, a record with nothing set.
  bool zero() const;

  bool as_bool() const { return bool_; }
  int64_t as_int() const { return int_; }
  uint64_t as_uint() const { return uint_; }
  double as_float() const { return float_; }
  int bits() const { return bits_; }
  // String and Bytes.
  const std::string& as_string() const { return text_; }
  // Pointer (its one target unless null), List, Array.
  const std::vector<Value>& elems() const { return elems_; }
  const Entries& entries() const { return entries_; }
  const MappedNullable* model() const { return model_.get(); }
  const support::Time& time() const { return time_; }
  const json::Value& json() const { return json_; }
  std::istream* reader() const { return reader_.get(); }

 private:
  static Value make(Kind kind, std::string type, bool zero, bool null = false);

  Kind kind_ = Kind::Nil;
  std::string type_ = "<nil>";
  bool null_ = false;
  bool zero_ = true;
  bool bool_ = false;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
  int bits_ = 0;
  std::string text_;
  std::vector<Value> elems_;
  Entries entries_;
  std::shared_ptr<const MappedNullable> model_;
  support::Time time_;
  json::Value json_;
  std::shared_ptr<std::istream> reader_;
};

// A query model: a record that the parameter writer writes member by member.
class MappedNullable {
 public:
  virtual ~MappedNullable() = default;
  // The members that are set, by JSON key.
  virtual support::Expected<Value::Entries> ToMap() const = 0;
  // The JSON form of that map.
  virtual json::Value ToJSON() const = 0;

  // The interface holds nothing; models compare by their members.
  bool operator==(const MappedNullable&) const = default;
};

// Go-style type names of the C++ types ValueOf takes.
template <class T>
struct GoType;
template <>
struct GoType<bool> { static std::string Name() { return "bool"; } };
template <std::integral T>
  requires(!std::same_as<T, bool>)
struct GoType<T> {
  static std::string Name() {
    std::string base = std::is_signed_v<T> ? "int" : "uint";
    if constexpr (std::same_as<T, int> || std::same_as<T, unsigned>) return base;
    return base + std::to_string(8 * sizeof(T));
  }
};
template <>
struct GoType<float> { static std::string Name() { return "float32"; } };
template <>
struct GoType<double> { static std::string Name() { return "float64"; } };
template <>
struct GoType<std::string> { static std::string Name() { return "string"; } };
template <>
struct GoType<Value> { static std::string Name() { return "interface {}"; } };
template <>
struct GoType<support::Time> { static std::string Name() { return "time.Time"; } };
template <class T>
struct GoType<std::vector<T>> { static std::string Name() { return "[]" + GoType<T>::Name(); } };
template <class T, size_t N>
struct GoType<std::array<T, N>> {
  static std::string Name() { return "[" + std::to_string(N) + "]" + GoType<T>::Name(); }
};
template <class T>
struct GoType<std::map<std::string, T>> {
  static std::string Name() { return "map[string]" + GoType<T>::Name(); }
};
template <class T>
struct GoType<std::optional<T>> { static std::string Name() { return "*" + GoType<T>::Name(); } };
template <class T>
struct GoType<const T*> { static std::string Name() { return "*" + GoType<T>::Name(); } };
template <class T>
  requires std::derived_from<T, MappedNullable>
struct GoType<T> { static std::string Name() { return std::string(T::kTypeName); } };

// reflect.ValueOf for the C++ forms of Go's kinds: std::optional and
// pointers are references, std::vector lists, std::array fixed arrays,
// std::map<std::string, T> maps, std::function functions.
inline Value ValueOf(const Value& v) { return v; }
inline Value ValueOf(std::nullptr_t) { return Value(); }
inline Value ValueOf(bool b) { return Value::Bool(b); }
template <std::integral T>
  requires(!std::same_as<T, bool>)
Value ValueOf(T v) {
  if constexpr (std::is_signed_v<T>) return Value::Int(v, GoType<T>::Name());
  return Value::Uint(v, GoType<T>::Name());
}
template <std::floating_point T>
Value ValueOf(T v) {
  return Value::Float(v, sizeof(T) == 4 ? 32 : 64);
}
inline Value ValueOf(const std::string& s) { return Value::String(s); }
inline Value ValueOf(const char* s) { return Value::String(s); }
inline Value ValueOf(std::string_view s) { return Value::String(std::string(s)); }
inline Value ValueOf(const std::vector<uint8_t>& b) { return Value::Bytes(std::string(b.begin(), b.end())); }
inline Value ValueOf(const support::Time& t) { return Value::Time(t); }
template <class T>
  requires std::derived_from<T, MappedNullable>
Value ValueOf(const T& m) {
  return Value::Model(std::make_shared<T>(m), GoType<T>::Name(), m == T{});
}
template <class T>
Value ValueOf(const std::vector<T>& list) {
  std::vector<Value> elems;
  elems.reserve(list.size());
  for (const auto& e : list) elems.push_back(ValueOf(e));
  return Value::List(GoType<T>::Name(), std::move(elems));
}
template <class T, size_t N>
Value ValueOf(const std::array<T, N>& array) {
  std::vector<Value> elems;
  for (const auto& e : array) elems.push_back(ValueOf(e));
  return Value::Array(GoType<T>::Name(), std::move(elems));
}
template <class T>
Value ValueOf(const std::map<std::string, T>& map) {
  Value::Entries entries;
  for (const auto& [k, v] : map) entries.emplace_back(k, ValueOf(v));
  return Value::Map(GoType<T>::Name(), std::move(entries));
}
template <class T>
Value ValueOf(const std::optional<T>& ref) {
  return ref ? Value::Pointer(ValueOf(*ref)) : Value::NullPointer(GoType<T>::Name());
}
template <class T>
Value ValueOf(const T* ref) {
  return ref ? Value::Pointer(ValueOf(*ref)) : Value::NullPointer(GoType<T>::Name());
}
template <class R, class... A>
Value ValueOf(const std::function<R(A...)>& f) {
  return Value::Other("func()", true, !f);
}
template <class T>
Value ValueOf(const std::complex<T>&) {
  return Value::Other(sizeof(T) == 4 ? "complex64" : "complex128");
}

// The value as Go's encoding/json writes it (map keys sorted, <, > and &
// escaped); functions, channels and complex numbers fail with
// "json: unsupported type: %s", NaN and infinities with the JSON layer's text.
support::Expected<json::Value> ToJSON(const Value& v);

}  // namespace jorv_service::api
