// Go-compatible text helpers: UTF-8, case folding, quoting, durations, URLs.
#include "lib/support/text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <locale.h>

namespace support {

// --- UTF-8 -------------------------------------------------------------

char32_t DecodeRune(std::string_view s, size_t i, size_t* len) {
  // Requires i < s.size(), since the lead byte is read without a test. An ill-formed sequence
  // yields U+FFFD with *len 1, so a caller can step over one byte and go on, while a U+FFFD that
  // was really encoded in the text comes back with *len 3.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c0 = b(i);
  *len = 1;
  if (c0 < 0x80) return c0;
  // The bounds test comes first, so a sequence cut short by the end of the text counts as
  // ill-formed and nothing past the end is read.
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  // C0 and C1 could encode only values below 0x80, which one byte already holds, so the range
  // starts at C2. For C3 A9 the result is (0x03 << 6) | 0x29 = 0xE9.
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
    // After F0, a second byte below 90 would encode a value that fits in three bytes; after F4,
    // one above 8F would go past 0x10FFFF.
    if (c0 == 0xF0 && c1 < 0x90) return 0xFFFD;
    if (c0 == 0xF4 && c1 > 0x8F) return 0xFFFD;
    *len = 4;
    return ((c0 & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  }
  return 0xFFFD;
}

// Surrogates and values above 0x10FFFF are replaced first, so the bytes appended are well-formed
// for any r. For 0x20AC the three-byte branch writes E2 82 AC.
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

// Needs i < s.size(), as DecodeRune does. Both halves of the test matter: a properly encoded
// U+FFFD has length 3 and must count as valid.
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

// Ill-formed bytes are replaced one at a time, so 41 FF FE becomes "A" and two U+FFFD. The result
// can outgrow the reserved size, because one such byte turns into three.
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

// --- case and space --------------------------------------------------------------

namespace {
// glibc's C.UTF-8 locale carries the Unicode simple case mappings.
locale_t utf8Locale() {
  // The handle is created on first use, then shared and kept for the life of the process. It is
  // null when neither spelling of the locale name can be loaded, and callers must test for that.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

// Rebuilds the text with f applied to its valid runes. The byte length may change, since f can
// return a rune whose encoding is longer or shorter than the one it was given.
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
  // ASCII is settled without the locale, so a null handle affects only runes from 0x80 up, which
  // then come back unchanged.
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
  // One byte from 0x80 up sends the whole text through mapRunes, which also replaces ill-formed
  // bytes. Pure ASCII is lowered in a plain copy and needs no decoding.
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

// One rune maps to one rune, so a letter whose full upper case takes two letters is not expanded.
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
  // Works backwards without decoding the whole text. For a trailing U+3000 (E3 80 80), k moves
  // from the last byte back to E3, the decoded length 3 reaches end exactly, and the rune is
  // dropped.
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
  // The two positions advance separately because runes that fold together may differ in length:
  // "k" is one byte, the Kelvin sign U+212A three.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t la, lb;
    char32_t ra = DecodeRune(a, i, &la);
    char32_t rb = DecodeRune(b, j, &lb);
    i += la;
    j += lb;
    if (ra == rb) continue;
    // Both directions are tried because some letters meet in only one of them: the two small
    // sigmas, U+03C2 and U+03C3, differ in lower case but share one capital.
    if (SimpleLower(ra) == SimpleLower(rb) || SimpleUpper(ra) == SimpleUpper(rb)) continue;
    return false;
  }
  // Leftover bytes on either side mean that one text is just the beginning of the other, which is
  // not equality.
  return i == a.size() && j == b.size();
}

// Decides by excluded ranges, so a rune that is not listed counts as printable. The ASCII space
// passes, but the other runes that IsSpace accepts do not, and the quoting code therefore writes
// those as escapes.
bool IsPrint(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD) return false;
  if (r >= 0xD800 && r < 0xE000) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB) ||
      r == 0xFFFE || r == 0xFFFF || r > 0x10FFFF)
    return false;
  return true;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator has to be handled apart: find would match it at start without moving on,
  // and the loop below would not end.
  if (sep.empty()) {
    for (char c : s) out.emplace_back(1, c);
    return out;
  }
  // n separators give n + 1 pieces, empty ones included: "a,,b" split at "," gives "a", "" and
  // "b", and an empty text gives one empty string.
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
  // An empty pattern would match at the same place again and again, so the text is returned as it
  // stands.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t start = 0;
  // The search resumes behind the match in the source, so inserted text is not searched again:
  // replacing "a" by "aa" in "aba" gives "aabaa" and stops.
  for (size_t i = s.find(from); i != std::string_view::npos; i = s.find(from, start)) {
    out.append(s.substr(start, i - start)).append(to);
    start = i + from.size();
  }
  out.append(s.substr(start));
  return out;
}

