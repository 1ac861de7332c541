// The controller reporting tools: the CI controllers of an organization,
// a controller's report data and a report's drill-down data.
#include "lib/logging/logging.h"
#include "lib/services/platform/api/client/report_service_handler/report_service_handler_client.h"
#include "lib/services/platform/records.h"
#include "lib/services/platform/reports.h"
#include "lib/services/platform/secrets.h"
#include "lib/services/platform/tools.h"
#include "lib/services/toolsets/params.h"
#include "lib/services/toolsets/results.h"
#include "lib/support/text.h"

namespace platform_service {

namespace report_service_handler = client::report_service_handler;

namespace {

// The platform's name for the kind of CI controller these reports cover.
constexpr const char* kControllerType = "KTRX";

}  // namespace

// Builds the tool definition and the handler that answers it. The handler checks the organization
// id, asks the report service for the controllers' info, clears the secrets of the endpoints in
// the reply and answers with the list alone, not the whole payload.
ToolDefinition CreateListControllersTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "controllers_list", WithDescription(t("TOOL_LIST_CONTROLLERS", "List controllers for an organization")),
      WithTitleAnnotation("Controllers - List"), WithReadOnlyHintAnnotation(true),
      WithString("organizationId", Required(), Description("the organization ID (UUID)"), Pattern(kUuidPattern)));
  // getClient is captured by copy because the handler is returned and runs after this function's
  // parameters are gone. The client itself is obtained per call from the request context.
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto organization_id = RequiredUuidParam(req, "organizationId");
    // A missing or malformed id ends the call here, before the invocation is logged or a request
    // is sent.
    if (!organization_id.ok()) return NewToolResultError(organization_id.error().Text());
    logging::Info("ORLAN: TOOL 'controllers_list' Invoked for organisationId : " + *organization_id);

    auto api = NewServiceClient<report_service_handler::Client>(getClient, ctx);
    report_service_handler::ReportServiceHandlerGetControllersInfoParams params;
    params.OrgID = *organization_id;
    auto reply = api.ReportServiceHandlerGetControllersInfo(&params);
    if (!reply.ok()) return ApiErrorResult("failed to retrieve controllers", reply.error());

    // The list may be absent; the test below then skips the clearing and the absent list goes to
    // Marshal as it is.
    auto controllers = reply->GetPayload().Controllers;
    if (controllers) {
      for (auto& c : *controllers) {
        // An entry may be null or may lack an endpoint, and both kinds stay in the answer
        // unchanged. The clearing has to come before Marshal, which would otherwise write the
        // endpoints as the service sent them.
        if (c && c->Endpoint) ClearEndpointSecrets(*c->Endpoint);
      }
    }
    return NewToolResultJSONFromText(records::Marshal(controllers));
  };
  return {std::move(tool), std::move(handler)};
}

// Reads a widget id, an organization id and a controller id, then leaves the request and its time
// window to FetchSevenDayReport. The handler's own part is the body that narrows the report to one
// controller.
ToolDefinition CreateGetControllerDataTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  // The two parameter names given here have to match those passed to ReadReportArgs below; a name
  // changed in one place would leave the handler reading an argument the definition does not
  // declare.
  mcp::Tool tool = NewReportTool("controllers_data_get", "Controllers - Get report data",
                                 t("TOOL_GET_CONTROLLER_DATA", "Get report data for a controller"),
                                 {"widgetId", "the widget ID - ci1-ci7"}, {"controllerId", "the controller ID (UUID)"});
  toolsets::ToolHandler handler = [getClient](const mcp::RequestContext& ctx, const mcp::CallToolRequest& req)
      -> support::Expected<mcp::CallToolResult> {
    auto args = ReadReportArgs(req, "widgetId", "controllerId");
    if (!args.ok()) return toolsets::NewToolResultError(args.error().Text());
    // ReadReportArgs returns generic fields: Text is the first named argument, here the widget id,
    // and OtherId the second, the controller id.
    logging::Info("ORLAN: TOOL 'controllers_data_get' Invoked with widgetId : " + args->Text +
                  ", orgId : " + args->OrganizationId + " and controllerId : " + args->OtherId);

    models::ReportServiceHandlerFetchReportDataBody body;  // no component list
    body.CiToolID = args->OtherId;
    body.CiToolType = kControllerType;
    body.SubOrgID = args->OrganizationId;
    // The body is moved into the call, so its fields must be filled before this line and not read
    // after it. The organization id travels twice, as an argument and as the body's SubOrgID.
    auto report = FetchSevenDayReport(getClient, ctx, args->Text, args->OrganizationId, std::move(body));
    if (!report.ok()) return ApiErrorResult("failed to fetch controller report data", report.error());
    return toolsets::NewToolResultJSONFromText(records::Marshal(*report));
  };
  return {std::move(tool), std::move(handler)};
}

