// The tool "actions_list": the extension manifests of an organization.
#include "lib/logging/logging.h"
#include "lib/services/platform/api/client/extension_service/extension_service_client.h"
#include "lib/services/platform/tools.h"
#include "lib/services/toolsets/params.h"
#include "lib/services/toolsets/results.h"

namespace platform_service {

namespace extension_service = client::extension_service;

// Builds the tool's definition together with its handler. For each call the handler checks the
// organization ID, makes a service client from `getClient` and the call's context, requests the
// manifests and returns them as JSON text. A refused ID or a failed request ends the call early
// with a result the client can read.
ToolDefinition CreateActionsListTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "actions_list", WithDescription(t("TOOL_ACTIONS_LIST", "Lists all actions for an organization")),
      WithTitleAnnotation("Actions - list all"), WithReadOnlyHintAnnotation(true),
      WithString("organizationId", Required(), Description("the organization ID to list all actions for (UUID)"),
                 Pattern(kUuidPattern)));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto organization_id = RequiredUuidParam(req, "organizationId");
    if (!organization_id.ok()) return NewToolResultError(organization_id.error().Text());
    logging::Info("ORLAN: TOOL 'actions_list' Invoked for OrganizationID: " + *organization_id);

    auto api = NewServiceClient<extension_service::Client>(getClient, ctx);
    extension_service::ExtensionServiceListExtensionManifestsParams params;
    params.OrgID = *organization_id;
    // The parameters set just the organization, so no filter or page choice is sent and the
    // server's own defaults decide how much comes back.
    auto reply = api.ExtensionServiceListExtensionManifests(&params);
    if (!reply.ok()) return ApiErrorResult("failed to get all actions", reply.error());

    auto result = NewToolResultMulti();
    if (auto err = result.AddJSONTextContentFromText(records::Marshal(reply->GetPayload().Manifests))) {
      // Unlike the failures above, this one leaves as the handler's error and not as a tool
      // result.
      return support::Error::Wrap("failed to get all actions", err);
    }
    return mcp::CallToolResult(std::move(result));
  };
  return {std::move(tool), std::move(handler)};
}

}  // namespace platform_service