// --- paths and header names ---------------------------------------------------------

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  // Works on the text alone and does not look at the file system, so symbolic links play no part
  // in how ".." is resolved.
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  for (size_t i = 0; i < path.size();) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    // ".." cancels the part before it unless that is itself a kept "..". With nothing to cancel, a
    // relative path keeps it and a rooted one drops it: "a/../../b" becomes "../b", "/../b"
    // becomes "/b".
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  // Parts can cancel out entirely, as in "a/..", and the result must still name a directory.
  return out.empty() ? "." : out;
}

std::string PathBase(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Stripping stops at one character, so a path made of slashes alone arrives here as "/". Without
  // this return, the code below would give an empty name for it.
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string CanonicalHeaderKey(std::string_view key) {
  static const std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  // One byte outside the token set, such as a space, makes the whole key come back untouched
  // rather than partly recased.
  for (unsigned char c : key) {
    bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 kSpecials.find(static_cast<char>(c)) != std::string_view::npos;
    if (!token) return std::string(key);
  }
  std::string out(key);
  // The first letter and each letter right after a hyphen become upper case, the others lower:
  // "content-TYPE" becomes "Content-Type".
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

// --- quoting -------------------------------------------------------------------------

static const char kHexLower[] = "0123456789abcdef";

static void appendEscapedRune(std::string& out, char32_t r, char quote) {
  // Must come before the IsPrint test: the quote and the backslash are printable and would
  // otherwise go out unescaped, ending or garbling the literal.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < 0x20 || r == 0x7F) {
    out += "\\x";
    out += kHexLower[(r >> 4) & 0xF];
    out += kHexLower[r & 0xF];
  } else if (r < 0x10000) {
    out += "\\u";
    for (int s = 12; s >= 0; s -= 4) out += kHexLower[(r >> s) & 0xF];
  } else {
    out += "\\U";
    for (int s = 28; s >= 0; s -= 4) out += kHexLower[(r >> s) & 0xF];
  }
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = DecodeRune(s, i, &len);
    // An ill-formed byte is shown by its own value, FF as \xff, so it stays distinct from a U+FFFD
    // that was in the text, which is printed as itself.
    if (r == 0xFFFD && len == 1) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHexLower[c >> 4];
      out += kHexLower[c & 0xF];
    } else {
      appendEscapedRune(out, r, '"');
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string QuoteRune(char32_t r) {
  std::string out = "'";
  // Values that are not valid runes turn into U+FFFD here, which IsPrint accepts, so they appear
  // as that character between the quotes.
  if (r > 0x10FFFF || (r >= 0xD800 && r < 0xE000)) r = 0xFFFD;
  appendEscapedRune(out, r, '\'');
  out += '\'';
  return out;
}

std::string FormatFloatG(double v, int bits) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  std::to_chars_result res;
  // %v uses the shortest digits with 'e' for exponents < -4 or >= 21.
  double a = std::fabs(v);
  // Zero is left out because it is below 1e-4 and would print as "0e+00". With these limits 1e20
  // is written out in full and 1e21 prints as "1e+21".
  bool useExp = a != 0 && (a < 1e-4 || a >= 1e21);
  if (bits == 32) {
    // Narrowing first lets to_chars look for the fewest digits that identify the float: 0.1f gives
    // "0.1", while the same value taken as a double would need many more.
    float f = static_cast<float>(v);
    res = std::to_chars(buf, buf + sizeof buf, f,
                        useExp ? std::chars_format::scientific : std::chars_format::fixed);
  } else {
    res = std::to_chars(buf, buf + sizeof buf, v,
                        useExp ? std::chars_format::scientific : std::chars_format::fixed);
  }
  return std::string(buf, res.ptr);
}

std::string FormatFloatShortest(double v, int bits) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto shortest = [&](std::chars_format fmt) {
    auto res = bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), fmt)
                          : std::to_chars(buf, buf + sizeof buf, v, fmt);
    return std::string(buf, res.ptr);
  };
  // The decimal exponent of the shortest digits decides the form.
  std::string sci = shortest(std::chars_format::scientific);
  // The exponent is read back from the printed form. 123456 gives "1.23456e+05", exponent 5, and
  // is printed as "123456"; 1234567 has exponent 6 and stays "1.234567e+06".
  int exp = std::atoi(sci.c_str() + sci.find('e') + 1);
  if (v == 0 || (exp >= -4 && exp < 6)) return shortest(std::chars_format::fixed);
  return sci;
}

