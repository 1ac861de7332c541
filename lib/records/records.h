// Typed records read from and written to JSON text and values, and
// validated, by one engine over declaration tables: .def X-macro files of
// one row per enumeration, record and member.
//
//   MODEL_ENUM(Name, R"([values as a JSON array text, in list order])")
//   MODEL_RECORD(Name, Form)      FORM_PLAIN (rows in byte order of their
//                                 JSON keys), FORM_ANY for the typed free
//                                 value whose keyless map member supplies
//                                 the object's other members, or
//                                 FORM_DECLARED for members written in the
//                                 table's order rather than byte order
//   MODEL_RECORD(Name, Form, "root")  the same, its validation failures
//                                 named under root ("root.key"), as Go's
//                                 client names those of a response body
//   MODEL_MEMBER(Record, Member, "json key", Type, Empty, Checks)
//   MODEL_END(Name)
//
// Type:   TY_TEXT TY_BOOL TY_INT32 TY_INT64 TY_INT64_TEXT TY_FLOAT TY_DOUBLE
//         TY_DATE_TIME TY_BYTES TY_FREE TY_ENUM(X) TY_RECORD(X) TY_LIST(T)
//         TY_MAP(T) (map of text to T), TY_RECORD_VALUE(X) (a record held
//         in place rather than boxed: always present, declared before the
//         record that holds it; in a list, a null element is the empty
//         record)
// Empty:  EMPTY_OMIT (left out when empty), EMPTY_NULL (always written, null
//         when absent), EMPTY_ZERO_TIME (date-times: always written),
//         EMPTY_ALWAYS (always written, "" / 0 / false when empty; a free value null),
//         EMPTY_UNSET (left out when absent, written once set, even to "" or [])
// Checks: kRequired kDateTime kEnum kNested kElements kEntries, joined by |,
//         applied in that order; 0 for none. The column also carries one
//         reading rule: kReplace (a record member given twice holds the
//         later object alone instead of both merged).
//
// Enumerations come first; a record held by value in a map is declared
// before the records that hold it. Each .def file gives empty defaults for
// the row macros it does not get and undefines them at its end. A record
// that another embeds (Go's embedded struct: its members read and written
// as the embedding record's own, before them) is a macro of its member rows
// over the record's name, used in both records.
//
// A table's owner expands it into structs in a header, and into the
// engine's descriptors in one source file, in the same namespace:
//
//   // x.h
//   #include "lib/records/records.h"
//   #define MODEL_DECLARATIONS "lib/.../x.def"
//   #include "lib/records/declare_structs.inc"
//   // x.cpp
//   #include "lib/records/record_info.h"
//   #define MODEL_DECLARATIONS "lib/.../x.def"
//   #define MODEL_PACKAGE "pkg"   // the Go package that type errors name
//   #include "lib/records/define_infos.inc"
//
// Before declare_structs.inc the owner may define MODEL_STRUCT_BASE (the
// base clause of every struct), MODEL_STRUCT_EXTRA(Name) (more members of
// every struct) and MODEL_ACCESSORS, also before define_infos.inc: each
// member M is then held as M_, with Go client accessors: for EMPTY_UNSET
// GetM (the empty value when absent), GetMOk (nullptr when absent), HasM and
// SetM (chainable); for EMPTY_ALWAYS GetM, GetMOk and SetM.
//
// and then reads and writes the records with the functions below:
//
//   support::Expected<X> x = records::Parse<X>(body);
//   support::Expected<std::string> text = records::Marshal(*x);
//
// Members' C++ types follow the type words:
//   text, 64-bit integer as text      std::string
//   boolean / 32-bit / 64-bit integer bool / int32_t / int64_t
//   float / double                    float / double
//   date-time                         records::DateTime (String() is its text)
//   byte data                         records::Bytes
//   free JSON value                   json::Value (null = absent)
//   record X                          records::Box<X> (nullable, deep copy),
//                                     X itself when held in place
//   enumeration X                     std::optional<X>; X holds `.value` text
//   list of X                         records::List<X> = std::optional<std::vector<X>>
//                                     (records: Box<X> elements, X when held
//                                     in place; enumerations std::optional<X>
//                                     elements)
//   map of text to X                  std::map<std::string, X>
// A member that can be absent (EMPTY_NULL, EMPTY_UNSET) is std::optional of
// its scalar type; records, enumerations and lists can be absent anyway.
//
// Every record offers Validate, ContextValidate, MarshalBinary and
// UnmarshalBinary; every enumeration Validate, ContextValidate and Pointer;
// a typed free value (FORM_ANY) also MarshalJSON and UnmarshalJSON.
#pragma once

#include <algorithm>

#include "lib/records/record_types.h"

