// The query models (Filter, ReleaseFlowRuntimeMapping): records that travel
// as query parameters, member by member, and have a JSON form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json/json.h"
#include "lib/services/jorv/api/value.h"
#include "lib/support/error.h"

namespace jorv_service::api {

// Per optional member M: GetM (the empty value when unset), GetMOk (nullptr
// when unset), HasM, SetM. Per required member: GetM, GetMOk, SetM.
#define JORV_MODEL_BEGIN(R)                                          \
  class R final : public MappedNullable {                            \
   public:                                                           \
    static constexpr std::string_view kTypeName = "api." #R;         \
    support::Expected<Value::Entries> ToMap() const override;        \
    json::Value ToJSON() const override;                             \
    /* The JSON text of ToMap, keys sorted. */                       \
    std::string MarshalJSON() const;                                 \
    bool operator==(const R&) const = default;
#define JORV_OPTIONAL(R, N, K, T)                                    \
    T Get##N() const { return N##_ ? *N##_ : T(); }                  \
    const T* Get##N##Ok() const { return N##_ ? &*N##_ : nullptr; }  \
    bool Has##N() const { return N##_.has_value(); }                 \
    R& Set##N(T v) {                                                 \
      N##_ = std::move(v);                                           \
      return *this;                                                  \
    }                                                                \
                                                                     \
   private:                                                          \
    std::optional<T> N##_;                                           \
                                                                     \
   public:
#define JORV_REQUIRED(R, N, K, T)                                    \
    const T& Get##N() const { return N##_; }                         \
    const T* Get##N##Ok() const { return &N##_; }                    \
    R& Set##N(T v) {                                                 \
      N##_ = std::move(v);                                           \
      return *this;                                                  \
    }                                                                \
                                                                     \
   private:                                                          \
    T N##_{};                                                        \
                                                                     \
   public:
// Reads a JSON object: every required key must be there ("no value given
// for required property %v"); then strictly: an unknown member or a value
// of the wrong JSON type fails, in any occurrence of a repeated key, and
// null leaves a member empty. On failure the record keeps its content.
#define JORV_UNMARSHAL(R) support::Error UnmarshalJSON(std::string_view text);
#define JORV_MODEL_END(R) };
#include "lib/services/jorv/api/models.def"

}  // namespace jorv_service::api