std::optional<double> ParseFloat(std::string_view s) {
  std::string t(s);
  std::string clean;
  // Go allows underscores only with base prefixes; plain decimal forms suffice here.
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &end);
  // The number must take up the whole text, so "1.5abc" is refused instead of being read as 1.5.
  if (end != t.c_str() + t.size()) return std::nullopt;
  // strtod also reads hexadecimal floats such as 0x1p3; these letters give them away, and they are
  // refused.
  if (t.find_first_of("xXpP") != std::string::npos) return std::nullopt;
  // ERANGE is set for underflow as well. Only a result too large to hold is refused; a tiny one is
  // returned as strtod rounded it. A literal "inf" does not set ERANGE and passes.
  if (errno == ERANGE && std::isinf(v)) return std::nullopt;
  return v;
}

// --- time.Time -------------------------------------------------------------------------

Time ZeroTime() {
  using namespace std::chrono;
  return Time{sys_days{year{1} / January / 1}};
}

std::string FormatRFC3339Nano(const Time& t) {
  using namespace std::chrono;
  // Adding the offset moves the instant to local wall-clock time, which can then be split into
  // fields as if it were UTC.
  const sys_seconds local = t.utc + t.offset;
  // floor, not truncation toward zero, keeps times before 1970 on the right day: one second before
  // the epoch falls on 1969-12-31, and tod is 23:59:59 rather than negative.
  const sys_days day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> tod{local - day};
  char buf[64];
  int y = static_cast<int>(ymd.year());
  // The sign is printed apart from the digits so that the year keeps four of them: -5 becomes
  // "-0005".
  int n = std::snprintf(buf, sizeof buf, "%s%04d-%02u-%02uT%02d:%02d:%02d", y < 0 ? "-" : "", y < 0 ? -y : y,
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                        static_cast<int>(tod.seconds().count()));
  std::string out(buf, static_cast<size_t>(n));
  // Nanoseconds of 120000000 print as ".120000000" and are cut to ".12". Since the value is not
  // zero, the trimming loop meets a nonzero digit before it reaches the dot.
  if (t.nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", static_cast<int>(t.nanos));
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (t.offset.count() == 0) return out + "Z";
  // Minutes of the offset, truncated toward zero; its seconds are not shown.
  long long zone = t.offset.count() / 60;
  out += zone < 0 ? '-' : '+';
  if (zone < 0) zone = -zone;
  std::snprintf(buf, sizeof buf, "%02lld:%02lld", zone / 60, zone % 60);
  return out + buf;
}

// --- durations -------------------------------------------------------------------------

namespace {

struct Unit {
  const char* name;
  uint64_t ns;
};
// The micro sign U+00B5 and the Greek mu U+03BC look alike and are both accepted. Names are
// compared whole, so the order of the entries does not matter and "m" cannot match "ms".
const Unit kUnits[] = {{"ns", 1},          {"us", 1000},        {"\xc2\xb5s", 1000},
                       {"\xce\xbcs", 1000}, {"ms", 1000000},     {"s", 1000000000ULL},
                       {"m", 60000000000ULL}, {"h", 3600000000000ULL}};

Error durationError(const char* what, std::string_view orig) {
  return Error::New(std::string("time: ") + what + " " + Quote(orig));
}

}  // namespace

Expected<Duration> ParseDuration(std::string_view orig) {
  std::string_view s = orig;
  uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit. The sign is already gone, so "-0" and "+0"
  // pass too.
  if (s == "0") return Duration(0);
  if (s.empty()) return durationError("invalid duration", orig);
  // The sum is kept as an unsigned magnitude of up to 2^63, one more than int64_t can hold,
  // because the most negative duration has exactly that magnitude.
  const uint64_t kMax = 1ULL << 63;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return durationError("invalid duration", orig);
    // integer part
    uint64_t v = 0;
    size_t i = 0;
    bool overflow = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Tested before the multiplication, while v is still exact. Once the flag is set it stays
      // set, so later wraparound of v does no harm: the digits are read to their end and then
      // refused.
      if (v > (kMax - 1) / 10) overflow = true;
      v = v * 10 + (s[i] - '0');
      if (v > kMax) overflow = true;
      ++i;
    }
    if (overflow) return durationError("invalid duration", orig);
    bool pre = i != 0;
    s.remove_prefix(i);
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t k = 0;
      bool over = false;
      while (k < s.size() && s[k] >= '0' && s[k] <= '9') {
        if (!over) {
          // Fraction digits that no longer fit are read but ignored. f and scale stop growing
          // together, so their ratio stays right, and only precision beyond what f holds is lost.
          if (f > (kMax - 1) / 10) {
            over = true;
          } else {
            f = f * 10 + (s[k] - '0');
            scale *= 10;
          }
        }
        ++k;
      }
      post = k != 0;
      s.remove_prefix(k);
    }
    // Digits on one side of the dot are enough: ".5s" and "1.s" are accepted, ".s" is not.
    if (!pre && !post) return durationError("invalid duration", orig);
    // The unit runs up to the next digit or dot, so "1h30m" is read as 1 and "h", then 30 and "m"
    // on the next round.
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    if (u == 0) return durationError("missing unit in duration", orig);
    std::string_view unitName = s.substr(0, u);
    s.remove_prefix(u);
    const Unit* unit = nullptr;
    for (const auto& cand : kUnits)
      if (unitName == cand.name) unit = &cand;
    if (!unit) {
      return Error::New("time: unknown unit " + Quote(unitName) + " in duration " + Quote(orig));
    }
    // Comparing by division finds an overflow before the multiplication below could wrap.
    if (v > kMax / unit->ns) return durationError("invalid duration", orig);
    v *= unit->ns;
    if (f > 0) {
      // In "1.5h", v is already 3600000000000, f is 5 and scale is 10, so 5 * (3600000000000 / 10)
      // adds 1800000000000, which makes 90 minutes.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit->ns) / scale));
      if (v > kMax) return durationError("invalid duration", orig);
    }
    d += v;
    if (d > kMax) return durationError("invalid duration", orig);
  }
  // Subtracting one before the cast and again after the negation reaches the minimum: for d = 2^63
  // the cast sees 2^63 - 1, which fits, and the result is -2^63.
  if (neg) return Duration(-static_cast<int64_t>(d - 1) - 1);
  // A positive duration ends at 2^63 - 1, so the one extra magnitude that is allowed for negative
  // values is refused here.
  if (d > kMax - 1) return durationError("invalid duration", orig);
  return Duration(static_cast<int64_t>(d));
}

