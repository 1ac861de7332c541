// The organization tools: search and list the configured organization's
// sub-organizations, list a user's organizations, a sub-organization report.
#include "lib/logging/logging.h"
#include "lib/services/platform/api/client/organizations_service/organizations_service_client.h"
#include "lib/services/platform/api/client/resource_service/resource_service_client.h"
#include "lib/services/platform/reports.h"
#include "lib/services/platform/search.h"
#include "lib/services/platform/secrets.h"
#include "lib/services/platform/tools.h"
#include "lib/services/toolsets/params.h"
#include "lib/services/toolsets/results.h"

namespace platform_service {

namespace organizations_service = client::organizations_service;
namespace resource_service = client::resource_service;

namespace {

// The sub-organizations of the organization the server was started for.
support::Expected<resource_service::ResourceServiceListResourcesOK> listSubOrganizations(
    const GetPlatformClientFn& getClient, const mcp::RequestContext& ctx) {
  // Callers must check the reply before using it, because this helper passes a failed listing back
  // unchanged and lets each tool word its own error.
  auto api = NewServiceClient<resource_service::Client>(getClient, ctx);
  resource_service::ResourceServiceListResourcesParams params;
  // The parent id comes from the server's configuration and not from the request, so a caller of
  // these tools can't choose another organization to list.
  params.ID = getClient(ctx)->Config().DefaultOrganizationId;
  // The listing call is the general resource one. This filter narrows it to organizations, and
  // without it other resource types could be listed too.
  params.FilterTypes = std::vector<std::string>{"RESOURCE_TYPE_ORGANIZATION"};
  return api.ResourceServiceListResources(&params);
}

// The answer of the two list tools: one text item holding the whole list.
support::Expected<mcp::CallToolResult> wholeList(support::Expected<std::string> list) {
  auto result = toolsets::NewToolResultMulti();
  // The list arrives as the unopened result of records::Marshal, so the callers make no check of
  // their own. An error from adding it is wrapped and returned as the handler's error, not as a
  // tool result.
  if (auto err = result.AddJSONTextContentFromText(std::move(list))) {
    return support::Error::Wrap("failed to build tool result", err);
  }
  return mcp::CallToolResult(std::move(result));
}

}  // namespace

// Builds the tool's schema and its handler. The handler holds its own copy of getClient because it
// runs long after this function has returned, while the translation helper is used only here, for
// the description. Each call lists the sub-organizations afresh and filters them locally; the
// query itself is not sent to the API.
ToolDefinition CreateOrganizationsSearchTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "organizations_search", WithDescription(t("TOOL_ORGANIZATIONS_SEARCH", "Search organizations")),
      WithTitleAnnotation("Organizations - Search"), WithReadOnlyHintAnnotation(true),
      WithString("query", Required(), Description("organization search query - use * as wildcard - do not use spaces")));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto query = RequiredParam<std::string>(req, "query");
    // Logged before the argument check, so a call with a bad query leaves a trace too. The query
    // is opened only when it was read, and an empty text stands in for it otherwise.
    logging::Info("ORLAN: TOOL 'organizations_search' Invoked with query : " + (query.ok() ? *query : std::string()));
    // A bad argument is answered with a tool result that carries the error text, so the handler
    // itself still returns a value and not an error.
    if (!query.ok()) return NewToolResultError(query.error().Text());

    auto reply = listSubOrganizations(getClient, ctx);
    if (!reply.ok()) return ApiErrorResult("error retrieving organization resources", reply.error());
    // Compiled only now: a failed listing is reported before a bad pattern.
    auto pattern = CompileSearch(*query);
    if (!pattern.ok()) return ApiErrorResult("error compiling glob pattern", pattern.error());

    // Each match becomes a text item of its own, unlike the list tools, which put everything into
    // one. When nothing matches, the result is returned with no items added, and that is not an
    // error.
    auto result = NewToolResultMulti();
    const auto& resources = reply->GetPayload().Resources;
    // The list is optional in the payload, and an absent one gives the same answer as one without
    // matches.
    if (resources) {
      for (const auto& r : *resources) {
        // Entries can be null and must be skipped before the log line and the match read their
        // fields.
        if (!r) continue;
        logging::Debug("Searching organization: Id=" + r->ID + " DisplayName=" + support::Quote(r->Name));
        // Name and description are both handed to the matcher, so the pattern is not tried on the
        // name alone.
        if (!SearchMatch(*pattern, r->Name, r->Description)) continue;
        // One entry that can't be added ends the whole call with an error, and the matches
        // gathered before it are dropped.
        if (auto err = result.AddJSONTextContentFromText(records::Marshal(*r))) {
          return ApiErrorResult("error adding organization to tool result", err);
        }
      }
    }
    return mcp::CallToolResult(std::move(result));
  };
  return {std::move(tool), std::move(handler)};
}

