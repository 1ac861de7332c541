// The tool "properties_list": the extended properties of a component.
#include "lib/logging/logging.h"
#include "lib/services/platform/api/client/property_service/property_service_client.h"
#include "lib/services/platform/secrets.h"
#include "lib/services/platform/tools.h"
#include "lib/services/toolsets/params.h"
#include "lib/services/toolsets/results.h"

namespace platform_service {

namespace property_service = client::property_service;

// Builds the tool that lists a component's extended properties. The handler checks the component
// id, fetches the properties, clears their secrets and then writes them as JSON. A new step that
// reads or returns properties belongs after the clearing.
ToolDefinition CreateListPropertiesTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool =
      NewTool("properties_list", WithDescription(t("TOOL_PROPERTIES_LIST", "List properties for a component")),
              WithTitleAnnotation("Properties - List"), WithReadOnlyHintAnnotation(true),
              WithString("componentId", Required(), Description("the component ID (UUID) to retrieve properties for"),
                         Pattern(kUuidPattern)));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto component_id = RequiredUuidParam(req, "componentId");
    // A missing or malformed id ends the call here with a tool result holding the error text,
    // before anything is logged or sent.
    if (!component_id.ok()) return NewToolResultError(component_id.error().Text());
    logging::Info("ORLAN: TOOL 'properties_list' Invoked for componentId : " + *component_id);

    auto api = NewServiceClient<property_service::Client>(getClient, ctx);
    property_service::PropertyServiceGetExtendedPropertiesParams params;
    params.ResourceID = *component_id;
    auto reply = api.PropertyServiceGetExtendedProperties(&params);
    if (!reply.ok()) return ApiErrorResult("failed to retrieve properties", reply.error());

    auto properties = reply->GetPayload().Properties;
    // The list may be absent and may hold null entries, so both are tested before anything is
    // cleared.
    if (properties) {
      for (auto& property : *properties) {
        if (property) ClearPropertySecrets(*property);
      }
    }
    // Written from the local list that was just cleared, not from the reply's payload. Going back
    // to the payload here could bring uncleared values into the answer.
    return NewToolResultJSONFromText(records::Marshal(properties));
  };
  return {std::move(tool), std::move(handler)};
}

}  // namespace platform_service
