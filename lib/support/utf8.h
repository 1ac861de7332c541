// UTF-8 as Go reads it: one U+FFFD per invalid byte.
#pragma once

#include <string>
#include <string_view>

namespace support {

// Decodes one rune at s[i]; returns the rune (0xFFFD for an invalid byte) and
// sets *len to the bytes consumed (1 for an invalid byte).
char32_t DecodeRune(std::string_view s, size_t i, size_t* len);
void AppendRune(std::string& out, char32_t r);
bool ValidUTF8(std::string_view s);
// Invalid bytes replaced by U+FFFD, one replacement per bad byte.
std::string ToValidUTF8(std::string_view s);

}  // namespace support
