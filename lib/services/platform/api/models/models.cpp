// The declarations expanded into the engine's descriptors: member tables,
// one RecordInfo per record and one EnumInfo per enumeration.
#include "lib/services/platform/api/models/model_info.h"

namespace platform_service::models {
namespace detail {
namespace {

#define TY_TEXT ScalarTag<Kind::Text, std::string>
#define TY_BOOL ScalarTag<Kind::Bool>
#define TY_INT32 ScalarTag<Kind::Int32>
#define TY_INT64 ScalarTag<Kind::Int64>
#define TY_INT64_TEXT ScalarTag<Kind::Int64Text>
#define TY_FLOAT ScalarTag<Kind::Float>
#define TY_DOUBLE ScalarTag<Kind::Double>
#define TY_DATE_TIME ScalarTag<Kind::DateTime>
#define TY_BYTES ScalarTag<Kind::Bytes>
#define TY_FREE ScalarTag<Kind::Free, json::Value>
#define TY_ENUM(X) EnumTag<X>
#define TY_RECORD(X) RecordTag<X>
#define TY_LIST(E) ListTag<E>
#define TY_MAP(E) MapTag<E>
#define EMPTY_OMIT Empty::Omitted
#define EMPTY_NULL Empty::Null
#define EMPTY_ZERO_TIME Empty::ZeroTime
#define FORM_PLAIN detail::Form::Plain
#define FORM_ANY detail::Form::Any

// Each member's C++ type must be the slot its descriptor names.
#define MODEL_MEMBER(Rec, Member, Key, Type, E, Checks) \
  static_assert(SlotFits<decltype(Rec::Member)>(Type::desc, E), #Rec "." #Member);
#include "lib/services/platform/api/models/models.def"

#define MODEL_RECORD(Name, F) constexpr MemberInfo kMembers_##Name[] = {
#define MODEL_MEMBER(Rec, Member, Key, Type, E, Checks) \
  {#Member, Key, Type::desc, E, Checks, [](void* r) -> void* { return &static_cast<Rec*>(r)->Member; }},
#define MODEL_END(Name) };
#include "lib/services/platform/api/models/models.def"

}  // namespace
}  // namespace detail

#define MODEL_ENUM(Name, Values) \
  constinit const detail::EnumInfo Name::kInfo = detail::MakeEnumInfo<Name>(#Name, Values);
#define MODEL_RECORD(Name, F)                                                                                   \
  constinit const detail::RecordInfo Name::kInfo = detail::MakeRecordInfo<Name>(#Name, F, detail::kMembers_##Name); \
  support::Error Name::UnmarshalBinary(std::string_view data) {                                                  \
    Name fresh;                                                                                                  \
    if (auto err = detail::UnmarshalBinary(kInfo, &fresh, data)) return err;                                    \
    *this = std::move(fresh);                                                                                    \
    return {};                                                                                                   \
  }
#include "lib/services/platform/api/models/models.def"

namespace detail {
namespace {
#define MODEL_RECORD(Name, F) &Name::kInfo,
const RecordInfo* const kAllRecords[] = {
#include "lib/services/platform/api/models/models.def"
};
#define MODEL_ENUM(Name, Values) &Name::kInfo,
const EnumInfo* const kAllEnums[] = {
#include "lib/services/platform/api/models/models.def"
};
}  // namespace

std::span<const RecordInfo* const> AllRecords() { return kAllRecords; }
std::span<const EnumInfo* const> AllEnums() { return kAllEnums; }

}  // namespace detail
}  // namespace platform_service::models
