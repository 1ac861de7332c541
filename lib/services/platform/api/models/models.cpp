// The declarations expanded into the engine's descriptors: member tables,
// one RecordInfo per record and one EnumInfo per enumeration.
#include "lib/services/platform/api/models/models.h"

#include "lib/records/record_info.h"

namespace platform_service::models {
#define MODEL_DECLARATIONS "lib/services/platform/api/models/models.def"
#define MODEL_PACKAGE "models"
#include "lib/records/define_infos.inc"

namespace detail {
namespace {
using records::detail::EnumInfo;
using records::detail::RecordInfo;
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