namespace {
// Writes v/10^prec with trailing zeros of the fraction dropped; returns the
// integer part still to print (time.fmtFrac).
std::string fmtFrac(uint64_t& v, int prec) {
  std::string frac;
  bool print = false;
  // Digits are taken from the right and zeros are skipped until the first other digit. With v =
  // 1500000 and prec 6 the result is ".5" and v is left as 1; with no nonzero digit the result is
  // empty, without a dot.
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) frac.insert(frac.begin(), '.');
  return frac;
}
}  // namespace

std::string FormatDuration(Duration dur) {
  int64_t d = dur.count();
  if (d == 0) return "0s";
  bool neg = d < 0;
  // The minimum int64_t has no positive counterpart, so one is added before the negation and given
  // back in unsigned arithmetic.
  uint64_t u = neg ? static_cast<uint64_t>(-(d + 1)) + 1 : static_cast<uint64_t>(d);
  std::string out;
  if (u < 1000000000ULL) {
    int prec = 0;
    const char* unit;
    if (u < 1000) {
      unit = "ns";
    } else if (u < 1000000) {
      prec = 3;
      unit = "\xc2\xb5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string frac = fmtFrac(u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    // For 5400.5 seconds the fraction is ".5" and u becomes 5400. That gives "0.5s", then
    // "30m0.5s" from u = 90, then "1h30m0.5s". Once a larger unit appears, the smaller ones are
    // printed even when zero.
    std::string frac = fmtFrac(u, 9);
    std::string s = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      s = std::to_string(u % 60) + "m" + s;
      u /= 60;
      if (u > 0) s = std::to_string(u) + "h" + s;
    }
    out = s;
  }
  return neg ? "-" + out : out;
}

