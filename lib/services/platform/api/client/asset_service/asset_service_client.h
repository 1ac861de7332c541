// Client of the platform API's asset_service group: the asset store: branch attributes and security issues.
#pragma once

#include "lib/services/platform/api/client/operation.h"

namespace platform_service::client::asset_service {

#define TOLVERN_OPERATIONS "lib/services/platform/api/client/asset_service/asset_service.def"
#define TOLVERN_CLIENT_SERVICE 0
#include "lib/services/platform/api/client/declare_operations.inc"

}  // namespace platform_service::client::asset_service
