// Client of the platform API's repository_service group: the source-code repositories of an organization.
#pragma once

#include "lib/services/platform/api/client/operation.h"

namespace platform_service::client::repository_service {

#define TOLVERN_OPERATIONS "lib/services/platform/api/client/repository_service/repository_service.def"
#define TOLVERN_CLIENT_SERVICE 0
#include "lib/services/platform/api/client/declare_operations.inc"

}  // namespace platform_service::client::repository_service
