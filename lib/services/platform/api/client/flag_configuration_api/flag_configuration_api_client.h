// Client of the platform API's flag_configuration_api group: feature-flag configurations per environment.
#pragma once

#include "lib/services/platform/api/client/operation.h"

namespace platform_service::client::flag_configuration_api {

#define TOLVERN_OPERATIONS "lib/services/platform/api/client/flag_configuration_api/flag_configuration_api.def"
#define TOLVERN_CLIENT_SERVICE 0
#include "lib/services/platform/api/client/declare_operations.inc"

}  // namespace platform_service::client::flag_configuration_api
