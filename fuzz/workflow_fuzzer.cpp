// Fuzz target for workflow YAML: no input may crash the YAML reader or the
// schema check, and every value read must survive a JSON round trip. Read
// within a memory limit, a text gives what it gives without one, or the
// memory error; a budget's shares give back all they took.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "lib/json/json.h"
#include "lib/json/yaml.h"
#include "lib/logging/logging.h"
#include "lib/services/platform/workflow.h"

namespace {
// The reader's warnings (a later YAML version, a reserved directive) would
// flood the run's output.
const bool kQuiet = [] {
  logging::SetLevel(logging::Level::Error);
  return true;
}();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::ParseYAML(text);
  if (v.ok()) {
    std::string once = json::Write(*v);
    auto again = json::Parse(once);
    if (!again.ok() || json::Write(*again) != once) std::abort();
  }
  const std::string whole = v.ok() ? json::Write(*v) : "error: " + v.error().Text();
  json::MemoryBudget budget(512 << 10);
  for (size_t limit : {size_t{96} << 10, size_t{512} << 10}) {
    json::MemoryBudget::Share share(budget);
    auto within = limit == budget.limit() ? json::ParseYAML(text, {.share = &share})
                                          : json::ParseYAML(text, {.max_memory = limit});
    if (!within.ok() && within.error().As<json::MemoryLimitError>()) continue;
    const std::string got = within.ok() ? json::Write(*within) : "error: " + within.error().Text();
    if (got != whole) std::abort();
    if (!within.ok() && share.taken() != 0) std::abort();
  }
  if (budget.used() != 0) std::abort();
  (void)platform_service::ValidateWorkflowYAML(text);
  return 0;
}