// Builds the tool that lists one user's organizations. The handler checks the user id, asks the
// API, clears secrets in the reply and only then turns it into text. That order matters, since the
// text is what the caller receives.
ToolDefinition CreateListOrganizationsTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "organizations_list", WithDescription(t("TOOL_ORGANIZATIONS_LIST", "List organizations")),
      WithTitleAnnotation("Organizations - List"), WithReadOnlyHintAnnotation(true),
      WithString("userId", Required(), Description("user ID (UUID), should default to the current user"),
                 Pattern(kUuidPattern)),
      WithBoolean("nested", Required(), Description("retrieve the nested organizations as well"), DefaultBool(false)));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto user_id = RequiredUuidParam(req, "userId");
    // Must come before the log line and the request, which both open user_id without another
    // check.
    if (!user_id.ok()) return NewToolResultError(user_id.error().Text());
    // Only the boolean true asks for nested organizations; anything else is false.
    auto nested_arg = RequiredParam<bool>(req, "nested");
    // The ok() test comes first so that a missing or mistyped value is never opened. For example,
    // the string "true" is not a boolean, so it gives false and the call goes on without an error.
    bool nested = nested_arg.ok() && *nested_arg;
    logging::Info("ORLAN: TOOL 'organizations_list' Invoked with userId : " + *user_id +
                  " and nested : " + (nested ? "true" : "false"));

    auto api = NewServiceClient<organizations_service::Client>(getClient, ctx);
    organizations_service::OrganizationsServiceGetOrganizationsParams params;
    params.UserID = *user_id;
    params.Nested = nested;
    auto reply = api.OrganizationsServiceGetOrganizations(&params);
    if (!reply.ok()) return ApiErrorResult("error retrieving organizations", reply.error());

    // Organizations carry their teams' users: their logins' secrets never leave.
    auto organizations = reply->GetPayload().Organizations;
    // Both the list and its entries may be absent, so each is tested before use. An absent list
    // skips the clearing but is still passed on to be written below.
    if (organizations) {
      for (auto& organization : *organizations) {
        if (organization) ClearLoginSecrets(*organization);
      }
    }
    return wholeList(records::Marshal(organizations));
  };
  return {std::move(tool), std::move(handler)};
}

// Builds a tool without parameters, which is why the handler leaves its request unnamed. It uses
// the same listing as the search tool but returns every entry, unfiltered, in one text item.
ToolDefinition CreateListSubOrganizationsTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool("organizations_list_suborganizations",
                           WithDescription(t("TOOL_SUB_ORGANIZATIONS_LIST", "List sub-organizations")),
                           WithTitleAnnotation("Organizations - List Sub-Organizations"),
                           WithReadOnlyHintAnnotation(true));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest&) -> support::Expected<mcp::CallToolResult> {
    logging::Info("ORLAN: TOOL 'organizations_list_suborganizations' Invoked");
    auto reply = listSubOrganizations(getClient, ctx);
    if (!reply.ok()) return ApiErrorResult("error retrieving sub-organizations", reply.error());

    return wholeList(records::Marshal(reply->GetPayload().Resources));
  };
  return {std::move(tool), std::move(handler)};
}

// Builds the sub-organization report tool from the shared report helpers. The parameter names
// given here must equal those passed to ReadReportArgs below, or the handler would look for
// arguments that the schema doesn't offer.
ToolDefinition CreateGetSubOrganizationReportTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  mcp::Tool tool = NewReportTool("organizations_suborg_report", "Organizations - Get Sub-Organization Report",
                                 t("TOOL_SUBORG_REPORT", "Get sub-organization report data"),
                                 {"widgetId", "the widget ID - ci1-ci7"},
                                 {"subOrganizationId", "the sub-organization ID (UUID)"});
  toolsets::ToolHandler handler = [getClient](const mcp::RequestContext& ctx, const mcp::CallToolRequest& req)
      -> support::Expected<mcp::CallToolResult> {
    auto args = ReadReportArgs(req, "widgetId", "subOrganizationId");
    // The arguments are read as a group and the first bad one ends the call, so all three are
    // present from here on.
    if (!args.ok()) return toolsets::NewToolResultError(args.error().Text());
    logging::Info("ORLAN: TOOL 'organizations_suborg_report' Invoked for widgetId : " + args->Text +
                  ", organizationId : " + args->OrganizationId + " and subOrganizationId: " + args->OtherId);

    // Only the fields particular to this report are set here. FetchSevenDayReport adds the
    // organization, the dates and the time settings before it sends the body.
    models::ReportServiceHandlerFetchReportDataBody body;
    body.SubOrgID = args->OtherId;
    body.Component = std::vector<std::string>{"All"};
    // The body is moved into the call, so it must not be read afterwards.
    auto report = FetchSevenDayReport(getClient, ctx, args->Text, args->OrganizationId, std::move(body));
    if (!report.ok()) return ApiErrorResult("error fetching report data", report.error());
    return toolsets::NewToolResultJSONFromText(records::Marshal(*report));
  };
  return {std::move(tool), std::move(handler)};
}

}  // namespace platform_service
