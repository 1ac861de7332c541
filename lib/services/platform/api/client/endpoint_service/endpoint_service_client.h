// Client of the platform API's endpoint_service group: the endpoints of a resource.
#pragma once

#include "lib/services/platform/api/client/operation.h"

namespace platform_service::client::endpoint_service {

#define TOLVERN_OPERATIONS "lib/services/platform/api/client/endpoint_service/endpoint_service.def"
#define TOLVERN_CLIENT_SERVICE 0
#include "lib/services/platform/api/client/declare_operations.inc"

}  // namespace platform_service::client::endpoint_service
