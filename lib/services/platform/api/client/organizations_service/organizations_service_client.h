// Client of the platform API's organizations_service group: the listing of organizations.
#pragma once

#include "lib/services/platform/api/client/operation.h"

namespace platform_service::client::organizations_service {

#define TOLVERN_OPERATIONS "lib/services/platform/api/client/organizations_service/organizations_service.def"
#define TOLVERN_CLIENT_SERVICE 0
#include "lib/services/platform/api/client/declare_operations.inc"

}  // namespace platform_service::client::organizations_service
