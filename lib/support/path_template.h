// Filling "{name}" placeholders of a URL path template.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "lib/support/error.h"

namespace support {

// Whether a value goes into the path escaped as one segment here, or as the
// caller gives it (the caller has escaped it or vouches for it).
enum class PathValues { EscapeEach, AsGiven };

// The refusal of a value of exactly "." or "..": once a server or proxy
// normalizes the path, either would change which resource it names. For
// callers that check values before they fill a path.
Error CheckPathValue(std::string_view name, std::string_view value);

// Fills each "{name}" of `pattern` that has an entry in `values`, in one
// left-to-right pass (a filled value is never looked at again); placeholders
// without an entry stay as they are. Values refused by CheckPathValue fail
// the whole fill, escaped or not.
Expected<std::string> FillPathTemplate(std::string_view pattern, const std::map<std::string, std::string>& values,
                                       PathValues mode);

}  // namespace support
