// Client of the platform API's user_preferences_service group: the preferences of a user.
#pragma once

#include "lib/services/platform/api/client/operation.h"

namespace platform_service::client::user_preferences_service {

#define TOLVERN_OPERATIONS "lib/services/platform/api/client/user_preferences_service/user_preferences_service.def"
#define TOLVERN_CLIENT_SERVICE 0
#include "lib/services/platform/api/client/declare_operations.inc"

}  // namespace platform_service::client::user_preferences_service
