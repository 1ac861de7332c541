// The Orlan tools' own records, declared in records.def and run by the
// record engine: records::ToJSON(record) writes one, members in row order.
#pragma once

#include "lib/records/records.h"

namespace platform_service {

#define MODEL_DECLARATIONS "lib/services/platform/records.def"
#include "lib/records/declare_structs.inc"

}  // namespace platform_service
