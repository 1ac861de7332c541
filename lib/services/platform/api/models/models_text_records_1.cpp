// The tree-text check of the records of part 1 (models_text_test.h).
#include "lib/services/platform/api/models/models_text_test.h"

namespace platform_service::models::detail::text_test {

void CheckRecordsOfPart1() {
  constexpr int base = __COUNTER__ + 1;
#define MODEL_RECORD(Name, F) CheckRecordInPart<1, __COUNTER__ - base, Name>();
#include "lib/services/platform/api/models/models.def"
}

}  // namespace platform_service::models::detail::text_test