// Posts a drill-down request straight through the platform client instead of a generated service
// client, so path, body and error handling are spelled out here. The argument reader is the one
// the report data tool uses, with a report id in place of the widget id.
ToolDefinition CreateDrilldownTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  mcp::Tool tool = NewReportTool("report_drilldown_get", "Controllers - Get drilldown data",
                                 t("TOOL_DRILLDOWN_GET", "Get drilldown data for a controller report"),
                                 {"reportId", "the report ID (string)"}, {"controllerId", "the controller ID (UUID)"});
  toolsets::ToolHandler handler = [getClient](const mcp::RequestContext& ctx, const mcp::CallToolRequest& req)
      -> support::Expected<mcp::CallToolResult> {
    auto args = ReadReportArgs(req, "reportId", "controllerId");
    if (!args.ok()) return toolsets::NewToolResultError(args.error().Text());

    // The id reader lets one unchecked character stand on each side of a
    // UUID: escaped as one segment, it cannot change the path or add a query.
    auto path = platform::ReplaceVariables("/v1/organizations/{organizationId}/report/drilldown",
                                           {{"organizationId", support::PathEscape(args->OrganizationId)}});
    // The path is built before the logging, so a call whose path is refused leaves no "Invoked"
    // line.
    if (!path.ok()) return ApiErrorResult("error executing drilldown request", path.error());
    logging::Info("ORLAN: TOOL 'report_drilldown_get' Invoked with reportId : " + args->Text +
                  ", orgId : " + args->OrganizationId + " and controllerId : " + args->OtherId);

    // The window is taken once and kept, so that the start and end dates sent below belong to the
    // same reading.
    ReportWindow window = CurrentReportWindow();
    DrilldownRequest body;
    body.CiToolId = args->OtherId;
    body.CiToolType = kControllerType;
    body.DurationType = kLastSevenDays;
    body.EndDate = window.EndDate;
    body.OrgId = args->OrganizationId;
    body.ReportId = args->Text;
    body.StartDate = window.StartDate;
    body.SubOrgId = args->OrganizationId;
    // One organization id fills OrgId, SubOrgId and TenantId, and also the path; a change to how
    // it is read affects these four places.
    body.TenantId = args->OrganizationId;
    body.TimeZone = "America/Argentina/La_Rioja";
    auto body_json = records::ToJSON(body);
    if (!body_json.ok()) return ApiErrorResult("error executing drilldown request", body_json.error());

    auto reply = getClient(ctx)->ExecutePost(*path, *body_json, ctx.Serving());
    // ExecutePost reports failure through the error member of its result, not through ok() as the
    // calls above do, so it must be tested before the body is used.
    if (reply.error) return ApiErrorResult("error executing drilldown request", reply.error);
    // The response body is passed on as text without being parsed into a record, so fields unknown
    // to this code reach the caller too.
    return toolsets::NewToolResultText(std::move(reply.body));
  };
  return {std::move(tool), std::move(handler)};
}

}  // namespace platform_service
