// Client of the platform API's teams_service group: one team of an organization.
#pragma once

#include "lib/services/platform/api/client/operation.h"

namespace platform_service::client::teams_service {

#define TOLVERN_OPERATIONS "lib/services/platform/api/client/teams_service/teams_service.def"
#define TOLVERN_CLIENT_SERVICE 0
#include "lib/services/platform/api/client/declare_operations.inc"

}  // namespace platform_service::client::teams_service
