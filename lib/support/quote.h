// Go's quoting of strings and runes, as fmt's %q and strconv.Quote write it.
#pragma once

#include <string>
#include <string_view>

namespace support {

// strconv.Quote / fmt %q of a string.
std::string Quote(std::string_view s);
// %q of a rune ('x').
std::string QuoteRune(char32_t r);
// strconv.IsPrint: a letter, mark, number, punctuation, symbol or the ASCII
// space (Unicode 15.0.0); every other rune is escaped by the quoting.
bool IsPrint(char32_t r);

}  // namespace support
