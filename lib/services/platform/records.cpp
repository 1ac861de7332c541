// The descriptors of the tools' own records.
#include "lib/services/platform/records.h"

#include "lib/records/record_info.h"

namespace platform_service {

#define MODEL_DECLARATIONS "lib/services/platform/records.def"
#define MODEL_PACKAGE "platform_service"
#include "lib/records/define_infos.inc"

}  // namespace platform_service
