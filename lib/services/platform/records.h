// The Orlan tools' own records, declared in records.def and run by the data
// model's engine: models::ToJSON(record) writes one, members in row order.
#pragma once

#include "lib/services/platform/api/models/models.h"

namespace platform_service {

#define MODEL_DECLARATIONS "lib/services/platform/records.def"
#include "lib/services/platform/api/models/declare_structs.inc"

}  // namespace platform_service
