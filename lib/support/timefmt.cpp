#include "lib/support/timefmt.h"

#include <cstdio>

namespace support {

Time ZeroTime() {
  using namespace std::chrono;
  return Time{sys_days{year{1} / January / 1}};
}

std::string FormatRFC3339Nano(const Time& t) {
  using namespace std::chrono;
  const sys_seconds local = t.utc + t.offset;
  const sys_days day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> tod{local - day};
  char buf[64];
  int y = static_cast<int>(ymd.year());
  int n = std::snprintf(buf, sizeof buf, "%s%04d-%02u-%02uT%02d:%02d:%02d", y < 0 ? "-" : "", y < 0 ? -y : y,
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                        static_cast<int>(tod.seconds().count()));
  std::string out(buf, static_cast<size_t>(n));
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

}  // namespace support
