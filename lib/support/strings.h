// Letter case, white space and splitting with the results of Go's strings
// package (Unicode simple case folding).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace support {

std::string ToLower(std::string_view s);  // strings.ToLower (Unicode simple folding)
std::string ToUpper(std::string_view s);  // strings.ToUpper
std::string TrimSpace(std::string_view s);  // strings.TrimSpace (Unicode white space)
bool EqualFold(std::string_view a, std::string_view b);  // strings.EqualFold
char32_t SimpleLower(char32_t r);
char32_t SimpleUpper(char32_t r);
bool IsSpace(char32_t r);  // unicode.IsSpace
// The value of a hexadecimal digit of either case; -1 for any other byte.
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
std::vector<std::string> Split(std::string_view s, std::string_view sep);
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);

// strings.ReplaceAll.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
// textproto.CanonicalMIMEHeaderKey: "content-type" -> "Content-Type"; a key
// holding a blank or a byte outside the header token set is kept as it is.
std::string CanonicalHeaderKey(std::string_view key);

}  // namespace support
