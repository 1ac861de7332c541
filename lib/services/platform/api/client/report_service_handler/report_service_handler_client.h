// Client of the platform API's report_service_handler group: report widget data and the CI controllers of an organization.
#pragma once

#include "lib/services/platform/api/client/operation.h"

namespace platform_service::client::report_service_handler {

#define TOLVERN_OPERATIONS "lib/services/platform/api/client/report_service_handler/report_service_handler.def"
#define TOLVERN_CLIENT_SERVICE 0
#include "lib/services/platform/api/client/declare_operations.inc"

}  // namespace platform_service::client::report_service_handler
