// The descriptors of the resource service's own record.
#include "lib/services/platform/api/client/resource_service/resource_service_client.h"

#include "lib/records/record_info.h"

namespace platform_service::client::resource_service {

#define MODEL_DECLARATIONS "lib/services/platform/api/client/resource_service/resource_service_records.def"
#define MODEL_PACKAGE "resource_service"
#include "lib/records/define_infos.inc"

}  // namespace platform_service::client::resource_service
