// Client of the platform API's extension_service group: the extension manifests of an organization.
#pragma once

#include "lib/services/platform/api/client/operation.h"

namespace platform_service::client::extension_service {

#define TOLVERN_OPERATIONS "lib/services/platform/api/client/extension_service/extension_service.def"
#define TOLVERN_CLIENT_SERVICE 0
#include "lib/services/platform/api/client/declare_operations.inc"

}  // namespace platform_service::client::extension_service
