// The tree-text check of the records of part 0 (models_text_test.h).
#include "lib/services/platform/api/models/models_text_test.h"

namespace platform_service::models::detail::text_test {

void CheckRecordsOfPart0() {
  constexpr int base = __COUNTER__ + 1;
#define MODEL_RECORD(Name, F) CheckRecordInPart<0, __COUNTER__ - base, Name>();
#include "lib/services/platform/api/models/models.def"
}

}  // namespace platform_service::models::detail::text_test
