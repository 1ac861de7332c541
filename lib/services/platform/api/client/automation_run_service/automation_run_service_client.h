// Client of the platform API's automation_run_service group: the trigger of an automation run.
#pragma once

#include "lib/services/platform/api/client/operation.h"

namespace platform_service::client::automation_run_service {

#define TOLVERN_OPERATIONS "lib/services/platform/api/client/automation_run_service/automation_run_service.def"
#define TOLVERN_CLIENT_SERVICE 0
#include "lib/services/platform/api/client/declare_operations.inc"

}  // namespace platform_service::client::automation_run_service
