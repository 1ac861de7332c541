// The descriptors of the token records.
#include "lib/platform/tokens.h"

#include "lib/services/platform/api/models/model_info.h"

namespace platform {

#define MODEL_DECLARATIONS "lib/platform/tokens.def"
#define MODEL_PACKAGE "platform"
#include "lib/services/platform/api/models/define_infos.inc"

}  // namespace platform
