// The tool "logs_list": the last entries of one step's log, read with a
// direct GET of the platform client.
#include <algorithm>
#include <cstdio>

#include "lib/logging/logging.h"
#include "lib/services/platform/records.h"
#include "lib/services/platform/tools.h"
#include "lib/services/toolsets/params.h"
#include "lib/services/toolsets/results.h"
#include "lib/support/text.h"

namespace platform_service {

namespace {

constexpr const char* kStepLogPath =
    "/v1/resources/{componentId}/runs/{runId}/attempts/{runAttempt}/jobs/{jobName}/steps/{stepId}/log";
constexpr uint32_t kDefaultLogEntries = 100;
constexpr uint32_t kMaxLogEntries = 1000;

// A limit from 1 to 1000 bounds the entries; none gives the default and a
// larger one (a negative one too, taken as unsigned) the upper bound.
uint32_t maxEntries(const std::optional<int32_t>& limit) {
  if (!limit) return kDefaultLogEntries;
  return std::min(static_cast<uint32_t>(*limit), kMaxLogEntries);
}

// The last `max` entries of the log body, in log order. The walk goes from
// the end and finds the lines in place, so that lines before the last `max`
// are never decoded and a body of many short lines is not copied line by line.
support::Expected<std::vector<records::Box<Log>>> lastEntries(const std::string& body, uint32_t max) {
  std::vector<records::Box<Log>> entries;
  const std::string_view text = body;
  for (size_t end = text.size(); entries.size() < max;) {
    const size_t nl = end ? text.rfind('\n', end - 1) : std::string_view::npos;
    const size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
    const std::string_view line = text.substr(begin, end - begin);
    if (!line.empty()) {
      auto wrapper = records::Parse<LogWrapper>(line);
      if (!wrapper.ok()) return support::Error::New("error parsing log line: " + wrapper.error().Text());
      entries.emplace_back(wrapper->Result ? *wrapper->Result : Log{});
    }
    if (begin == 0) break;
    end = begin - 1;
  }
  std::reverse(entries.begin(), entries.end());
  return entries;
}

}  // namespace

ToolDefinition CreateLogsListTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "logs_list", WithDescription(t("TOOL_LOGS_LIST", "List logs for a step in a component run")),
      WithTitleAnnotation("Logs - List"), WithReadOnlyHintAnnotation(true),
      WithString("componentId", Required(), Description("the componentId (UUID)"), Pattern(kUuidPattern)),
      WithString("runId", Required(), Description("the runId (UUID)"), Pattern(kUuidPattern)),
      WithNumber("runAttempt", Required(), Description("the runAttempt (number)")),
      WithString("jobName", Required(), Description("the jobName")),
      WithString("stepId", Required(), Description("the stepId")),
      WithNumber("limit", Description("maximum number of logs to retrieve (0 for default max, max is 1000)")));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto component_id = RequiredUuidParam(req, "componentId");
    if (!component_id.ok()) return NewToolResultError(component_id.error().Text());
    auto run_id = RequiredUuidParam(req, "runId");
    if (!run_id.ok()) return NewToolResultError(run_id.error().Text());
    auto run_attempt = RequiredParam<double>(req, "runAttempt");
    if (!run_attempt.ok()) return NewToolResultError(run_attempt.error().Text());
    auto job_name = RequiredParam<std::string>(req, "jobName");
    if (!job_name.ok()) return NewToolResultError(job_name.error().Text());
    auto step_id = RequiredParam<std::string>(req, "stepId");
    if (!step_id.ok()) return NewToolResultError(step_id.error().Text());
    auto limit = OptionalInt32Param(req, "limit");
    if (!limit.ok()) return NewToolResultError(limit.error().Text());

    char attempt_text[400];
    std::snprintf(attempt_text, sizeof attempt_text, "%f", *run_attempt);
    logging::Info("ORLAN: TOOL 'logs_list' Invoked for componentId : " + *component_id + ", runId : " + *run_id +
                  ", runAttempt : " + attempt_text + ", jobName : " + *job_name + ", stepId : " + *step_id +
                  " and limit  " + std::to_string(limit->value_or(0)));
    const uint32_t max = maxEntries(*limit);

    auto client = getClient(ctx);
    // The texts are escaped here, one path segment each; "." and ".." are
    // refused by ReplaceVariables.
    auto path = platform::ReplaceVariables(
        kStepLogPath, {{"componentId", support::PathEscape(*component_id)},
                       {"runId", support::PathEscape(*run_id)},
                       {"runAttempt", TruncateToInt64(*run_attempt)},
                       {"jobName", support::PathEscape(*job_name)},
                       {"stepId", support::PathEscape(*step_id)}});
    if (!path.ok()) return ApiErrorResult("error calling logs endpoint", path.error());
    platform::ExecuteResult got = client->ExecuteGet(*path, ctx.Serving());
    if (got.error) return ApiErrorResult("error calling logs endpoint", got.error);

    auto entries = lastEntries(got.body, max);
    if (!entries.ok()) return NewToolResultError(entries.error().Text());
    LogsAnswer answer;
    answer.Logs = std::move(*entries);
    return NewToolResultJSONFromText(records::Marshal(answer));
  };
  return {std::move(tool), std::move(handler)};
}

}  // namespace platform_service
