// Fuzz target for workflow YAML: no input may crash the YAML reader or the
// schema check, and every value read must survive a JSON round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/json/json.h"
#include "lib/json/yaml.h"
#include "lib/services/platform/workflow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::ParseYAML(text);
  if (v.ok()) {
    std::string once = json::Write(*v);
    auto again = json::Parse(once);
    if (!again.ok() || json::Write(*again) != once) std::abort();
  }
  (void)platform_service::ValidateWorkflowYAML(text);
  return 0;
}
