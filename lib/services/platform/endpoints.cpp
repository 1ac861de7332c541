// The tool "endpoint_list": an organization's endpoints of one contribution
// type (integrations, environments, notification channels, actions).
#include <algorithm>

#include "lib/logging/logging.h"
#include "lib/services/platform/api/client/endpoint_service/endpoint_service_client.h"
#include "lib/services/platform/tools.h"
#include "lib/services/toolsets/params.h"
#include "lib/services/toolsets/results.h"

namespace platform_service {

namespace endpoint_service = client::endpoint_service;

namespace {

// The contribution types the tool accepts, in the order its definition lists them.
const std::vector<std::string>& contributionTypes() {
  // Built on the first call and shared from then on; the function hands out a reference, so
  // callers must not expect a copy of their own. The first entry doubles as the default shown in
  // the tool definition, so reordering the list changes that default.
  static const std::vector<std::string> types = {
      "zq.platform.endpoint-type",              // integrations
      "zq.platform.environment",                // environments
      "zq.platform.notification-channel-type",  // notification channels
      "zq.automation.action",                   // automation actions
      "zq.automation.step-container",           // step containers
  };
  return types;
}

// These two values are repeated as the texts "1" and "20" in the tool definition. Change both
// places together, or the client is told another default than the one sent.
constexpr int32_t kDefaultPage = 1;
constexpr int32_t kDefaultPageLength = 20;

// A page argument: the default when absent, 0 or not a number; any other
// number truncated toward zero, so 0.5 sends 0.
int32_t pageArgument(const mcp::CallToolRequest& req, const std::string& name, int32_t fallback) {
  // The reader can fail or succeed with no value, and both cases end in the fallback, so a bad
  // page argument never fails the call. No range check is made in this function.
  auto value = toolsets::OptionalValueInt32Param(req, name);
  return value.ok() && *value ? **value : fallback;
}

}  // namespace

// Turns the arguments into one filtered, paged listing call. The organization id, the contribution
// type and the contribution id can each end the call with an error, while the page arguments fall
// back to defaults. The reply is stripped of two fields per endpoint before it is written out.
ToolDefinition CreateEndpointListTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "endpoint_list",
      WithDescription(t("TOOL_ENDPOINT_LIST",
                        "List endpoints for an organization. Useful for finding integrations, environments, "
                        "notification channels, and automation actions.")),
      WithTitleAnnotation("Endpoints (Integrations, Environments, Notifications, Actions) - List"),
      WithReadOnlyHintAnnotation(true),
      WithString("organizationId", Required(), Description("the organization ID (UUID)"), Pattern(kUuidPattern)),
      WithString("contributionTypes", Required(), DefaultString(contributionTypes().front()), Enum(contributionTypes()),
                 Description("the contribution type filter (e.g. 'zq.platform.endpoint-type' for integrations)")),
      WithString("contributionId", Description("the contribution ID is the sub type of the Contribution type (e.g. "
                                               "'zq.github.github-app-endpoint-type' for integrations of type "
                                               "'zq.platform.endpoint-type')")),
      WithNumber("pageNo", DefaultString("1"),
                 Description("the page number to retrieve from the result. Default is 1")),
      WithNumber("pageLength", DefaultString("20"),
                 Description("number of endpoints to retrieve per page. Default is 20")));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto organization_id = RequiredUuidParam(req, "organizationId");
    if (!organization_id.ok()) return NewToolResultError(organization_id.error().Text());
    // Read as required: the declared default only informs the client.
    auto contribution_type = RequiredParam<std::string>(req, "contributionTypes");
    if (!contribution_type.ok()) return NewToolResultError(contribution_type.error().Text());
    const auto& types = contributionTypes();
    // The enum in the definition tells the client what to send; this check enforces it for the
    // handler. The comparison is exact, so "zq.platform.environment" passes and
    // "zq.platform.Environment" is refused.
    if (std::find(types.begin(), types.end(), *contribution_type) == types.end()) {
      return NewToolResultError("invalid contributionTypes");
    }
    // Two layers are tested: ok() is false when the argument cannot be read, and the optional
    // inside is empty when it was not given. The second case is no error and is handled where the
    // filter is set.
    auto contribution_id = OptionalParam<std::string>(req, "contributionId");
    if (!contribution_id.ok()) return NewToolResultError(contribution_id.error().Text());
    // With pageNo left out and pageLength 50 the request asks for page 1 with 50 entries; a
    // pageLength of 0 asks for 20.
    int32_t page = pageArgument(req, "pageNo", kDefaultPage);
    int32_t length = pageArgument(req, "pageLength", kDefaultPageLength);
    logging::Info("ORLAN: TOOL 'endpoint_list' Invoked for organizationId : " + *organization_id +
                  " with contributionTypes : " + *contribution_type);

    auto api = NewServiceClient<endpoint_service::Client>(getClient, ctx);
    logging::Debug("Getting endpoints of contributionTypes=" + *contribution_type +
                   " for organizationId=" + *organization_id);
    endpoint_service::EndpointServiceListEndpointsParams params;
    params.ResourceID = *organization_id;
    // The service takes a list of types, but the tool accepts one per call, so the list has a
    // single element.
    params.FilterContributionTypes = std::vector<std::string>{*contribution_type};
    params.Parents = true;
    params.PaginationPage = page;
    params.PaginationPageLength = length;
    // Without a contribution id the filter stays unset, and the type above is then the one
    // contribution filter sent.
    if (*contribution_id) params.FilterContributionIds = std::vector<std::string>{**contribution_id};
    auto reply = api.EndpointServiceListEndpoints(&params);
    if (!reply.ok()) {
      return ApiErrorResult("failed to list endpoints with contributionTypes " + *contribution_type, reply.error());
    }

    // Held as a value of its own, because the loop below edits the endpoints before they are
    // written out.
    models::EndpointEndpointsResponse endpoints = reply->GetPayload();
    if (endpoints.Endpoints) {
      for (auto& endpoint : *endpoints.Endpoints) {
        // A null entry has no fields to reset; it is skipped here but not removed from the list.
        if (!endpoint) continue;
        // The stamp is noise here; the properties hold credential values.
        endpoint->Audit.reset();
        endpoint->Properties.reset();
      }
    }
    // The whole response record is written, not just its endpoint list, so the other fields it
    // carries stay in the answer. The resets above must come first, since this line fixes the
    // text.
    return NewToolResultJSONFromText(records::Marshal(endpoints));
  };
  return {std::move(tool), std::move(handler)};
}

}  // namespace platform_service
