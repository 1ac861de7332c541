// What the report tools share: their seven-day window in local dates of the
// machine that runs the server, their three arguments, and the report-data
// request over that window.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "lib/platform/auth.h"
#include "lib/services/platform/api/client/report_service_handler/report_service_handler_client.h"
#include "lib/services/platform/tools.h"

namespace platform_service {

struct ReportWindow {
  std::string StartDate;  // YYYY-MM-DD, seven calendar days before EndDate
  std::string EndDate;    // YYYY-MM-DD, today
};

// The local calendar date of an instant.
using LocalDateFn = std::function<std::chrono::year_month_day(std::chrono::system_clock::time_point)>;

// In the process's time zone (TZ when set, otherwise the system's) as the
// C library set it up: once at program start (main's tzset()), or again by
// a test that changes TZ and calls tzset() itself. It never calls tzset(),
// so that report tools may run at the same time.
std::chrono::year_month_day SystemLocalDate(std::chrono::system_clock::time_point t);

ReportWindow ReportWindowAt(std::chrono::system_clock::time_point now, const LocalDateFn& local_date = SystemLocalDate);

// The window of a call made now, on the report clock.
ReportWindow CurrentReportWindow();

// Replaces the report clock (the system clock when empty). For tests.
void SetReportClock(platform::Clock clock);

// The arguments every report tool reads, in this order: a text (the widget
// or report id), "organizationId" and a second UUID.
struct ReportArgs {
  std::string Text;
  std::string OrganizationId;
  std::string OtherId;
};
support::Expected<ReportArgs> ReadReportArgs(const mcp::CallToolRequest& req, const std::string& text_name,
                                             const std::string& other_name);

// A report tool's definition: read-only, its text parameter, then
// "organizationId" and the second UUID, all required.
struct ReportParam {
  const char* name;
  const char* description;
};
mcp::Tool NewReportTool(const char* name, const char* title, std::string description, ReportParam text,
                        ReportParam other);

// Fetches a widget's data over the current window: `body` as given plus the
// window's dates, the organization, "UTC", "24h" and "LAST_7_DAYS".
support::Expected<models::ReportReportServiceResponse> FetchSevenDayReport(
    const GetPlatformClientFn& getClient, const mcp::RequestContext& ctx, const std::string& widget_id,
    const std::string& organization_id, models::ReportServiceHandlerFetchReportDataBody body);

inline constexpr const char* kLastSevenDays = "LAST_7_DAYS";

}  // namespace platform_service
