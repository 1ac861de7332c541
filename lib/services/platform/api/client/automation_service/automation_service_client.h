// Client of the platform API's automation_service group: the automations (workflows) of a component and their runs.
#pragma once

#include "lib/services/platform/api/client/operation.h"

namespace platform_service::client::automation_service {

#define TOLVERN_OPERATIONS "lib/services/platform/api/client/automation_service/automation_service.def"
#define TOLVERN_CLIENT_SERVICE 1
#include "lib/services/platform/api/client/declare_operations.inc"

}  // namespace platform_service::client::automation_service
