// Descriptors of the declaration tables that the engine runs on: one
// RecordInfo per record, one EnumInfo per enumeration, one MemberInfo per
// declared member, with the few typed slot operations the engine needs.
#pragma once

#include <concepts>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/records/records.h"

namespace records::detail {

enum class Kind : uint8_t {
  Text, Bool, Int32, Int64, Int64Text, Float, Double, DateTime, Bytes, Free,
  Enum, Record, List, Map,
};
// Always: written even when empty ("", 0, false), in the slot's plain type.
// Unset: held in std::optional like Null, but left out when absent and
// written when set, even to "" or [].
enum class Empty : uint8_t { Omitted, Null, ZeroTime, Always, Unset };
// Whether a member's scalar is held in std::optional (absent until set).
constexpr bool HeldOptional(Empty e) { return e == Empty::Null || e == Empty::Unset; }
// Plain: members in byte order of their keys (the API's records); Any: the
// typed free value; Declared: members in the order a table gives them (the
// tools' own records, written in that order).
enum class Form : uint8_t { Plain, Any, Declared };

// Checks, applied in this order.
inline constexpr uint8_t kRequired = 1;
inline constexpr uint8_t kDateTime = 2;
inline constexpr uint8_t kEnum = 4;
inline constexpr uint8_t kNested = 8;
inline constexpr uint8_t kElements = 16;
inline constexpr uint8_t kEntries = 32;
// A reading rule in the same column: an object read into a record member
// replaces what an earlier key of the member put there instead of being
// merged into it.
inline constexpr uint8_t kReplace = 64;

struct VecOps;
struct MapOps;

struct TypeDesc {
  Kind kind = Kind::Text;
  Kind elem = Kind::Text;  // element / value kind of lists and maps
  const RecordInfo* rec = nullptr;
  const EnumInfo* en = nullptr;
  const VecOps* list = nullptr;  // slot operations of a list
  const MapOps* map = nullptr;   // slot operations of a map
  // A record member held in place (Go's T) rather than in a Box (Go's *T):
  // always present, and null leaves it as it is. For a list: its elements
  // are records held in place (Go's []T), a null element the empty record.
  bool in_place = false;
};

struct MemberInfo {
  const char* name;  // C++ member
  const char* key;   // JSON key ("" for the free members of FORM_ANY)
  TypeDesc type;
  Empty empty;
  uint8_t checks;
  void* (*slot)(void* record);
  size_t key_len;
  bool plain_key;  // written as it stands between quotes
  const void* at(const void* record) const { return slot(const_cast<void*>(record)); }
  std::string_view key_view() const { return {key, key_len}; }
};

// A list of records held in place, whose elements a reader with an
// ElementSink hands over one at a time.
inline bool StreamsElements(const MemberInfo& m) {
  return m.type.kind == Kind::List && m.type.elem == Kind::Record && m.type.in_place;
}

// A Box<T> slot.
struct BoxOps {
  const void* (*get)(const void* slot);
  void* (*ensure)(void* slot);  // fresh value when absent
  void (*reset)(void* slot);
};
// A std::optional<std::vector<E>> slot.
struct VecOps {
  bool (*present)(const void* slot);
  size_t (*size)(const void* slot);
  const void* (*at)(const void* slot, size_t i);
  void* (*mut_at)(void* slot, size_t i);
  void (*assign)(void* slot, size_t n);  // present with n default elements
  void (*reset)(void* slot);
  void* (*append)(void* slot);  // a default element added to a present list
  size_t elem_size;  // sizeof an element
};
// A std::map<std::string, V> slot.
struct MapOps {
  size_t (*size)(const void* slot);
  // Calls fn(ctx, key, value) in key order until it returns false.
  void (*each)(const void* slot, void* ctx, bool (*fn)(void*, const std::string&, const void*));
  void* (*put)(void* slot, const std::string& key);  // fresh value under key
  void (*clear)(void* slot);
  size_t value_size;  // sizeof a value
};
// A std::optional<E> slot of an enumeration.
struct OptEnumOps {
  const std::string* (*get)(const void* slot);  // nullptr when absent
  void (*set)(void* slot, const std::string& value);
  void (*reset)(void* slot);
};

struct RecordInfo {
  const char* name;
  const char* package;  // Go package, as type errors name the record
  Form form;
  const MemberInfo* members;
  size_t count;
  BoxOps box;
  void (*clear)(void* rec);  // the empty record in place
  // The name its validation failures are put under ("" for none): an
  // operation's response body is named after its response.
  const char* failure_root;
  size_t size;  // sizeof the record
  std::span<const MemberInfo> all() const { return {members, count}; }
};

struct EnumInfo {
  const char* name;
  const char* package;
  const char* json_values;
  OptEnumOps opt;
  const std::vector<std::string>& (*values)();
};

// The typed slot operations are static functions of class templates rather
// than lambdas: at -O0 each lambda turned function pointer also costs its
// invoker and conversion function, for every record, member and element type.
template <class E>
struct VecSlot {
  using L = List<E>;
  static bool present(const void* s) { return static_cast<const L*>(s)->has_value(); }
  static size_t size(const void* s) {
    auto& l = *static_cast<const L*>(s);
    return l ? l->size() : 0;
  }
  static const void* at(const void* s, size_t i) { return &(**static_cast<const L*>(s))[i]; }
  static void* mut_at(void* s, size_t i) { return &(**static_cast<L*>(s))[i]; }
  static void assign(void* s, size_t n) { static_cast<L*>(s)->emplace(n); }
  static void reset(void* s) { static_cast<L*>(s)->reset(); }
  // Lists read from replies are mostly short: room for a few at once
  // instead of growing one, two, four.
  static void* append(void* s) {
    auto& v = **static_cast<L*>(s);
    if (v.capacity() == 0) v.reserve(4);
    return &v.emplace_back();
  }
};
template <class E>
inline constexpr VecOps kVecOps = {&VecSlot<E>::present, &VecSlot<E>::size,   &VecSlot<E>::at,
                                   &VecSlot<E>::mut_at,  &VecSlot<E>::assign, &VecSlot<E>::reset,
                                   &VecSlot<E>::append,  sizeof(E)};

template <class V>
struct MapSlotOps {
  using M = std::map<std::string, V>;
  static size_t size(const void* s) { return static_cast<const M*>(s)->size(); }
  static void each(const void* s, void* ctx, bool (*fn)(void*, const std::string&, const void*)) {
    for (const auto& [k, v] : *static_cast<const M*>(s))
      if (!fn(ctx, k, &v)) return;
  }
  static void* put(void* s, const std::string& key) {
    auto& m = *static_cast<M*>(s);
    return &(m[key] = V{});
  }
  static void clear(void* s) { static_cast<M*>(s)->clear(); }
};
template <class V>
inline constexpr MapOps kMapOps = {&MapSlotOps<V>::size, &MapSlotOps<V>::each, &MapSlotOps<V>::put,
                                   &MapSlotOps<V>::clear, sizeof(V)};

template <class T>
struct RecordSlot {
  static const void* get(const void* s) { return static_cast<const Box<T>*>(s)->get(); }
  static void* ensure(void* s) {
    auto& b = *static_cast<Box<T>*>(s);
    if (!b) b.emplace();
    return b.get();
  }
  static void reset(void* s) { static_cast<Box<T>*>(s)->reset(); }
  static void clear(void* r) { *static_cast<T*>(r) = T{}; }
};

template <class T>
constexpr RecordInfo MakeRecordInfo(const char* name, const char* package, Form form,
                                   std::span<const MemberInfo> members, const char* failure_root = "") {
  return {name,           package,
          form,           members.data(),
          members.size(), BoxOps{&RecordSlot<T>::get, &RecordSlot<T>::ensure, &RecordSlot<T>::reset},
          &RecordSlot<T>::clear, failure_root, sizeof(T)};
}

// The slot of member `Member` (a pointer to a data member of Rec).
template <class Rec, auto Member>
void* MemberSlot(void* record) {
  return &(static_cast<Rec*>(record)->*Member);
}

std::vector<std::string> ParseEnumValues(const char* name, const char* json_values);

template <class E>
const std::vector<std::string>& EnumValuesOf() {
  static const std::vector<std::string> values = ParseEnumValues(E::kInfo.name, E::kInfo.json_values);
  return values;
}

template <class E>
struct EnumSlot {
  using O = std::optional<E>;
  static const std::string* get(const void* s) {
    auto& o = *static_cast<const O*>(s);
    return o ? &o->value : nullptr;
  }
  static void set(void* s, const std::string& v) { *static_cast<O*>(s) = E(v); }
  static void reset(void* s) { static_cast<O*>(s)->reset(); }
};

template <class E>
constexpr EnumInfo MakeEnumInfo(const char* name, const char* package, const char* json_values) {
  return {name, package, json_values, OptEnumOps{&EnumSlot<E>::get, &EnumSlot<E>::set, &EnumSlot<E>::reset},
          &EnumValuesOf<E>};
}

// The type words of the declarations as tags: each knows its descriptor and
// the C++ element type it has inside a list or map, so only the list and map
// operations that the declarations use are instantiated.
template <Kind K, class Elem = void>
struct ScalarTag {
  static constexpr TypeDesc desc{K};
  using ListElem = Elem;
  using MapValue = Elem;
};
template <class X>
struct RecordTag {
  static constexpr TypeDesc desc{Kind::Record, Kind::Record, &X::kInfo, nullptr};
  using ListElem = Box<X>;
  using MapValue = X;
};
template <class X>
struct RecordValueTag {
  static constexpr TypeDesc desc{Kind::Record, Kind::Record, &X::kInfo, nullptr, nullptr, nullptr, true};
  using ListElem = X;
};
template <class X>
struct EnumTag {
  static constexpr TypeDesc desc{Kind::Enum, Kind::Enum, nullptr, &X::kInfo};
  using ListElem = std::optional<X>;
  using MapValue = void;
};
template <class T>
struct ListTag {
  static constexpr TypeDesc desc{Kind::List, T::desc.kind, T::desc.rec, T::desc.en,
                                 &kVecOps<typename T::ListElem>, nullptr, T::desc.in_place};
};
template <class T>
struct MapTag {
  static constexpr TypeDesc desc{Kind::Map, T::desc.kind, T::desc.rec, T::desc.en, nullptr,
                                 &kMapOps<typename T::MapValue>};
};

// Whether a member's C++ type S is the slot the engine expects for its
// descriptor; checked at compile time for every declared member.
template <class S>
struct SlotShape {
  static constexpr bool box = false, opt = false, list = false, map = false;
};
template <class T>
struct SlotShape<Box<T>> {
  static constexpr bool box = true, opt = false, list = false, map = false;
};
template <class T>
struct SlotShape<std::optional<T>> {
  static constexpr bool box = false, opt = true, list = false, map = false;
};
template <class T>
struct SlotShape<std::optional<std::vector<T>>> {
  static constexpr bool box = false, opt = false, list = true, map = false;
};
template <class T>
struct SlotShape<std::map<std::string, T>> {
  static constexpr bool box = false, opt = false, list = false, map = true;
};

template <class S, class Plain>
constexpr bool ScalarFits(Empty e) {
  return HeldOptional(e) ? std::is_same_v<S, std::optional<Plain>> : std::is_same_v<S, Plain>;
}

template <class S>
constexpr bool SlotFits(TypeDesc t, Empty e) {
  switch (t.kind) {
    case Kind::Text:
    case Kind::Int64Text: return ScalarFits<S, std::string>(e);
    case Kind::Bool: return ScalarFits<S, bool>(e);
    case Kind::Int32: return ScalarFits<S, int32_t>(e);
    case Kind::Int64: return ScalarFits<S, int64_t>(e);
    case Kind::Float: return ScalarFits<S, float>(e);
    case Kind::Double: return ScalarFits<S, double>(e);
    case Kind::DateTime: return std::is_same_v<S, DateTime> && e == Empty::ZeroTime;
    case Kind::Bytes: return std::is_same_v<S, Bytes> && e == Empty::Omitted;
    case Kind::Free: return std::is_same_v<S, json::Value> && (e == Empty::Omitted || e == Empty::Always);
    case Kind::Enum: return SlotShape<S>::opt;
    case Kind::Record:
      if constexpr (requires { { &S::kInfo } -> std::same_as<const RecordInfo*>; })
        return t.in_place && &S::kInfo == t.rec;
      else return !t.in_place && SlotShape<S>::box;
    case Kind::List: return SlotShape<S>::list && HeldOptional(e);
    case Kind::Map: return SlotShape<S>::map && e == Empty::Omitted;
  }
  return false;
}

}  // namespace records::detail
