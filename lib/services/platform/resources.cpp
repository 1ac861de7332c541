// The resource tools: the branches of a component, and the resources of one
// type under an entity.
#include "lib/logging/logging.h"
#include "lib/services/platform/api/client/resource_service/resource_service_client.h"
#include "lib/services/platform/tools.h"
#include "lib/services/toolsets/params.h"
#include "lib/services/toolsets/results.h"

namespace platform_service {

namespace resource_service = client::resource_service;

namespace {

// The resources of one type under `id`, without their audit stamps; a
// failure answers "<message>: <error>".
support::Expected<mcp::CallToolResult> listResources(const GetPlatformClientFn& getClient,
                                                     const mcp::RequestContext& ctx, const std::string& id,
                                                     const std::string& filter_type, const char* message) {
  // Both tools of this pair end here; they differ only in the id, the type and the message they
  // pass. The client is made for this one request from the caller's context.
  auto api = NewServiceClient<resource_service::Client>(getClient, ctx);
  resource_service::ResourceServiceListResourcesParams params;
  params.ID = id;
  // The API takes a list of types, so the single type is wrapped in a vector of one.
  params.FilterTypes = std::vector<std::string>{filter_type};
  auto reply = api.ResourceServiceListResources(&params);
  // The message comes from the caller, so a failure names the tool's own task although the request
  // is shared.
  if (!reply.ok()) return ApiErrorResult(message, reply.error());
  // Held as a local list and not as a const reference, because the loop below changes the records
  // before they are written.
  auto resources = reply->GetPayload().Resources;
  if (resources) {
    for (auto& resource : *resources) {
      // Only the audit stamp is dropped. A null entry has none and keeps its place in the list, so
      // the answer has as many entries as the reply.
      if (resource) resource->Audit.reset();
    }
  }
  return toolsets::NewToolResultJSONFromText(records::Marshal(resources));
}

}  // namespace

// The tool is the resource listing with its type fixed: the caller gives a component ID, and the
// handler adds the branch type itself.
ToolDefinition CreateBranchesListTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool("branches_list", WithDescription(t("TOOL_BRANCHES_LIST", "List branches for a component")),
                           WithTitleAnnotation("Branches - List"), WithReadOnlyHintAnnotation(true),
                           WithString("componentId", Required(), Description("the component ID (UUID)"),
                                      Pattern(kUuidPattern)));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    // The pattern in the definition only tells the client what to send; the handler checks the
    // value again and makes no request when it is not a UUID.
    auto component_id = RequiredUuidParam(req, "componentId");
    if (!component_id.ok()) return NewToolResultError(component_id.error().Text());
    logging::Info("ORLAN: TOOL 'branches_list' Invoked for componentId : " + *component_id);
    logging::Debug("Getting branches for componentId=" + *component_id);
    // The component ID goes in as the general resource id, since the API lists resources under an
    // entity of whatever kind.
    return listResources(getClient, ctx, *component_id, "RESOURCE_TYPE_BRANCH", "failed to list branches");
  };
  return {std::move(tool), std::move(handler)};
}

// The general form of the branch listing: the caller chooses the type too. With the filter
// RESOURCE_TYPE_BRANCH and a component's ID, it sends the same request as the branch tool and
// differs only in its failure message and log lines.
ToolDefinition CreateResourcesListTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool("resources_list", WithDescription(t("TOOL_RESOURCES_LIST", "List resources for an entity")),
                           WithTitleAnnotation("Resources - List"), WithReadOnlyHintAnnotation(true),
                           WithString("entityId", Required(), Description("the entityId (UUID)")),
                           WithString("filterType", Required(), Description("the filterType - e.g. RESOURCE_TYPE_BRANCH")));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    // No pattern is declared, but only a UUID is taken.
    auto entity_id = RequiredUuidParam(req, "entityId");
    // The entity is checked first, so when both parameters are bad only the error for entityId is
    // reported.
    if (!entity_id.ok()) return NewToolResultError(entity_id.error().Text());
    // The type has to be present but is compared with no list of known types; it reaches the
    // platform as given.
    auto filter_type = RequiredParam<std::string>(req, "filterType");
    if (!filter_type.ok()) return NewToolResultError(filter_type.error().Text());
    logging::Info("ORLAN: TOOL 'resources_list' Invoked for entityId : " + *entity_id + " with filterType : " +
                  *filter_type);
    logging::Debug("Getting resources for entityId=" + *entity_id);
    return listResources(getClient, ctx, *entity_id, *filter_type, "failed to list resources");
  };
  return {std::move(tool), std::move(handler)};
}

}  // namespace platform_service