// --- URL escaping ----------------------------------------------------------------------

namespace {
const char kHexUpper[] = "0123456789ABCDEF";
bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

template <class Keep>
std::string escapeWith(std::string_view s, Keep keep, bool spacePlus) {
  std::string out;
  out.reserve(s.size());
  // Iterating as unsigned char keeps c >> 4 within 0 to 15 for bytes from 0x80 up; a negative char
  // would index outside the digit table.
  for (unsigned char c : s) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && spacePlus) {
      out += '+';
    } else {
      out += '%';
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 0xF];
    }
  }
  return out;
}

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Expected<std::string> unescape(std::string_view s, bool plusSpace) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // The length test comes first, so both digits are read only when they exist. On failure the
      // message quotes the escape as far as the text goes, at most three characters.
      if (i + 2 >= s.size() || unhex(s[i + 1]) < 0 || unhex(s[i + 2]) < 0) {
        std::string bad(s.substr(i, std::min<size_t>(3, s.size() - i)));
        return Error::New("invalid URL escape " + Quote(bad));
      }
      // "%2F" gives 2 * 16 + 15 = 47, the slash. Decoding yields raw bytes, which need not form
      // valid UTF-8.
      out += static_cast<char>(unhex(s[i + 1]) * 16 + unhex(s[i + 2]));
      i += 2;
    } else if (c == '+' && plusSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}
}  // namespace

std::string QueryEscape(std::string_view s) {
  return escapeWith(s, unreserved, true);
}

std::string PathEscape(std::string_view s) {
  // For a single path segment: a slash is written as %2F so that it does not split the segment,
  // and a space as %20 because a plus sign stands for itself in a path.
  return escapeWith(
      s,
      [](unsigned char c) {
        return unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
      },
      false);
}

