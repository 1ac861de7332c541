// The records read from tokens and from the identity service, declared in
// tokens.def and read by the record engine (records::Parse).
#pragma once

#include "lib/platform/settings.h"
#include "lib/records/records.h"

namespace platform {

#define MODEL_DECLARATIONS "lib/platform/tokens.def"
#include "lib/records/declare_structs.inc"

}  // namespace platform
