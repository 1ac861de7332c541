// Go's time.Duration text: parsing and formatting.
#include "lib/support/duration.h"

#include "lib/support/quote.h"

namespace support {

namespace {

struct Unit {
  const char* name;
  uint64_t ns;
};
// Microseconds have three spellings: "us", and "s" after either the micro sign U+00B5 or the Greek
// mu U+03BC. Names are compared whole, so "m" and "ms" cannot be confused.
const Unit kUnits[] = {{"ns", 1},          {"us", 1000},        {"\xc2\xb5s", 1000},
                       {"\xce\xbcs", 1000}, {"ms", 1000000},     {"s", 1000000000ULL},
                       {"m", 60000000000ULL}, {"h", 3600000000000ULL}};

Error durationError(const char* what, std::string_view orig) {
  return Error::New(std::string("time: ") + what + " " + Quote(orig));
}

}  // namespace

Expected<Duration> ParseDuration(std::string_view orig) {
  // Adds up number and unit pairs as an unsigned magnitude and applies the sign last: "1h30m" is
  // 3600 s + 1800 s, or 5400000000000 ns.
  std::string_view s = orig;
  uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit, with or without a sign.
  if (s == "0") return Duration(0);
  if (s.empty()) return durationError("invalid duration", orig);
  // 2^63 is the magnitude of the lowest int64_t, one more than the highest; whether it is allowed
  // depends on the sign, checked at the end.
  const uint64_t kMax = 1ULL << 63;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return durationError("invalid duration", orig);
    // integer part
    uint64_t v = 0;
    size_t i = 0;
    bool overflow = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Tested before the multiplication; the flag stays set even if v wraps on later digits.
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
        // Fraction digits that no longer fit are skipped, not rejected. scale grows only together
        // with f, so f / scale remains the fraction.
        if (!over) {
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
    // ".5s" and "1.s" pass, a dot without digits on either side does not.
    if (!pre && !post) return durationError("invalid duration", orig);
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
    // Dividing the limit avoids overflow in the product below.
    if (v > kMax / unit->ns) return durationError("invalid duration", orig);
    v *= unit->ns;
    if (f > 0) {
      // For "1.5s", f is 5 and scale 10, which adds 500000000 ns; parts of a nanosecond are cut
      // off.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit->ns) / scale));
      if (v > kMax) return durationError("invalid duration", orig);
    }
    d += v;
    if (d > kMax) return durationError("invalid duration", orig);
  }
  // Negating d - 1 and then subtracting 1 reaches the lowest int64_t without overflow. It also
  // works for "-0s", where d - 1 wraps and converts to -1, giving 0.
  if (neg) return Duration(-static_cast<int64_t>(d - 1) - 1);
  if (d > kMax - 1) return durationError("invalid duration", orig);
  return Duration(static_cast<int64_t>(d));
}

namespace {
// Writes v/10^prec with trailing zeros of the fraction dropped; returns the
// integer part still to print (time.fmtFrac).
std::string fmtFrac(uint64_t& v, int prec) {
  // Digits are taken from the right and put in front: 1500000 with prec 6 returns ".5" and leaves
  // v at 1.
  std::string frac;
  bool print = false;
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
  // Adding 1 before negating keeps the lowest int64_t in range.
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
    // Has to run before u is printed, since it divides u down to the integer part.
    std::string frac = fmtFrac(u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    std::string frac = fmtFrac(u, 9);
    // Smaller units are kept even when zero: 5400 s becomes "1h30m0s".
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

}  // namespace support
