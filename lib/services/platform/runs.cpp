// The tool "runs_list": the recent runs of a component's automations.
#include "lib/logging/logging.h"
#include "lib/services/platform/api/client/automation_service/automation_service_client.h"
#include "lib/services/platform/records.h"
#include "lib/services/platform/tools.h"
#include "lib/services/toolsets/params.h"
#include "lib/services/toolsets/results.h"

namespace platform_service {

namespace automation_service = client::automation_service;

namespace {

// Answers with a component's recent runs, one JSON text item per run. The handler reads two
// required IDs and an optional limit, asks the automation service once and passes each run that is
// there through the conversion below. That conversion copies a few members into a smaller record,
// so the answer holds only what it sets. Items keep the order of the platform's reply, and nothing
// is sorted or cut off afterwards.
Run compactRun(const models::ServiceAutomationRun& run) {
  Run out;
  out.Id = run.ID;
  out.RunNumber = run.RunNumber;
  out.Status = run.Status;
  // The API's run carries no endpoint; the member keeps the run's id.
  out.EndpointId = run.ID;
  // The time is turned into text here, so the smaller record holds a string and not the API's time
  // type.
  out.StartedAt = run.StartedAt.String();
  out.RunAttempt = run.RunAttempt;
  // The automation is created before the check, so it is present in the answer even for a run
  // without one; its members then keep their initial values.
  RunAutomation& automation = out.Automation.emplace();
  if (run.Automation) {
    automation.Id = run.Automation->ID;
    automation.Name = run.Automation->Name;
    automation.Filename = run.Automation->FileName;
  }
  return out;
}

}  // namespace

ToolDefinition CreateListRunsTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "runs_list", WithDescription(t("TOOL_RUNS_LIST", "List runs")), WithTitleAnnotation("Runs - List"),
      WithReadOnlyHintAnnotation(true),
      WithString("subOrganizationId", Required(), Description("the sub organization ID (UUID) to retrieve runs for"),
                 Pattern(kUuidPattern)),
      WithString("componentId", Required(), Description("the component ID (UUID) to retrieve runs for"),
                 Pattern(kUuidPattern)),
      WithNumber("limit", Description("the maximum number of runs to retrieve"), DefaultNumber(100)));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto sub_organization_id = RequiredUuidParam(req, "subOrganizationId");
    // The parameters are read one after the other and the first bad one ends the call, so a caller
    // with two bad IDs learns of subOrganizationId first.
    if (!sub_organization_id.ok()) return NewToolResultError(sub_organization_id.error().Text());
    auto component_id = RequiredUuidParam(req, "componentId");
    if (!component_id.ok()) return NewToolResultError(component_id.error().Text());
    auto limit = OptionalInt32Param(req, "limit");
    if (!limit.ok()) return NewToolResultError(limit.error().Text());
    // The 0 is for the log line only. Without a limit the log says 0, but the request below gets
    // the empty optional.
    logging::Info("Searching runs for organizationId : " + *sub_organization_id + ", componentId : " +
                  *component_id + " with limit : " + std::to_string(limit->value_or(0)));

    auto api = NewServiceClient<automation_service::Client>(getClient, ctx);
    automation_service::AutomationServiceListServiceRuns2Params params;
    params.OrgID = *sub_organization_id;
    params.ComponentID = *component_id;
    // The limit goes to the platform, which does the cutting; the loop below adds whatever comes
    // back.
    params.Last = *limit;
    auto reply = api.AutomationServiceListServiceRuns2(&params);
    if (!reply.ok()) return ApiErrorResult("failure listing runs", reply.error());

    auto result = NewToolResultMulti();
    const auto& runs = reply->GetPayload().Runs;
    // An absent list is replaced by an empty temporary, so the tool then answers with no items and
    // not with an error.
    for (const auto& run : runs ? *runs : std::vector<records::Box<models::ServiceAutomationRun>>{}) {
      if (!run) continue;
      // A run that can't be written ends the walk, and the items added before it are dropped in
      // favour of the error result.
      if (auto err = result.AddJSONTextContentFromText(records::Marshal(compactRun(*run)))) {
        return NewToolResultError(err.Text());
      }
    }
    return mcp::CallToolResult(std::move(result));
  };
  return {std::move(tool), std::move(handler)};
}

}  // namespace platform_service
