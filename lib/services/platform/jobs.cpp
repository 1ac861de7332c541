// The tool "automation_jobs_list": the jobs of one run of an automation.
#include "lib/logging/logging.h"
#include "lib/services/platform/api/client/automation_service/automation_service_client.h"
#include "lib/services/platform/tools.h"
#include "lib/services/toolsets/params.h"
#include "lib/services/toolsets/results.h"

namespace platform_service {

namespace automation_service = client::automation_service;

// There is no separate call for jobs: the handler fetches the whole automation run, named by four
// ids, and answers with the jobs found in it. Two fields are removed from each job before the list
// is written.
ToolDefinition CreateAutomationJobsListTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "automation_jobs_list",
      WithDescription(t("TOOL_AUTOMATION_JOBS_LIST", "List jobs for a specific automation run")),
      WithTitleAnnotation("Automation - List Jobs"), WithReadOnlyHintAnnotation(true),
      WithString("subOrganizationId", Required(), Description("the subOrganizationId from the component (UUID)"),
                 Pattern(kUuidPattern)),
      WithString("componentId", Required(), Description("the component ID (UUID) to retrieve runs for"),
                 Pattern(kUuidPattern)),
      WithString("runId", Required(), Description("the run ID (UUID) to retrieve jobs for"), Pattern(kUuidPattern)),
      WithString("automationId", Required(), Description("the automation ID (UUID) to retrieve jobs for"),
                 Pattern(kUuidPattern)));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    std::string ids[4];
    const char* names[4] = {"subOrganizationId", "componentId", "runId", "automationId"};
    // The ids are checked in the order of names, and the first bad one ends the call, so a valid
    // componentId with a bad runId and automationId reports runId.
    for (int i = 0; i < 4; ++i) {
      auto id = RequiredUuidParam(req, names[i]);
      if (!id.ok()) return NewToolResultError(id.error().Text());
      ids[i] = std::move(*id);
    }
    // Names the array elements by position without copying them. The order must follow names
    // above: ids[2] is runId and so run_id. Swapping two entries in one place would still compile
    // and send the wrong ids.
    const auto& [sub_organization_id, component_id, run_id, automation_id] = ids;
    logging::Info("ORLAN: TOOL 'automation_jobs_list' Invoked for subOrganizationId : " + sub_organization_id +
                  ", componentId : " + component_id + ", runId : " + run_id + " and automationId : " + automation_id);

    auto api = NewServiceClient<automation_service::Client>(getClient, ctx);
    automation_service::AutomationServiceGetAutomationRunParams params;
    params.OrgID = sub_organization_id;
    params.ServiceID = component_id;
    params.RunID = run_id;
    params.AutomationID = automation_id;
    auto reply = api.AutomationServiceGetAutomationRun(&params);
    if (!reply.ok()) return ApiErrorResult("failed to retrieve jobs", reply.error());

    // The gate and the nested jobs are left out of the answer.
    auto jobs = reply->GetPayload().Jobs;
    if (jobs) {
      for (auto& job : *jobs) {
        // Null entries have nothing to reset and stay in the list, so they also count in the
        // number logged below.
        if (!job) continue;
        job->ManualGate.reset();
        job->ChildJobs.reset();
      }
    }
    // Marshalled once, after the resets, because the same text serves both the log line and the
    // answer.
    auto text = records::Marshal(jobs);
    // Has to run before the return, which moves the text away. An absent list logs 0 jobs, and if
    // marshalling failed the log shows [] while the failure itself goes on to the result below.
    logging::Info("Retrieved " + std::to_string(jobs ? jobs->size() : 0) + " jobs for automation run " + run_id + " " +
                  (text.ok() ? *text : std::string("[]")));
    return NewToolResultJSONFromText(std::move(text));
  };
  return {std::move(tool), std::move(handler)};
}

}  // namespace platform_service
