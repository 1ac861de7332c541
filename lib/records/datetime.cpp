// Date-times of the records: the accepted text forms, the written form
// with three fraction digits in the value's own offset, and the date-time
// format check.
#include <cstdio>
#include <utility>

#include "lib/records/record_types.h"
#include "lib/support/text.h"

namespace records {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

int daysInMonth(int64_t y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A cursor over date-time text.
class Scan {
 public:
  explicit Scan(std::string_view s) : s_(s) {}
  bool done() const { return i_ == s_.size(); }
  size_t pos() const { return i_; }
  void seek(size_t p) { i_ = p; }
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool eat(char c) {
    if (!peek(c)) return false;
    ++i_;
    return true;
  }
  // Exactly n digits.
  bool digits(int n, int& out) {
    if (s_.size() - i_ < static_cast<size_t>(n)) return false;
    out = 0;
    for (int k = 0; k < n; ++k) {
      char c = s_[i_ + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i_ += n;
    return true;
  }
  // One or more fraction digits after '.', as nanoseconds (digits past the
  // ninth dropped); returns the digit count, 0 when there is no fraction.
  int fraction(int32_t& nanos, bool& bad) {
    nanos = 0;
    if (!eat('.')) return 0;
    int n = 0;
    int32_t scale = 100000000;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      if (n < 9) {
        nanos += (s_[i_] - '0') * scale;
        scale /= 10;
      }
      ++n;
      ++i_;
    }
    bad = n == 0;
    return n;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

bool parseDate(Scan& sc, int& y, int& m, int& d) {
  return sc.digits(4, y) && sc.eat('-') && sc.digits(2, m) && sc.eat('-') && sc.digits(2, d) && m >= 1 &&
         m <= 12 && d >= 1 && d <= daysInMonth(y, m);
}

bool parseClock(Scan& sc, int& hh, int& mm) { return sc.digits(2, hh) && sc.eat(':') && sc.digits(2, mm) && hh <= 23 && mm <= 59; }

// ±hh:mm, or ±hhmm when `colon` is false; returns the offset in seconds.
bool parseOffset(Scan& sc, bool colon, int32_t& offset) {
  int sign = sc.eat('+') ? 1 : sc.eat('-') ? -1 : 0;
  if (!sign) return false;
  int oh = 0, om = 0;
  if (!sc.digits(2, oh)) return false;
  if (colon && !sc.eat(':')) return false;
  if (!sc.digits(2, om) || oh > 23 || om > 59) return false;
  offset = sign * (oh * 3600 + om * 60);
  return true;
}

}  // namespace

DateTime DateTime::FromUnix(int64_t seconds, int32_t nanos, int32_t offset_seconds) {
  DateTime t;
  t.seconds_ = seconds;
  t.nanos_ = nanos;
  t.offset_ = offset_seconds;
  return t;
}

support::Expected<DateTime> DateTime::Parse(std::string_view text) {
  if (text.empty()) return FromUnix(0);
  auto bad = [&] { return support::Error::New("parsing time " + support::Quote(text) + ": not a date-time"); };
  Scan sc(text);
  int y = 0, mo = 0, d = 0, hh = 0, mi = 0, ss = 0;
  int32_t nanos = 0, offset = 0;
  if (!parseDate(sc, y, mo, d)) return bad();
  if (sc.done()) {
    // date alone: midnight UTC
  } else if (sc.eat(' ')) {
    // date, blank, hh:mm:ss with or without a fraction, no zone
    bool badFrac = false;
    if (!parseClock(sc, hh, mi) || !sc.eat(':') || !sc.digits(2, ss) || ss > 59) return bad();
    sc.fraction(nanos, badFrac);
    if (badFrac || !sc.done()) return bad();
  } else if (sc.eat('T')) {
    if (!parseClock(sc, hh, mi)) return bad();
    if (sc.eat(':')) {
      bool badFrac = false;
      if (!sc.digits(2, ss) || ss > 59) return bad();
      int frac = sc.fraction(nanos, badFrac);
      if (badFrac) return bad();
      const size_t zone = sc.pos();
      if (sc.done() || sc.eat('Z')) {
        // no zone, or Z: UTC
      } else if (!parseOffset(sc, true, offset)) {
        // ±hhmm only after exactly three or six fraction digits
        sc.seek(zone);
        if ((frac != 3 && frac != 6) || !parseOffset(sc, false, offset)) return bad();
      }
    } else {
      sc.eat('Z');  // hh:mm with or without Z: UTC
    }
    if (!sc.done()) return bad();
  } else {
    return bad();
  }
  int64_t local = daysFromCivil(y, mo, d) * kSecondsPerDay + hh * 3600 + mi * 60 + ss;
  return FromUnix(local - offset, nanos, offset);
}

namespace {

// A number in at least `width` digits, as %0*d writes it (written by hand:
// a long list of records writes many date-times).
void putDigits(char*& p, int64_t v, int width) {
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n < width) tmp[n++] = '0';
  while (n > 0) *p++ = tmp[--n];
}

}  // namespace

std::string DateTime::String() const {
  int64_t local = seconds_ + offset_;
  int64_t days = floorDiv(local, kSecondsPerDay);
  int64_t secs = local - days * kSecondsPerDay;
  int64_t y = 0;
  int mo = 0, d = 0;
  civilFromDays(days, y, mo, d);
  char buf[64];
  char* p = buf;
  // Go pads the year to four digits and puts a minus sign before it.
  if (y < 0) *p++ = '-';
  putDigits(p, y < 0 ? -y : y, 4);
  const std::pair<char, int64_t> fields[] = {{'-', mo}, {'-', d}, {'T', secs / 3600}, {':', secs / 60 % 60},
                                             {':', secs % 60}};
  for (const auto& [sep, v] : fields) {
    *p++ = sep;
    putDigits(p, v, 2);
  }
  *p++ = '.';
  putDigits(p, nanos_ / 1000000, 3);
  if (offset_ == 0) {
    *p++ = 'Z';
  } else {
    int off = offset_ < 0 ? -offset_ : offset_;
    *p++ = offset_ < 0 ? '-' : '+';
    putDigits(p, off / 3600, 2);
    *p++ = ':';
    putDigits(p, off / 60 % 60, 2);
  }
  return std::string(buf, static_cast<size_t>(p - buf));
}

// The "date-time" format: yyyy-mm-dd, T in either case, hh:mm:ss with an
// optional fraction, then Z (either case) or ±hh:mm; hours at most 23,
// minutes and seconds at most 59.
bool IsDateTimeText(std::string_view text) {
  Scan sc(text);
  int y = 0, mo = 0, d = 0, hh = 0, mi = 0, ss = 0;
  if (!parseDate(sc, y, mo, d)) return false;
  if (!sc.eat('T') && !sc.eat('t')) return false;
  if (!parseClock(sc, hh, mi) || !sc.eat(':') || !sc.digits(2, ss) || ss > 59) return false;
  int32_t nanos = 0;
  bool badFrac = false;
  sc.fraction(nanos, badFrac);
  if (badFrac) return false;
  if (sc.eat('Z') || sc.eat('z')) return sc.done();
  int sign = sc.eat('+') || sc.eat('-');
  int oh = 0, om = 0;
  return sign && sc.digits(2, oh) && sc.eat(':') && sc.digits(2, om) && sc.done();
}

}  // namespace records
