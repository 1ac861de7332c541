// The display form of URLs and the scrub of passwords in free text.
#include "lib/support/redact.h"

namespace support {

std::string DisplayURL(std::string_view url) {
  if (url.find("://") != std::string_view::npos) return RedactURLPasswords(url);
  const std::string assumed = "https://";
  return RedactURLPasswords(assumed + std::string(url)).substr(assumed.size());
}

std::string RedactURLPasswords(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t p = text.find("://", i);
    if (p == std::string_view::npos) break;
    size_t authStart = p + 3;
    size_t end = authStart;
    while (end < text.size()) {
      char c = text[end];
      if (c == '/' || c == '?' || c == '#' || c == ' ' || c == '"' || c == '\'' || c == '\n' ||
          c == '\t' || c == '<' || c == '>')
        break;
      ++end;
    }
    std::string_view auth = text.substr(authStart, end - authStart);
    size_t at = auth.rfind('@');
    size_t colon = at == std::string_view::npos ? std::string_view::npos : auth.substr(0, at).find(':');
    out.append(text.substr(i, authStart - i));
    if (colon != std::string_view::npos) {
      out.append(auth.substr(0, colon + 1));
      out += "***";
      out.append(auth.substr(at));
    } else {
      out.append(auth);
    }
    i = end;
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace support
