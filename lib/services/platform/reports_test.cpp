// Tests of the report tools' seven-day window in local dates.
#include "lib/services/platform/reports.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform_service {
namespace {

using std::chrono::system_clock;

system_clock::time_point utc(int y, unsigned m, unsigned d, int hour) {
  auto day = std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d));
  return day + std::chrono::hours(hour);
}

// Sets TZ for the test's duration.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (old) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_) setenv("TZ", old_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(ReportWindowTest, SevenCalendarDaysInLocalDates) {
  const struct {
    const char* zone;
    system_clock::time_point now;
    const char* start;
    const char* end;
  } cases[] = {
      {"UTC", utc(2024, 3, 5, 10), "2024-02-27", "2024-03-05"},           // across a leap day
      {"UTC", utc(2023, 3, 5, 10), "2023-02-26", "2023-03-05"},           // no leap day
      {"UTC", utc(2025, 1, 3, 0), "2024-12-27", "2025-01-03"},            // across the year
      {"UTC", utc(2024, 5, 1, 23), "2024-04-24", "2024-05-01"},           // across a month
      {"UTC", utc(2024, 3, 7, 12), "2024-02-29", "2024-03-07"},           // onto the leap day
      // The local date, not UTC's: 2024-03-01 02:00 UTC is still Feb 29 in New York.
      {"America/New_York", utc(2024, 3, 1, 2), "2024-02-22", "2024-02-29"},
      // ... and already Jan 1 in Kiritimati (UTC+14) at 10:00 UTC on Dec 31.
      {"Pacific/Kiritimati", utc(2024, 12, 31, 10), "2024-12-25", "2025-01-01"},
      // The night the clocks change (Europe: last Sunday of March).
      {"Europe/Berlin", utc(2024, 3, 31, 22), "2024-03-25", "2024-04-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.end);
    ZoneScope zone(c.zone);
    ReportWindow w = ReportWindowAt(c.now);
    EXPECT_EQ(w.StartDate, c.start);
    EXPECT_EQ(w.EndDate, c.end);
  }
}

TEST(ReportWindowTest, TheReportClockIsSettable) {
  ZoneScope zone("UTC");
  SetReportClock([] { return utc(2024, 3, 5, 8); });
  ReportWindow w = CurrentReportWindow();
  SetReportClock({});
  EXPECT_EQ(w.StartDate, "2024-02-27");
  EXPECT_EQ(w.EndDate, "2024-03-05");
  // Back on the system clock.
  EXPECT_NE(CurrentReportWindow().EndDate, "2024-03-05");
}

TEST(ReportWindowTest, DatesOfEarlyYearsKeepFourDigits) {
  auto w = ReportWindowAt(utc(2024, 1, 1, 0), [](system_clock::time_point) {
    return std::chrono::year_month_day{std::chrono::year(812), std::chrono::month(1), std::chrono::day(3)};
  });
  EXPECT_EQ(w.StartDate, "0811-12-27");
  EXPECT_EQ(w.EndDate, "0812-01-03");
}

}  // namespace
}  // namespace platform_service
