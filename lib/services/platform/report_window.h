// The report tools' date window: the last seven calendar days, in local
// dates of the machine that runs the server.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "lib/platform/auth.h"

namespace platform_service {

struct ReportWindow {
  std::string StartDate;  // YYYY-MM-DD, seven calendar days before EndDate
  std::string EndDate;    // YYYY-MM-DD, today
};

// The local calendar date of an instant.
using LocalDateFn = std::function<std::chrono::year_month_day(std::chrono::system_clock::time_point)>;

// In the process's time zone (TZ when set, otherwise the system's), read
// anew on every call.
std::chrono::year_month_day SystemLocalDate(std::chrono::system_clock::time_point t);

ReportWindow ReportWindowAt(std::chrono::system_clock::time_point now, const LocalDateFn& local_date = SystemLocalDate);

// The window of a call made now, on the report clock.
ReportWindow CurrentReportWindow();

// Replaces the report clock (the system clock when empty). For tests.
void SetReportClock(platform::Clock clock);

}  // namespace platform_service
