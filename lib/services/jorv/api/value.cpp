// Free values: their factories, the zero test and the JSON form.
#include "lib/services/jorv/api/value.h"

#include <algorithm>
#include <cmath>

#include "lib/support/base64.h"

namespace jorv_service::api {

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.type_ = "bool";
  v.bool_ = b;
  v.zero_ = !b;
  return v;
}

Value Value::Int(int64_t i, std::string type) {
  Value v;
  v.kind_ = Kind::Int;
  v.type_ = std::move(type);
  v.int_ = i;
  v.zero_ = i == 0;
  return v;
}

Value Value::Uint(uint64_t u, std::string type) {
  Value v;
  v.kind_ = Kind::Uint;
  v.type_ = std::move(type);
  v.uint_ = u;
  v.zero_ = u == 0;
  return v;
}

Value Value::Float(double f, int bits) {
  Value v;
  v.kind_ = Kind::Float;
  v.type_ = bits == 32 ? "float32" : "float64";
  v.float_ = f;
  v.bits_ = bits == 32 ? 32 : 64;
  v.zero_ = f == 0 && !std::signbit(f);
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.type_ = "string";
  v.zero_ = s.empty();
  v.text_ = std::move(s);
  return v;
}

Value Value::Bytes(std::string bytes) {
  Value v;
  v.kind_ = Kind::Bytes;
  v.type_ = "[]uint8";
  v.zero_ = false;
  v.text_ = std::move(bytes);
  return v;
}

Value Value::Pointer(Value target) {
  Value v;
  v.kind_ = Kind::Pointer;
  v.type_ = "*" + target.type_;
  v.zero_ = false;
  v.elems_.push_back(std::move(target));
  return v;
}

Value Value::NullPointer(const std::string& elem_type) {
  Value v;
  v.kind_ = Kind::Pointer;
  v.type_ = "*" + elem_type;
  v.null_ = true;
  return v;
}

Value Value::List(const std::string& elem_type, std::vector<Value> elems) {
  Value v;
  v.kind_ = Kind::List;
  v.type_ = "[]" + elem_type;
  v.zero_ = false;
  v.elems_ = std::move(elems);
  return v;
}

Value Value::NullList(const std::string& elem_type) {
  Value v;
  v.kind_ = Kind::List;
  v.type_ = "[]" + elem_type;
  v.null_ = true;
  return v;
}

Value Value::Array(const std::string& elem_type, std::vector<Value> elems) {
  Value v;
  v.kind_ = Kind::Array;
  v.type_ = "[" + std::to_string(elems.size()) + "]" + elem_type;
  v.zero_ = std::all_of(elems.begin(), elems.end(), [](const Value& e) { return e.zero(); });
  v.elems_ = std::move(elems);
  return v;
}

Value Value::Map(const std::string& elem_type, Entries entries) {
  Value v;
  v.kind_ = Kind::Map;
  v.type_ = "map[string]" + elem_type;
  v.zero_ = false;
  v.entries_ = std::move(entries);
  return v;
}

Value Value::NullMap(const std::string& elem_type) {
  Value v;
  v.kind_ = Kind::Map;
  v.type_ = "map[string]" + elem_type;
  v.null_ = true;
  return v;
}

Value Value::Model(std::shared_ptr<const MappedNullable> model, std::string type, bool zero) {
  Value v;
  v.kind_ = Kind::Model;
  v.type_ = std::move(type);
  v.zero_ = zero;
  v.model_ = std::move(model);
  return v;
}

Value Value::Time(support::Time t) {
  Value v;
  v.kind_ = Kind::Time;
  v.type_ = "time.Time";
  v.zero_ = t.utc == support::ZeroTime().utc && t.nanos == 0;
  v.time_ = t;
  return v;
}

Value Value::Record(std::string type, json::Value json, bool zero) {
  Value v;
  v.kind_ = Kind::Record;
  v.type_ = std::move(type);
  v.zero_ = zero;
  v.json_ = std::move(json);
  return v;
}

Value Value::Reader(std::shared_ptr<std::istream> in, std::string type) {
  Value v;
  v.kind_ = Kind::Reader;
  v.type_ = std::move(type);
  v.null_ = in == nullptr;
  v.zero_ = v.null_;
  v.reader_ = std::move(in);
  return v;
}

Value Value::Other(std::string type, bool nullable, bool null) {
  Value v;
  v.kind_ = Kind::Other;
  v.type_ = std::move(type);
  v.null_ = nullable && null;
  v.zero_ = !nullable || null;
  return v;
}

bool Value::zero() const {
  if (kind_ == Kind::Nil) return true;
  return null_ || zero_;
}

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
      auto text = json::FormatFloat(v.as_float(), v.bits());
      if (!text) return text.error();
      return json::Value::NumberText(std::move(text.value()));
    }
    case K::String:
      return json::Value(v.as_string());
    case K::Bytes:
      return json::Value(support::Base64Encode(v.as_string(), support::Base64Encoding::Std));
    case K::Pointer:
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
  return support::Error::New("json: unsupported type: " + v.type());
}

}  // namespace jorv_service::api
