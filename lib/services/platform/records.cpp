// The descriptors of the tools' own records.
#include "lib/services/platform/records.h"

#include "lib/services/platform/api/models/model_info.h"

namespace platform_service {

#define MODEL_DECLARATIONS "lib/services/platform/records.def"
#define MODEL_PACKAGE "platform_service"
#include "lib/services/platform/api/models/define_infos.inc"

}  // namespace platform_service
