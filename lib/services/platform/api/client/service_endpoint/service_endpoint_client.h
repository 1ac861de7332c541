// Client of the platform API's service_endpoint group: the components (services) of an organization.
#pragma once

#include "lib/services/platform/api/client/operation.h"

namespace platform_service::client::service_endpoint {

#define TOLVERN_OPERATIONS "lib/services/platform/api/client/service_endpoint/service_endpoint.def"
#define TOLVERN_CLIENT_SERVICE 0
#include "lib/services/platform/api/client/declare_operations.inc"

}  // namespace platform_service::client::service_endpoint
