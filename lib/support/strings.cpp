// Letter case, white space and splitting in the manner of Go's strings package.
#include "lib/support/strings.h"

#include <cwctype>
#include <locale.h>

#include "lib/support/utf8.h"

namespace support {

namespace {
// glibc's C.UTF-8 locale carries the Unicode simple case mappings.
locale_t utf8Locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

template <class F>
std::string mapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = DecodeRune(s, i, &len);
    if (r == 0xFFFD && len == 1) {
      AppendRune(out, 0xFFFD);  // Go maps invalid bytes to RuneError
    } else {
      AppendRune(out, f(r));
    }
    i += len;
  }
  return out;
}
}  // namespace

char32_t SimpleLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  locale_t l = utf8Locale();
  return l ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), l)) : r;
}

char32_t SimpleUpper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  locale_t l = utf8Locale();
  return l ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(r), l)) : r;
}

std::string ToLower(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80) ascii = false;
  if (ascii) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c += 32;
    return out;
  }
  return mapRunes(s, SimpleLower);
}

std::string ToUpper(std::string_view s) { return mapRunes(s, SimpleUpper); }

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t len;
    char32_t r = DecodeRune(s, start, &len);
    if (!IsSpace(r) || (r == 0xFFFD && len == 1)) break;
    start += len;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last rune.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    size_t len;
    char32_t r = DecodeRune(s, k, &len);
    if (k + len != end) {
      // Not a whole rune: an invalid byte, which is not space.
      break;
    }
    if (!IsSpace(r)) break;
    end = k;
  }
  return std::string(s.substr(start, end - start));
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t la, lb;
    char32_t ra = DecodeRune(a, i, &la);
    char32_t rb = DecodeRune(b, j, &lb);
    i += la;
    j += lb;
    if (ra == rb) continue;
    if (SimpleLower(ra) == SimpleLower(rb) || SimpleUpper(ra) == SimpleUpper(rb)) continue;
    return false;
  }
  return i == a.size() && j == b.size();
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    for (char c : s) out.emplace_back(1, c);
    return out;
  }
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + sep.size();
  }
}

bool HasPrefix(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}
bool HasSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  size_t start = 0;
  for (size_t i = s.find(from); i != std::string_view::npos; i = s.find(from, start)) {
    out.append(s.substr(start, i - start)).append(to);
    start = i + from.size();
  }
  out.append(s.substr(start));
  return out;
}

std::string CanonicalHeaderKey(std::string_view key) {
  static const std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  for (unsigned char c : key) {
    bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 kSpecials.find(static_cast<char>(c)) != std::string_view::npos;
    if (!token) return std::string(key);
  }
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

}  // namespace support
