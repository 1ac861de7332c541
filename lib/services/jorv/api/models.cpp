// The query models' map, JSON and reading, run from one member table per
// record.
#include "lib/services/jorv/api/models.h"

#include <functional>

#include "lib/json/json.h"
#include "lib/support/text.h"

namespace jorv_service::api {

namespace {

template <class R>
struct MemberIO {
  std::string_view key;
  bool required;
  // The member's value, or nothing when an optional member is unset.
  std::function<std::optional<Value>(const R&)> get;
  // Reads a non-null JSON value into the member.
  std::function<support::Error(R&, const json::Value&)> read;
};

template <class R>
const std::vector<MemberIO<R>>& membersOf();

// The decoder's type error for the member `key` of `record`.
support::Error typeError(const json::Value& v, std::string_view record, std::string_view key,
                         std::string_view type) {
  return json::UnmarshalTypeError(v.go_decode_kind(), type, std::string(record) + "." + std::string(key));
}

support::Error readMember(const json::Value& v, std::string& out, std::string_view record, std::string_view key) {
  if (!v.is_string()) return typeError(v, record, key, "string");
  out = v.as_string();
  return {};
}

// Only records that offer UnmarshalJSON are read, and theirs hold texts.
template <class T>
support::Error readMember(const json::Value& v, T&, std::string_view record, std::string_view key) {
  return typeError(v, record, key, GoType<T>::Name());
}

template <class R>
support::Expected<Value::Entries> toMap(const R& r) {
  Value::Entries out;
  for (const auto& m : membersOf<R>()) {
    if (auto v = m.get(r)) out.emplace_back(std::string(m.key), std::move(*v));
  }
  return out;
}

template <class R>
json::Value toJSON(const R& r) {
  // Texts and lists of query models always have a JSON form.
  return ToJSON(Value::Map("interface {}", toMap(r).value())).value();
}

template <class R>
int match(std::string_view key) {
  const auto& members = membersOf<R>();
  for (size_t i = 0; i < members.size(); ++i) {
    if (members[i].key == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < members.size(); ++i) {
    if (support::EqualFold(members[i].key, key)) return static_cast<int>(i);
  }
  return -1;
}

template <class R>
support::Error unmarshal(R& r, std::string_view text) {
  auto parsed = json::Parse(text);
  if (!parsed) return parsed.error();
  if (!parsed->is_object() && !parsed->is_null()) {
    return json::UnmarshalTypeError(parsed->go_decode_kind(), "map[string]interface {}");
  }
  for (const auto& m : membersOf<R>()) {
    if (m.required && !parsed->find(m.key)) {
      return support::Error::New("no value given for required property " + std::string(m.key));
    }
  }
  // Read again from the text, not the parsed tree, which keeps only the last
  // of a repeated key: every occurrence is checked in turn. The last one
  // decides the member, but a null leaves a required (plain) member as it
  // was, while it clears an optional one.
  const auto& members = membersOf<R>();
  std::vector<json::Value> decided(members.size());
  R checked;
  support::Error first;
  auto src = json::SourceOfText(text);
  std::string key;
  if (src->Peek() == json::Kind::Null) {
    src->Skip();  // null sets nothing
  } else {
    src->Enter();
  }
  while (src->NextMember(key)) {
    int idx = match<R>(key);
    if (idx < 0) {
      if (!first) first = support::Error::New("json: unknown field " + support::Quote(key));
      src->Skip();
      continue;
    }
    json::Value val = src->Take();
    if (val.is_null()) {
      if (!members[idx].required) decided[idx] = json::Value();
      continue;
    }
    if (auto err = members[idx].read(checked, val); err && !first) first = err;
    decided[idx] = std::move(val);
  }
  if (auto err = src->Finish(first)) return err;
  R fresh;
  for (size_t i = 0; i < members.size(); ++i) {
    if (!decided[i].is_null()) members[i].read(fresh, decided[i]);
  }
  r = std::move(fresh);
  return {};
}

#define JORV_MODEL_BEGIN(R)                                         \
  template <>                                                       \
  const std::vector<MemberIO<R>>& membersOf<R>() {                  \
    using Record = R;                                               \
    static const std::vector<MemberIO<Record>> table = {
#define JORV_MEMBER_READ(R, N, K, T)                                 \
  [](Record& r, const json::Value& v) {                              \
    T t{};                                                           \
    if (auto err = readMember(v, t, #R, K)) return err;              \
    r.Set##N(std::move(t));                                          \
    return support::Error();                                         \
  }
#define JORV_OPTIONAL(R, N, K, T)                                                                      \
  {K, false,                                                                                           \
   [](const Record& r) { return r.Has##N() ? std::optional<Value>(ValueOf(r.Get##N())) : std::nullopt; }, \
   JORV_MEMBER_READ(R, N, K, T)},
#define JORV_REQUIRED(R, N, K, T) \
  {K, true, [](const Record& r) { return std::optional<Value>(ValueOf(r.Get##N())); }, JORV_MEMBER_READ(R, N, K, T)},
#define JORV_UNMARSHAL(R)
#define JORV_MODEL_END(R) \
  };                      \
  return table;           \
  }
#include "lib/services/jorv/api/models.def"
#undef JORV_MEMBER_READ

}  // namespace

#define JORV_MODEL_BEGIN(R)                                                     \
  support::Expected<Value::Entries> R::ToMap() const { return toMap(*this); }   \
  json::Value R::ToJSON() const { return toJSON(*this); }                       \
  std::string R::MarshalJSON() const { return json::Write(ToJSON()); }
#define JORV_OPTIONAL(R, N, K, T)
#define JORV_REQUIRED(R, N, K, T)
#define JORV_UNMARSHAL(R) \
  support::Error R::UnmarshalJSON(std::string_view text) { return unmarshal(*this, text); }
#define JORV_MODEL_END(R)
#include "lib/services/jorv/api/models.def"

}  // namespace jorv_service::api
