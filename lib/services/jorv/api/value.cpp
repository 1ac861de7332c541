// Free values: their factories, the zero test and the JSON form.
#include "lib/services/jorv/api/value.h"

#include <algorithm>
#include <cmath>

#include "lib/support/base64.h"

namespace jorv_service::api {

// Each factory has make stamp the kind, the type name and the zero and null flags, then stores
// whatever content that kind carries, leaving the other fields at their defaults. The flags are
// settled at construction, and a null value is marked zero as well, so zero() never has to look at
// the content. ToJSON switches on the kind, reads the matching accessor and calls itself for
// pointer targets, list and array elements and map entries; the first error ends the whole
// conversion.
Value Value::make(Kind kind, std::string type, bool zero, bool null) {
  Value v;
  v.kind_ = kind;
  v.type_ = std::move(type);
  v.zero_ = zero || null;
  v.null_ = null;
  return v;
}

Value Value::Bool(bool b) {
  Value v = make(Kind::Bool, "bool", !b);
  v.bool_ = b;
  return v;
}

Value Value::Int(int64_t i, std::string type) {
  Value v = make(Kind::Int, std::move(type), i == 0);
  v.int_ = i;
  return v;
}

Value Value::Uint(uint64_t u, std::string type) {
  Value v = make(Kind::Uint, std::move(type), u == 0);
  v.uint_ = u;
  return v;
}

Value Value::Float(double f, int bits) {
  // Go's zero test looks at the bits: -0 is not zero.
  Value v = make(Kind::Float, bits == 32 ? "float32" : "float64", f == 0 && !std::signbit(f));
  v.float_ = f;
  // Widths other than 32 are stored as 64, which keeps bits() in step with the type name chosen
  // above.
  v.bits_ = bits == 32 ? 32 : 64;
  return v;
}

Value Value::String(std::string s) {
  Value v = make(Kind::String, "string", s.empty());
  v.text_ = std::move(s);
  return v;
}

Value Value::Bytes(std::string bytes) {
  Value v = make(Kind::Bytes, "[]uint8", false);
  v.text_ = std::move(bytes);
  return v;
}

Value Value::Pointer(Value target) {
  // The type name is built before the target is moved from. A pointer to a zero value is not
  // itself zero: Pointer(Int(0)) is a "*int" whose zero() is false.
  Value v = make(Kind::Pointer, "*" + target.type_, false);
  v.elems_.push_back(std::move(target));
  return v;
}

Value Value::NullPointer(const std::string& elem_type) { return make(Kind::Pointer, "*" + elem_type, true, true); }

Value Value::List(const std::string& elem_type, std::vector<Value> elems) {
  // An empty list is neither zero nor null and is written as [], while NullList is both and is
  // written as null.
  Value v = make(Kind::List, "[]" + elem_type, false);
  v.elems_ = std::move(elems);
  return v;
}

Value Value::NullList(const std::string& elem_type) { return make(Kind::List, "[]" + elem_type, true, true); }

Value Value::Array(const std::string& elem_type, std::vector<Value> elems) {
  // This test and the size in the type name must be taken before elems is moved. Two Int(0)
  // elements give a zero "[2]int"; an empty array is zero too, since all_of holds for no elements.
  bool zero = std::all_of(elems.begin(), elems.end(), [](const Value& e) { return e.zero(); });
  Value v = make(Kind::Array, "[" + std::to_string(elems.size()) + "]" + elem_type, zero);
  v.elems_ = std::move(elems);
  return v;
}

Value Value::Map(const std::string& elem_type, Entries entries) {
  Value v = make(Kind::Map, "map[string]" + elem_type, false);
  // Entries keep the order given here, and repeated keys are not merged.
  v.entries_ = std::move(entries);
  return v;
}

Value Value::NullMap(const std::string& elem_type) { return make(Kind::Map, "map[string]" + elem_type, true, true); }

Value Value::Model(std::shared_ptr<const MappedNullable> model, std::string type, bool zero) {
  Value v = make(Kind::Model, std::move(type), zero);
  v.model_ = std::move(model);
  return v;
}

Value Value::Time(support::Time t) {
  // Zero in any offset.
  Value v = make(Kind::Time, "time.Time", t.utc == support::ZeroTime().utc && t.nanos == 0);
  v.time_ = t;
  return v;
}

Value Value::Record(std::string type, json::Value json, bool zero) {
  // The caller decides whether a record is zero; the JSON is not examined.
  Value v = make(Kind::Record, std::move(type), zero);
  v.json_ = std::move(json);
  return v;
}

Value Value::Reader(std::shared_ptr<std::istream> in, std::string type) {
  // The null test has to come before the stream is moved into the value.
  Value v = make(Kind::Reader, std::move(type), false, in == nullptr);
  v.reader_ = std::move(in);
  return v;
}

Value Value::Other(std::string type, bool nullable, bool null) {
  // The null flag counts only for a nullable type, so Other("complex128", false, true) is not
  // null.
  return make(Kind::Other, std::move(type), false, nullable && null);
}

bool Value::zero() const { return kind_ == Kind::Nil || zero_; }

support::Expected<json::Value> ToJSON(const Value& v) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::Nil:
      return json::Value();
    case K::Bool:
      return json::Value(v.as_bool());
    case K::Int:
      return json::Value(v.as_int());
    case K::Uint:
      return json::Value(v.as_uint());
    case K::Float: {
      // The width goes along because a float32 is held widened to double.
      auto text = json::FormatFloat(v.as_float(), v.bits());
      if (!text) return text.error();
      return json::Value::NumberText(std::move(text.value()));
    }
    case K::String:
      return json::Value(v.as_string());
    case K::Bytes:
      return json::Value(support::Base64Encode(v.as_string(), support::Base64Encoding::Std));
    case K::Pointer:
      // A null pointer has no element, so front() may be reached only after this test.
      if (v.null()) return json::Value();
      return ToJSON(v.elems().front());
    case K::List:
    case K::Array: {
      if (v.null()) return json::Value();
      json::Array out;
      for (const auto& e : v.elems()) {
        auto j = ToJSON(e);
        if (!j) return j.error();
        out.push_back(std::move(j.value()));
      }
      return json::Value(std::move(out));
    }
    case K::Map: {
      if (v.null()) return json::Value();
      json::Object out;
      for (const auto& [k, e] : v.entries()) {
        auto j = ToJSON(e);
        if (!j) return j.error();
        out.emplace_back(k, std::move(j.value()));
      }
      // Sorting makes the output independent of entry order: keys "b", "a" come out as "a", "b".
      // Being stable, it leaves equal keys in their given order.
      std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      return json::Value(std::move(out));
    }
    case K::Model:
      return v.model()->ToJSON();
    case K::Time:
      return json::Value(support::FormatRFC3339Nano(v.time()));
    case K::Record:
      return v.json();
    case K::Reader:
    case K::Other:
      break;
  }
  // Reader and Other values end here even when null, so a null function yields this error and not
  // a JSON null.
  return support::Error::New("json: unsupported type: " + v.type());
}

}  // namespace jorv_service::api
