// The report tools' date window.
#include "lib/services/platform/report_window.h"

#include <time.h>

#include <cstdio>
#include <mutex>

namespace platform_service {

namespace {

// Guards report_clock, which SetReportClock may replace while another thread reads it.
std::mutex clock_mu;
platform::Clock report_clock;

std::string dateText(std::chrono::year_month_day d) {
  // A four-digit year needs 10 characters and the closing null, so 16 bytes leave some room.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

}  // namespace

std::chrono::year_month_day SystemLocalDate(std::chrono::system_clock::time_point t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm local {};
  tzset();  // localtime_r need not look at TZ again by itself
  localtime_r(&secs, &local);
  // The C struct counts years from 1900 and months from 0, so 124 and 2 become 2024 and March.
  return std::chrono::year_month_day{std::chrono::year(local.tm_year + 1900),
                                     std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                     std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

ReportWindow ReportWindowAt(std::chrono::system_clock::time_point now, const LocalDateFn& local_date) {
  std::chrono::year_month_day today = local_date(now);
  // Subtracting on a day count carries across months and leap days: 2024-03-05 less 7 days is
  // 2024-02-27.
  std::chrono::year_month_day start{std::chrono::sys_days(today) - std::chrono::days(7)};
  return {dateText(start), dateText(today)};
}

ReportWindow CurrentReportWindow() {
  platform::Clock clock;
  {
    // The clock is copied under the lock and called after its release, so a clock may itself call
    // SetReportClock without deadlock.
    std::lock_guard<std::mutex> lock(clock_mu);
    clock = report_clock;
  }
  return ReportWindowAt(clock ? clock() : std::chrono::system_clock::now());
}

void SetReportClock(platform::Clock clock) {
  std::lock_guard<std::mutex> lock(clock_mu);
  report_clock = std::move(clock);
}

}  // namespace platform_service
