// Slash-separated paths in the forms of Go's path/filepath.
#pragma once

#include <string>
#include <string_view>

namespace support {

// filepath.Clean: redundant separators and "." and ".." elements resolved;
// "." for an empty path.
std::string CleanPath(std::string_view path);
// filepath.Base: the last element, trailing slashes dropped; "." for an
// empty path, "/" for one of slashes only.
std::string PathBase(std::string_view path);

}  // namespace support
