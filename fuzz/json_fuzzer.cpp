// Fuzz target for the JSON reader and writer: no input may crash them, and
// whatever reads back must write the same text twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  json::ParseOptions opts;
  opts.max_depth = 512;
  auto v = json::Parse(text, opts);
  if (!v.ok()) return 0;
  for (bool html : {true, false}) {
    std::string once = json::Write(*v, {.escape_html = html, .sort_keys = false});
    auto again = json::Parse(once, opts);
    if (!again.ok()) std::abort();
    if (json::Write(*again, {.escape_html = html, .sort_keys = false}) != once) std::abort();
  }
  json::Write(*v, {.escape_html = true, .sort_keys = true});
  return 0;
}