namespace records {

namespace detail {
template <class T>
struct NullableOf {
  using type = std::optional<T>;
};
template <class T>
struct NullableOf<Box<T>> {
  using type = Box<T>;
};
template <class T>
struct NullableOf<std::optional<T>> {
  using type = std::optional<T>;
};
template <class T>
struct MapValueOf {
  using type = T;
};
template <class T>
struct MapValueOf<Box<T>> {
  using type = T;
};
template <class T>
using MapSlot = std::map<std::string, typename MapValueOf<T>::type>;
}  // namespace detail

// Reading ------------------------------------------------------------------

// Reads a record from JSON text. Members are matched by key, exactly first,
// otherwise without regard to case; unknown members are ignored (or fail,
// with options.disallow_unknown); null leaves a member absent; nesting
// deeper than kMaxDepth is refused.
template <class T>
support::Expected<T> Parse(std::string_view text, const ReadOptions& options = {}) {
  T out;
  if (auto err = detail::ReadText(T::kInfo, &out, text, options)) return err;
  return out;
}

// Reads a record from a parsed value into a fresh `out` (replaced whole on
// success, left unchanged on failure).
template <class T>
support::Error FromJSON(const json::Value& value, T& out, const ReadOptions& options = {}) {
  T fresh;
  if (auto err = detail::ReadValue(T::kInfo, &fresh, value, options)) return err;
  out = std::move(fresh);
  return {};
}

// Reads a record from a source (json::SourceOfText reads a reply body
// without building its tree), like FromJSON.
template <class T>
support::Error FromSource(json::Source& src, T& out, const ReadOptions& options = {}) {
  T fresh;
  if (auto err = detail::ReadSource(T::kInfo, &fresh, src, options)) return err;
  out = std::move(fresh);
  return {};
}

// Writing ------------------------------------------------------------------

// The JSON form of a record: members in declared order, empty members left
// out or written as null as declared. Fails only on a NaN or infinite number.
template <class T>
support::Expected<json::Value> ToJSON(const T& record) {
  return detail::WriteRecord(T::kInfo, &record);
}
// An absent record is null.
template <class T>
support::Expected<json::Value> ToJSON(const Box<T>& record) {
  if (!record) return json::Value();
  return detail::WriteRecord(T::kInfo, record.get());
}
// A list of records: null when absent, null elements kept.
template <class T>
support::Expected<json::Value> ToJSON(const RecordList<T>& list) {
  if (!list) return json::Value();
  json::Array out;
  out.reserve(list->size());
  for (const auto& record : *list) {
    auto v = ToJSON(record);
    if (!v.ok()) return v.error();
    out.push_back(std::move(*v));
  }
  return json::Value(std::move(out));
}

namespace detail {
template <class T>
support::Error AppendJSON(std::string& out, const T& record, const json::WriteOptions& options) {
  return AppendRecordText(T::kInfo, &record, out, options);
}
template <class T>
support::Error AppendJSON(std::string& out, const Box<T>& record, const json::WriteOptions& options) {
  return AppendRecordText(T::kInfo, record.get(), out, options);
}
template <class T>
support::Error AppendJSON(std::string& out, const RecordList<T>& list, const json::WriteOptions& options) {
  if (!list) return AppendRecordText(T::kInfo, nullptr, out, options);
  out += '[';
  for (size_t i = 0; i < list->size(); ++i) {
    if (i) out += ',';
    if (auto err = AppendRecordText(T::kInfo, (*list)[i].get(), out, options)) return err;
    // Room for the rest at the first element's size and a quarter more (up
    // to 128 MiB), so a long list is not copied on every doubling; room
    // never written to costs no memory.
    if (i == 0 && list->size() > 1) {
      constexpr size_t kRoomAtMost = size_t{128} << 20;
      out.reserve(std::min(kRoomAtMost, out.size() / 4 * 5 * list->size()));
    }
  }
  out += ']';
  return {};
}
}  // namespace detail

// Compact JSON text of a record or list: json::Write of its ToJSON value,
// written straight from the records without building that value.
template <class T>
support::Expected<std::string> Marshal(const T& value, const json::WriteOptions& options = {}) {
  if (options.sort_keys) {  // reorders the members of every record: from the tree
    auto v = ToJSON(value);
    if (!v.ok()) return v.error();
    return json::Write(*v, options);
  }
  std::string out;
  if (auto err = detail::AppendJSON(out, value, options)) return err;
  return out;
}

// MarshalBinary of a possibly absent record: an absent one gives no bytes.
template <class T>
support::Expected<std::string> MarshalBinary(const Box<T>& record) {
  if (!record) return std::string();
  return record->MarshalBinary();
}

}  // namespace records
