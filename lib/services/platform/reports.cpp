// What the report tools share.
#include "lib/services/platform/reports.h"

#include <time.h>

#include <cstdio>
#include <mutex>

#include "lib/services/toolsets/params.h"

namespace platform_service {

namespace {

// Held for every read and write of report_clock, since tools running at the same time read it
// while it may be replaced.
std::mutex clock_mu;
platform::Clock report_clock;

std::string dateText(std::chrono::year_month_day d) {
  char buf[16];
  // Zero padding keeps the fixed YYYY-MM-DD shape for early years as well: year 812 is written as
  // 0812.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

}  // namespace

std::chrono::year_month_day SystemLocalDate(std::chrono::system_clock::time_point t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm local {};
  // No tzset() here: the C library's time-zone set-up is not safe to run
  // while another thread runs it (it frees and remakes its copy of TZ when
  // TZ is unset), and report tools run at the same time. main() sets the
  // zone up once before any thread starts; localtime_r only reads it.
  localtime_r(&secs, &local);
  return std::chrono::year_month_day{std::chrono::year(local.tm_year + 1900),
                                     std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                     std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

ReportWindow ReportWindowAt(std::chrono::system_clock::time_point now, const LocalDateFn& local_date) {
  std::chrono::year_month_day today = local_date(now);
  // The step back is made in whole calendar days and not in hours, so a clock change within the
  // week can't shift the start date. From 2024-04-01 it gives 2024-03-25.
  std::chrono::year_month_day start{std::chrono::sys_days(today) - std::chrono::days(7)};
  return {dateText(start), dateText(today)};
}

// Copies the clock inside the short locked block and calls it outside, so the lock is never held
// while a caller's function runs. An empty clock means the system clock.
ReportWindow CurrentReportWindow() {
  platform::Clock clock;
  {
    std::lock_guard<std::mutex> lock(clock_mu);
    clock = report_clock;
  }
  return ReportWindowAt(clock ? clock() : std::chrono::system_clock::now());
}

void SetReportClock(platform::Clock clock) {
  std::lock_guard<std::mutex> lock(clock_mu);
  report_clock = std::move(clock);
}

// Reads the three arguments in a fixed order and stops at the first failure, so a call with
// several bad arguments reports only the earliest. The two ids must be UUIDs, while the text only
// has to be a string that RequiredParam accepts.
support::Expected<ReportArgs> ReadReportArgs(const mcp::CallToolRequest& req, const std::string& text_name,
                                             const std::string& other_name) {
  auto text = toolsets::RequiredParam<std::string>(req, text_name);
  if (!text.ok()) return text.error();
  auto organization_id = toolsets::RequiredUuidParam(req, "organizationId");
  if (!organization_id.ok()) return organization_id.error();
  auto other_id = toolsets::RequiredUuidParam(req, other_name);
  if (!other_id.ok()) return other_id.error();
  return ReportArgs{std::move(*text), std::move(*organization_id), std::move(*other_id)};
}

// The names in text and other become the schema's parameter names, and a tool must pass the same
// ones to ReadReportArgs. "organizationId" is fixed in both functions and has to be changed in
// both together.
mcp::Tool NewReportTool(const char* name, const char* title, std::string description, ReportParam text,
                        ReportParam other) {
  using namespace toolsets;
  return NewTool(name, WithDescription(std::move(description)), WithTitleAnnotation(title),
                 WithReadOnlyHintAnnotation(true), WithString(text.name, Required(), Description(text.description)),
                 WithString("organizationId", Required(), Description("the organization ID (UUID)"),
                            Pattern(kUuidPattern)),
                 WithString(other.name, Required(), Description(other.description), Pattern(kUuidPattern)));
}

// Takes the body by value, so the caller's fields are kept while this function fills in the rest.
// Whatever the caller put in the fields set below is overwritten.
support::Expected<models::ReportReportServiceResponse> FetchSevenDayReport(
    const GetPlatformClientFn& getClient, const mcp::RequestContext& ctx, const std::string& widget_id,
    const std::string& organization_id, models::ReportServiceHandlerFetchReportDataBody body) {
  namespace report_service_handler = client::report_service_handler;
  // The window is taken once, so both dates come from the same reading of the clock even when the
  // call runs across midnight.
  ReportWindow window = CurrentReportWindow();
  body.StartDate = window.StartDate;
  body.EndDate = window.EndDate;
  body.OrgID = organization_id;
  body.TimeZone = "UTC";
  body.TimeFormat = "24h";
  body.DurationType = models::ReportDurationType(kLastSevenDays);
  auto api = NewServiceClient<report_service_handler::Client>(getClient, ctx);
  report_service_handler::ReportServiceHandlerFetchReportDataParams params;
  params.WidgetID = widget_id;
  // Moved only after the last field is set, because later changes to body would not reach the
  // request.
  params.Body = std::move(body);
  auto reply = api.ReportServiceHandlerFetchReportData(&params);
  // The API's error is handed back as it is, and the calling tool adds its own wording.
  if (!reply.ok()) return reply.error();
  return reply->GetPayload();
}

}  // namespace platform_service