std::string EncodeQueryValues(const std::map<std::string, std::vector<std::string>>& values) {
  std::string out;
  // The map's order makes the output sorted by key, while values keep their list order: a = {1, 2}
  // and b = {"x y"} give "a=1&a=2&b=x+y". A key with an empty list leaves no trace.
  for (const auto& [key, list] : values) {
    std::string k = QueryEscape(key);
    for (const auto& v : list) {
      if (!out.empty()) out += '&';
      out += k;
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

Expected<std::string> QueryUnescape(std::string_view s) { return unescape(s, true); }

std::map<std::string, std::vector<std::string>> ParseQuery(std::string_view query) {
  std::map<std::string, std::vector<std::string>> out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // The query moves past this piece before any continue, so a skipped piece cannot hold up the
    // loop.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Pieces that are empty, contain a semicolon or fail to decode are dropped without an error,
    // and the rest are still returned.
    if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
    size_t eq = piece.find('=');
    auto key = QueryUnescape(piece.substr(0, eq));
    // A piece without "=" is a key with an empty value. Repeated keys collect their values in the
    // order met.
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (!key || !value) continue;
    out[key.value()].push_back(value.value());
  }
  return out;
}
Expected<std::string> PathUnescape(std::string_view s) { return unescape(s, false); }

// --- URL parsing -------------------------------------------------------------------------

namespace {

// Go's shouldEscape for the path of a URL (encodePath mode).
bool keepInPath(unsigned char c) {
  if (unreserved(c)) return true;
  switch (c) {
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
    case '!': case '(': case ')': case '*': case '\'':
      return true;
    default:
      return false;
  }
}

std::string escapePath(std::string_view p) { return escapeWith(p, keepInPath, false); }

bool keepInUserinfo(unsigned char c) {
  if (unreserved(c)) return true;
  switch (c) {
    case '$': case '&': case '+': case ',': case ';': case '=': case '!': case '(': case ')':
    case '*': case '\'':
      return true;
    default:
      return false;
  }
}

Error parseError(std::string_view raw, const std::string& msg) {
  return Error::New("parse " + Quote(raw) + ": " + msg);
}

}  // namespace

std::string URL::Hostname() const {
  std::string h = host;
  // A bracketed IPv6 address contains colons of its own, so it is cut at the bracket: "[::1]:80"
  // gives "::1".
  if (!h.empty() && h[0] == '[') {
    size_t e = h.find(']');
    return e == std::string::npos ? h.substr(1) : h.substr(1, e - 1);
  }
  size_t c = h.rfind(':');
  if (c != std::string::npos) return h.substr(0, c);
  return h;
}

std::string URL::Port() const {
  size_t start = 0;
  if (!host.empty() && host[0] == '[') {
    size_t e = host.find(']');
    if (e == std::string::npos) return "";
    // The search for the port starts behind the bracket, so the colons of an IPv6 address are not
    // mistaken for it.
    start = e + 1;
  }
  size_t c = host.find(':', start);
  if (c == std::string::npos) return "";
  return host.substr(c + 1);
}

std::string URL::EscapedPath() const {
  // raw_path is used only while it still decodes to path. If a caller changes path alone, the old
  // spelling no longer matches and the escaped form is built anew.
  if (!raw_path.empty()) {
    auto dec = PathUnescape(raw_path);
    if (dec.ok() && dec.value() == path) return raw_path;
  }
  if (path == "*") return "*";
  return escapePath(path);
}

static std::string urlString(const URL& u, bool redact) {
  std::string out;
  if (!u.scheme.empty()) out += u.scheme + ":";
  if (!u.opaque.empty()) {
    out += u.opaque;
  } else {
    if (!u.scheme.empty() || !u.host.empty() || u.has_user) {
      if (!u.host.empty() || !u.path.empty() || u.has_user) out += "//";
      if (u.has_user) {
        out += escapeWith(u.user, keepInUserinfo, false);
        if (u.password) out += ":" + (redact ? std::string("***") : escapeWith(*u.password, keepInUserinfo, false));
        out += "@";
      }
      out += u.host;
    }
    std::string p = u.EscapedPath();
    // Without this slash a relative path would run into the host name.
    if (!p.empty() && p[0] != '/' && !u.host.empty()) out += "/";
    if (out.empty()) {
      // A relative path such as "a:b" would be read back as scheme "a"; written as "./a:b" it
      // stays a path.
      size_t colon = p.find(':');
      size_t slash = p.find('/');
      if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) out += "./";
    }
    out += p;
  }
  if (u.force_query || !u.raw_query.empty()) out += "?" + u.raw_query;
  if (!u.fragment.empty()) out += "#" + escapeWith(u.fragment, keepInPath, false);
  return out;
}

std::string URL::String() const { return urlString(*this, false); }
std::string URL::Redacted() const {
  if (!password) return String();
  return urlString(*this, true);
}

Expected<URL> ParseURL(std::string_view raw) {
  URL u;
  std::string_view rest = raw;
  // The fragment is cut off first, so a "?", ":" or "/" inside it cannot be taken for another part
  // of the URL.
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    auto frag = PathUnescape(rest.substr(hash + 1));
    if (!frag.ok()) return parseError(raw, frag.error().Text());
    u.fragment = frag.value();
    rest = rest.substr(0, hash);
  }
  for (unsigned char c : rest) {
    if (c < 0x20 || c == 0x7F) return parseError(raw, "net/url: invalid control character in URL");
  }
  // Scheme.
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    // These characters may occur in a scheme but not begin it. A leading one, like any character
    // that cannot belong to a scheme, ends the search, and the text is treated as having no
    // scheme.
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return parseError(raw, "missing protocol scheme");
      u.scheme = ToLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (HasSuffix(rest, "?") && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.force_query = true;
    rest = rest.substr(0, rest.size() - 1);
  } else {
    size_t q = rest.find('?');
    if (q != std::string_view::npos) {
      u.raw_query = std::string(rest.substr(q + 1));
      rest = rest.substr(0, q);
    }
  }
  if (!HasPrefix(rest, "/")) {
    // Text such as "mailto:a@b" has no slash after the scheme, so the remainder is kept undecoded
    // and the host and path stay unset.
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return u;
    }
    size_t colon = rest.find(':');
    size_t slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return parseError(raw, "first path segment in URL cannot contain colon");
    }
  }
  if ((!u.scheme.empty() || !HasPrefix(rest, "///")) && HasPrefix(rest, "//")) {
    std::string_view authority = rest.substr(2);
    std::string_view after;
    size_t slash = authority.find('/');
    if (slash != std::string_view::npos) {
      after = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    rest = after;
    // The last "@" separates the host, so an earlier one belongs to the user information, whose
    // first colon then divides user from password.
    size_t at = authority.rfind('@');
    std::string_view hostPart = authority;
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      hostPart = authority.substr(at + 1);
      u.has_user = true;
      size_t colon = userinfo.find(':');
      auto user = PathUnescape(colon == std::string_view::npos ? userinfo : userinfo.substr(0, colon));
      if (!user.ok()) return parseError(raw, "net/url: invalid userinfo");
      u.user = user.value();
      if (colon != std::string_view::npos) {
        auto pw = PathUnescape(userinfo.substr(colon + 1));
        if (!pw.ok()) return parseError(raw, "net/url: invalid userinfo");
        u.password = pw.value();
      }
    }
    // Host: validate the port and decode escapes in reg-names.
    std::string_view hp = hostPart;
    size_t portStart = std::string_view::npos;
    // In "[::1]:80" the bracket closes at index 4 and the port part starts at index 5. Anything
    // other than a colon right behind the bracket is refused.
    if (HasPrefix(hp, "[")) {
      size_t close = hp.find(']');
      if (close == std::string_view::npos) return parseError(raw, "missing ']' in host");
      if (close + 1 < hp.size()) {
        if (hp[close + 1] != ':') return parseError(raw, "invalid port " + Quote(hp.substr(close + 1)) + " after host");
        portStart = close + 1;
      }
    } else {
      size_t colon = hp.rfind(':');
      if (colon != std::string_view::npos) portStart = colon;
    }
    if (portStart != std::string_view::npos) {
      std::string_view port = hp.substr(portStart);
      // Index 0 is the colon itself. A colon with no digits behind it passes, so "host:" is
      // accepted.
      for (size_t i = 1; i < port.size(); ++i) {
        if (port[i] < '0' || port[i] > '9') {
          return parseError(raw, "invalid port " + Quote(port) + " after host");
        }
      }
    }
    // Go refuses bytes that cannot stand in a host name.
    for (unsigned char c : hostPart) {
      if (c >= 0x80 || unreserved(c) || c == '%') continue;
      // strchr also finds the terminating zero of its string, hence the separate test for c.
      if (std::strchr("$&'()*+,;=:[]<>\"", c) != nullptr && c != 0) continue;
      return parseError(raw, "invalid character " + Quote(std::string(1, static_cast<char>(c))) +
                                 " in host name");
    }
    auto host = PathUnescape(hostPart);
    if (!host.ok()) return parseError(raw, host.error().Text());
    u.host = host.value();
  }
  auto path = PathUnescape(rest);
  if (!path.ok()) return parseError(raw, path.error().Text());
  u.path = path.value();
  // The spelling is kept only when escaping the path would not reproduce it: "/a%2Fb" decodes to
  // "/a/b", which escapes to "/a/b", so the original must be remembered for EscapedPath.
  if (escapePath(u.path) != rest) u.raw_path = std::string(rest);
  return u;
}

std::string RedactURLPasswords(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t p = text.find("://", i);
    if (p == std::string_view::npos) break;
    size_t authStart = p + 3;
    // The authority is taken to end at a path, query or fragment mark, or at a blank, quote or
    // angle bracket, since the URL may sit in the middle of prose or markup.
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
