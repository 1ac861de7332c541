// The query models (Filter, ReleaseFlowRuntimeMapping): records of the record
// engine, declared in models.def, that travel as query parameters, member by
// member, and have a JSON form.
#pragma once

#include <string>
#include <string_view>

#include "lib/json/json.h"
#include "lib/records/records.h"
#include "lib/services/jorv/api/value.h"
#include "lib/support/error.h"

namespace jorv_service::api {

// Each model has the accessors of its members (GetM, GetMOk, HasM for the
// optional ones, SetM) and is a MappedNullable: ToMap gives the members that
// are set, in declared order.
#define MODEL_DECLARATIONS "lib/services/jorv/api/models.def"
#define MODEL_ACCESSORS
#define MODEL_STRUCT_BASE final : public MappedNullable
#define MODEL_STRUCT_EXTRA(R)                                    \
  static constexpr std::string_view kTypeName = "api." #R;       \
  ::support::Expected<Value::Entries> ToMap() const override;    \
  ::json::Value ToJSON() const override;                         \
  /* The JSON text of ToMap, keys sorted. */                     \
  std::string MarshalJSON() const;                               \
  bool operator==(const R&) const = default;                     \
  JORV_READS_##R
// A model with a required member reads JSON: every required key must be
// there ("no value given for required property %v"); then strictly: an
// unknown member or a value of the wrong JSON type fails, in any occurrence
// of a repeated key, and null leaves a member empty. On failure the record
// keeps its content. Go's client gives the other models no reader of their
// own, so they get none.
#define JORV_READS_Filter
#define JORV_READS_ReleaseFlowRuntimeMapping ::support::Error UnmarshalJSON(std::string_view text);
#include "lib/records/declare_structs.inc"
#undef JORV_READS_Filter
#undef JORV_READS_ReleaseFlowRuntimeMapping

}  // namespace jorv_service::api
