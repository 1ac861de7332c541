// The records read from tokens and from the identity service, declared in
// tokens.def and read by the data model's engine (models::Parse).
#pragma once

#include "lib/platform/settings.h"
#include "lib/services/platform/api/models/models.h"

namespace platform {

#define MODEL_DECLARATIONS "lib/platform/tokens.def"
#include "lib/services/platform/api/models/declare_structs.inc"

}  // namespace platform
