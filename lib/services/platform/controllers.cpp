// The controller reporting tools: the CI controllers of an organization,
// a controller's report data and a report's drill-down data.
#include "lib/logging/logging.h"
#include "lib/services/platform/api/client/report_service_handler/report_service_handler_client.h"
#include "lib/services/platform/records.h"
#include "lib/services/platform/report_window.h"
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
constexpr const char* kLastSevenDays = "LAST_7_DAYS";

}  // namespace

ToolDefinition CreateListControllersTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "controllers_list", WithDescription(t("TOOL_LIST_CONTROLLERS", "List controllers for an organization")),
      WithTitleAnnotation("Controllers - List"), WithReadOnlyHintAnnotation(true),
      WithString("organizationId", Required(), Description("the organization ID (UUID)"), Pattern(kUuidPattern)));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto organization_id = RequiredUuidParam(req, "organizationId");
    if (!organization_id.ok()) return NewToolResultError(organization_id.error().Text());
    logging::Info("ORLAN: TOOL 'controllers_list' Invoked for organisationId : " + *organization_id);

    auto api = NewServiceClient<report_service_handler::Client>(getClient, ctx);
    report_service_handler::ReportServiceHandlerGetControllersInfoParams params;
    params.OrgID = *organization_id;
    auto reply = api.ReportServiceHandlerGetControllersInfo(&params);
    if (!reply.ok()) return ApiErrorResult("failed to retrieve controllers", reply.error());

    auto controllers = reply->GetPayload().Controllers;
    if (controllers) {
      for (auto& c : *controllers) {
        if (c && c->Endpoint) ClearEndpointSecrets(*c->Endpoint);
      }
    }
    return NewToolResultJSON(models::ToJSON(controllers));
  };
  return {std::move(tool), std::move(handler)};
}

ToolDefinition CreateGetControllerDataTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "controllers_data_get", WithDescription(t("TOOL_GET_CONTROLLER_DATA", "Get report data for a controller")),
      WithTitleAnnotation("Controllers - Get report data"), WithReadOnlyHintAnnotation(true),
      WithString("widgetId", Required(), Description("the widget ID - ci1-ci7")),
      WithString("organizationId", Required(), Description("the organization ID (UUID)"), Pattern(kUuidPattern)),
      WithString("controllerId", Required(), Description("the controller ID (UUID)"), Pattern(kUuidPattern)));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto widget_id = RequiredParam<std::string>(req, "widgetId");
    if (!widget_id.ok()) return NewToolResultError(widget_id.error().Text());
    auto organization_id = RequiredUuidParam(req, "organizationId");
    if (!organization_id.ok()) return NewToolResultError(organization_id.error().Text());
    auto controller_id = RequiredUuidParam(req, "controllerId");
    if (!controller_id.ok()) return NewToolResultError(controller_id.error().Text());
    logging::Info("ORLAN: TOOL 'controllers_data_get' Invoked with widgetId : " + *widget_id +
                  ", orgId : " + *organization_id + " and controllerId : " + *controller_id);

    ReportWindow window = CurrentReportWindow();
    auto api = NewServiceClient<report_service_handler::Client>(getClient, ctx);
    models::ReportServiceHandlerFetchReportDataBody body;
    body.CiToolID = *controller_id;
    body.CiToolType = kControllerType;
    body.StartDate = window.StartDate;
    body.EndDate = window.EndDate;
    body.OrgID = *organization_id;
    body.SubOrgID = *organization_id;
    body.TimeZone = "UTC";
    body.TimeFormat = "24h";
    body.DurationType = models::ReportDurationType(kLastSevenDays);
    report_service_handler::ReportServiceHandlerFetchReportDataParams params;
    params.WidgetID = *widget_id;
    params.Body = std::move(body);
    auto reply = api.ReportServiceHandlerFetchReportData(&params);
    if (!reply.ok()) return ApiErrorResult("failed to fetch controller report data", reply.error());
    return NewToolResultJSON(models::ToJSON(reply->GetPayload()));
  };
  return {std::move(tool), std::move(handler)};
}

ToolDefinition CreateDrilldownTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "report_drilldown_get", WithDescription(t("TOOL_DRILLDOWN_GET", "Get drilldown data for a controller report")),
      WithTitleAnnotation("Controllers - Get drilldown data"), WithReadOnlyHintAnnotation(true),
      WithString("reportId", Required(), Description("the report ID (string)")),
      WithString("organizationId", Required(), Description("the organization ID (UUID)"), Pattern(kUuidPattern)),
      WithString("controllerId", Required(), Description("the controller ID (UUID)"), Pattern(kUuidPattern)));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto report_id = RequiredParam<std::string>(req, "reportId");
    if (!report_id.ok()) return NewToolResultError(report_id.error().Text());
    auto organization_id = RequiredUuidParam(req, "organizationId");
    if (!organization_id.ok()) return NewToolResultError(organization_id.error().Text());
    auto controller_id = RequiredUuidParam(req, "controllerId");
    if (!controller_id.ok()) return NewToolResultError(controller_id.error().Text());

    // The id reader lets one unchecked character stand on each side of a
    // UUID: escaped as one segment, it cannot change the path or add a query.
    auto path = platform::ReplaceVariables("/v1/organizations/{organizationId}/report/drilldown",
                                           {{"organizationId", support::PathEscape(*organization_id)}});
    if (!path.ok()) return ApiErrorResult("error executing drilldown request", path.error());
    logging::Info("ORLAN: TOOL 'report_drilldown_get' Invoked with reportId : " + *report_id +
                  ", orgId : " + *organization_id + " and controllerId : " + *controller_id);

    ReportWindow window = CurrentReportWindow();
    DrilldownRequest body;
    body.CiToolId = *controller_id;
    body.CiToolType = kControllerType;
    body.DurationType = kLastSevenDays;
    body.EndDate = window.EndDate;
    body.OrgId = *organization_id;
    body.ReportId = *report_id;
    body.StartDate = window.StartDate;
    body.SubOrgId = *organization_id;
    body.TenantId = *organization_id;
    body.TimeZone = "America/Argentina/La_Rioja";
    auto body_json = models::ToJSON(body);
    if (!body_json.ok()) return ApiErrorResult("error executing drilldown request", body_json.error());

    auto reply = getClient(ctx)->ExecutePost(*path, *body_json);
    if (reply.error) return ApiErrorResult("error executing drilldown request", reply.error);
    return NewToolResultText(std::move(reply.body));
  };
  return {std::move(tool), std::move(handler)};
}

}  // namespace platform_service
