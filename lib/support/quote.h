// Go's quoting of strings and runes, as fmt's %q and strconv.Quote write it.
#pragma once

#include <string>
#include <string_view>

namespace support {

// strconv.Quote / fmt %q of a string.
std::string Quote(std::string_view s);
// %q of a rune ('x').
std::string QuoteRune(char32_t r);
bool IsPrint(char32_t r);  // strconv.IsPrint (approximation for non-ASCII ranges)

}  // namespace support
