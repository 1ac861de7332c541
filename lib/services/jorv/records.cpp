// Generic reader and projection of the JORV records over their member lists.
#include "lib/services/jorv/records.h"

#include <optional>

#include "lib/support/text.h"

namespace jorv_service {

namespace {

// One entry of records.def before embedded members are flattened.
struct Entry {
  MemberSpec spec;
  std::optional<Record> embed;
};

Entry T(const char* key) { return {MemberSpec{MemberSpec::Text, key, "", Record::Project}, std::nullopt}; }
Entry W(const char* key, const char* source) {
  return {MemberSpec{MemberSpec::Always, key, source, Record::Project}, std::nullopt};
}
Entry E(Record r) { return {MemberSpec{}, r}; }
Entry R(const char* key, Record r) { return {MemberSpec{MemberSpec::Nested, key, "", r}, std::nullopt}; }
Entry L(const char* key, Record r) { return {MemberSpec{MemberSpec::List, key, "", r}, std::nullopt}; }
Entry O(const char* key, Record r) { return {MemberSpec{MemberSpec::One, key, "", r}, std::nullopt}; }

const std::vector<RecordType>& types() {
  static const std::vector<RecordType> table = [] {
    std::vector<RecordType> out;
    auto add = [&out](const char* name, std::vector<Entry> entries) {
      RecordType t{name, {}};
      for (auto& e : entries) {
        if (e.embed) {
          const auto& inner = out[static_cast<size_t>(*e.embed)].members;
          t.members.insert(t.members.end(), inner.begin(), inner.end());
        } else {
          t.members.push_back(std::move(e.spec));
        }
      }
      out.push_back(std::move(t));
    };
    using enum Record;
#define JORV_RECORD(Name, ...) add(#Name, {__VA_ARGS__});
#include "lib/services/jorv/records.def"
    return out;
  }();
  return table;
}

std::string goType(const RecordType& t) { return "jorv_service." + t.name; }

class Decoder {
 public:
  support::Error first;

  json::Value record(const RecordType& t, const json::Value* obj, std::vector<std::string>& path) {
    std::vector<json::Value> vals(t.members.size());
    std::vector<bool> set(t.members.size(), false);
    if (obj && obj->is_object()) {
      for (const auto& [key, val] : obj->as_object()) {
        int idx = match(t, key);
        if (idx < 0 || val.is_null()) continue;
        path.push_back(t.members[idx].key);
        if (assign(t, t.members[idx], val, path, vals[idx])) set[idx] = true;
        path.pop_back();
      }
    }
    json::Object out;
    for (size_t i = 0; i < t.members.size(); ++i) {
      const MemberSpec& m = t.members[i];
      switch (m.kind) {
        case MemberSpec::Text:
          if (set[i] && !vals[i].as_string().empty()) out.emplace_back(m.key, std::move(vals[i]));
          break;
        case MemberSpec::Always:
          out.emplace_back(m.key, set[i] ? std::move(vals[i]) : json::Value(""));
          break;
        case MemberSpec::Nested:
        case MemberSpec::One:
          out.emplace_back(m.key, set[i] ? std::move(vals[i]) : record(TypeOf(m.record), nullptr, path));
          break;
        case MemberSpec::List:
          out.emplace_back(m.key, set[i] ? std::move(vals[i]) : json::Value());
          break;
      }
    }
    return json::Value(std::move(out));
  }

  void fail(const json::Value& v, const std::string& in, const std::vector<std::string>& path,
            const std::string& type) {
    if (first) return;
    std::string field;
    if (!in.empty()) {
      field = in;
      for (const auto& p : path) field += "." + p;
    }
    first = json::UnmarshalTypeError(v.go_decode_kind(), type, field);
  }

 private:
  static int match(const RecordType& t, std::string_view key) {
    for (size_t i = 0; i < t.members.size(); ++i) {
      if (t.members[i].key == key) return static_cast<int>(i);
    }
    for (size_t i = 0; i < t.members.size(); ++i) {
      if (support::EqualFold(t.members[i].key, key)) return static_cast<int>(i);
    }
    return -1;
  }

  // Reads `val` (not null) into `slot`; false leaves the member unset.
  bool assign(const RecordType& t, const MemberSpec& m, const json::Value& val, std::vector<std::string>& path,
              json::Value& slot) {
    switch (m.kind) {
      case MemberSpec::Text:
      case MemberSpec::Always:
        if (!val.is_string()) {
          fail(val, t.name, path, "string");
          return false;
        }
        slot = val;
        return true;
      case MemberSpec::Nested:
      case MemberSpec::One: {
        const RecordType& inner = TypeOf(m.record);
        if (!val.is_object()) {
          fail(val, t.name, path, goType(inner));
          return false;
        }
        slot = record(inner, &val, path);
        return true;
      }
      case MemberSpec::List: {
        const RecordType& inner = TypeOf(m.record);
        if (!val.is_array()) {
          fail(val, t.name, path, "[]" + goType(inner));
          return false;
        }
        json::Array items;
        for (const auto& el : val.as_array()) {
          // A null or mistyped element still takes its place as an empty record.
          if (!el.is_object() && !el.is_null()) fail(el, t.name, path, goType(inner));
          items.push_back(record(inner, el.is_object() ? &el : nullptr, path));
        }
        slot = json::Value(std::move(items));
        return true;
      }
    }
    return false;
  }
};

}  // namespace

const RecordType& TypeOf(Record record) { return types()[static_cast<size_t>(record)]; }

support::Expected<json::Value> Decode(Record record, std::string_view body) {
  auto parsed = json::Parse(body);
  if (!parsed) return parsed.error();
  const RecordType& t = TypeOf(record);
  Decoder d;
  std::vector<std::string> path;
  if (!parsed->is_null() && !parsed->is_object()) {
    d.fail(*parsed, "", path, goType(t));
    return d.first;
  }
  json::Value out = d.record(t, &parsed.value(), path);
  if (d.first) return d.first;
  return out;
}

json::Value Reshape(Record record, const json::Value& value) {
  json::Object out;
  for (const MemberSpec& m : TypeOf(record).members) {
    const json::Value* v = value.find(m.source.empty() ? m.key : m.source);
    switch (m.kind) {
      case MemberSpec::Text:
        if (v && v->is_string() && !v->as_string().empty()) out.emplace_back(m.key, *v);
        break;
      case MemberSpec::Always:
        out.emplace_back(m.key, v && v->is_string() ? *v : json::Value(""));
        break;
      default:
        if (v) out.emplace_back(m.key, *v);
        break;
    }
  }
  return json::Value(std::move(out));
}

}  // namespace jorv_service
