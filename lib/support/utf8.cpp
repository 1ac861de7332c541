// UTF-8 decoding and encoding with Go's treatment of invalid bytes.
#include "lib/support/utf8.h"

namespace support {

char32_t DecodeRune(std::string_view s, size_t i, size_t* len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c0 = b(i);
  *len = 1;
  if (c0 < 0x80) return c0;
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(i + 1)) return 0xFFFD;
    *len = 2;
    return ((c0 & 0x1F) << 6) | (b(i + 1) & 0x3F);
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0xFFFD;
    unsigned char c1 = b(i + 1);
    if (c0 == 0xE0 && c1 < 0xA0) return 0xFFFD;  // overlong
    if (c0 == 0xED && c1 > 0x9F) return 0xFFFD;  // surrogate
    *len = 3;
    return ((c0 & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (b(i + 2) & 0x3F);
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0xFFFD;
    unsigned char c1 = b(i + 1);
    if (c0 == 0xF0 && c1 < 0x90) return 0xFFFD;
    if (c0 == 0xF4 && c1 > 0x8F) return 0xFFFD;
    *len = 4;
    return ((c0 & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  }
  return 0xFFFD;
}

void AppendRune(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r < 0xE000)) r = 0xFFFD;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

static bool badAt(std::string_view s, size_t i, size_t* len) {
  char32_t r = DecodeRune(s, i, len);
  return r == 0xFFFD && *len == 1;
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len;
    if (badAt(s, i, &len)) return false;
    i += len;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    if (badAt(s, i, &len)) {
      AppendRune(out, 0xFFFD);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace support
