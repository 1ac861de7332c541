// The query models' descriptors, their map and JSON form, and the strict
// reading of those with a required member.
#include "lib/services/jorv/api/models.h"

#include "lib/records/record_info.h"

namespace jorv_service::api {

#define MODEL_DECLARATIONS "lib/services/jorv/api/models.def"
#define MODEL_PACKAGE "api"
#define MODEL_ACCESSORS
#include "lib/records/define_infos.inc"

namespace {

// Kept beside the engine's reader, as Go's client does it: the text is read
// first as a map, so a top level that is not an object fails as the map's
// type error and required keys must be there as they stand, before the
// record is read (strictly, into a fresh one that replaces `r`).
template <class R>
support::Error unmarshalStrict(R& r, std::string_view text) {
  auto parsed = json::Parse(text);
  if (!parsed) return parsed.error();
  if (!parsed->is_object() && !parsed->is_null()) {
    return json::UnmarshalTypeError(parsed->go_decode_kind(), "map[string]interface {}");
  }
  for (const auto& m : R::kInfo.all()) {
    if ((m.checks & records::detail::kRequired) && !parsed->find(m.key_view())) {
      return support::Error::New("no value given for required property " + std::string(m.key_view()));
    }
  }
  auto fresh = records::Parse<R>(text, {.disallow_unknown = true});
  if (!fresh.ok()) return fresh.error();
  r = std::move(*fresh);
  return {};
}

}  // namespace

// ToMap takes each member that its GetMOk finds set. Texts and lists of
// query models always have a JSON form.
#define MODEL_RECORD(Name, Form)                          \
  support::Expected<Value::Entries> Name::ToMap() const { \
    Value::Entries out;
#define MODEL_MEMBER(Rec, Member, Key, Type, Empty, Checks) \
  if (const auto* v = Get##Member##Ok()) out.emplace_back(Key, ValueOf(*v));
#define MODEL_END(Name)                                                                              \
  return out;                                                                                        \
  }                                                                                                  \
  json::Value Name::ToJSON() const {                                                                 \
    return ::jorv_service::api::ToJSON(Value::Map("interface {}", ToMap().value())).value();         \
  }                                                                                                  \
  std::string Name::MarshalJSON() const { return json::Write(ToJSON()); }
#include "lib/services/jorv/api/models.def"

support::Error ReleaseFlowRuntimeMapping::UnmarshalJSON(std::string_view text) { return unmarshalStrict(*this, text); }

}  // namespace jorv_service::api
