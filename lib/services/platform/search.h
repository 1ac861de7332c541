// The search tools' match: a wildcard query tested against a record's name
// first and its description second, without regard to letter case.
#pragma once

#include <string_view>

#include "lib/support/glob.h"

namespace platform_service {

// The compiled query "*" + lower-cased query + "*" (support::FoldedContains);
// its failure is the matcher's compile error.
inline support::Expected<support::FoldedContains> CompileSearch(std::string_view query) {
  return support::FoldedContains::Compile(query);
}

// The name decides first; only when it does not match does the description.
inline bool SearchMatch(const support::FoldedContains& pattern, std::string_view name, std::string_view description) {
  return pattern.Match(name) || pattern.Match(description);
}

}  // namespace platform_service
