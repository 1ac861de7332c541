// Client of the platform API's property_service group: the extended properties of a resource.
#pragma once

#include "lib/services/platform/api/client/operation.h"

namespace platform_service::client::property_service {

#define TOLVERN_OPERATIONS "lib/services/platform/api/client/property_service/property_service.def"
#define TOLVERN_CLIENT_SERVICE 0
#include "lib/services/platform/api/client/declare_operations.inc"

}  // namespace platform_service::client::property_service
