// The descriptors of the token records.
#include "lib/platform/tokens.h"

#include "lib/records/record_info.h"

namespace platform {

#define MODEL_DECLARATIONS "lib/platform/tokens.def"
#define MODEL_PACKAGE "platform"
#include "lib/records/define_infos.inc"

}  // namespace platform
