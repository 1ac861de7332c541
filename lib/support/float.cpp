// Go's text forms of floating-point numbers.
#include "lib/support/float.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace support {

float ToFloat32(double v) {
  // The midpoint between the largest float and 2^128 rounds up (the largest
  // float's last digit is odd); a finite double beyond the float range may
  // not be converted directly.
  constexpr double kOverflow = 0x1.ffffffp127;
  constexpr float kMax = std::numeric_limits<float>::max();
  if (std::isfinite(v) && std::fabs(v) > kMax) {
    float limit = std::fabs(v) >= kOverflow ? std::numeric_limits<float>::infinity() : kMax;
    return std::signbit(v) ? -limit : limit;
  }
  return static_cast<float>(v);
}

std::string FormatFloatG(double v, int bits) {
  if (bits == 32) v = ToFloat32(v);
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  std::to_chars_result res;
  // %v uses the shortest digits with 'e' for exponents < -4 or >= 21.
  double a = std::fabs(v);
  bool useExp = a != 0 && (a < 1e-4 || a >= 1e21);
  if (bits == 32) {
    float f = static_cast<float>(v);
    res = std::to_chars(buf, buf + sizeof buf, f,
                        useExp ? std::chars_format::scientific : std::chars_format::fixed);
  } else {
    res = std::to_chars(buf, buf + sizeof buf, v,
                        useExp ? std::chars_format::scientific : std::chars_format::fixed);
  }
  return std::string(buf, res.ptr);
}

std::optional<double> ParseFloat(std::string_view s) {
  std::string t(s);
  std::string clean;
  // Go allows underscores only with base prefixes; plain decimal forms suffice here.
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return std::nullopt;
  if (t.find_first_of("xXpP") != std::string::npos) return std::nullopt;
  if (errno == ERANGE && std::isinf(v)) return std::nullopt;
  return v;
}

std::string FormatFloatShortest(double v, int bits) {
  if (bits == 32) v = ToFloat32(v);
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
  int exp = std::atoi(sci.c_str() + sci.find('e') + 1);
  if (v == 0 || (exp >= -4 && exp < 6)) return shortest(std::chars_format::fixed);
  return sci;
}

}  // namespace support
