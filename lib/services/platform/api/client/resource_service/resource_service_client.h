// Client of the platform API's resource_service group: the platform's
// resource tree and its event stream.
#pragma once

#include "lib/services/platform/api/client/operation.h"

namespace platform_service::client::resource_service {

// One event of the resource stream (resource_service_records.def).
#define MODEL_DECLARATIONS "lib/services/platform/api/client/resource_service/resource_service_records.def"
#include "lib/records/declare_structs.inc"

#define TOLVERN_OPERATIONS "lib/services/platform/api/client/resource_service/resource_service.def"
#define TOLVERN_CLIENT_SERVICE 1
#include "lib/services/platform/api/client/declare_operations.inc"

}  // namespace platform_service::client::resource_service
