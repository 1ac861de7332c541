// The feature flag tools: list an organization's flag environments and an
// environment's flag configurations, switch a flag's configuration on or
// off, set a flag's default value to a text.
#include "lib/logging/logging.h"
#include "lib/services/platform/api/client/endpoint_service/endpoint_service_client.h"
#include "lib/services/platform/api/client/flag_configuration_api/flag_configuration_api_client.h"
#include "lib/services/platform/records.h"
#include "lib/services/platform/tools.h"
#include "lib/services/toolsets/params.h"
#include "lib/services/toolsets/results.h"

namespace platform_service {

namespace endpoint_service = client::endpoint_service;
namespace flag_configuration_api = client::flag_configuration_api;

namespace {

// The contribution type of the endpoints that are flag environments.
constexpr const char* kEnvironmentType = "zq.platform.environment";

}  // namespace

// Lists the flag configurations for one pair of application and environment. Both ids are needed,
// as the request names them together, and a missing one ends the call before the service is
// contacted.
ToolDefinition CreateFlagsConfigurationsListTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "flags_configurations_list",
      WithDescription(t("TOOL_FLAGS_CONFIGURATIONS_LIST", "List flag configurations for an environment")),
      WithTitleAnnotation("Flags - List Configurations"), WithReadOnlyHintAnnotation(true),
      WithString("applicationId", Required(), Description("application ID (UUID)")),
      WithString("environmentId", Required(), Description("environment ID (UUID)")));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto application_id = RequiredParam<std::string>(req, "applicationId");
    if (!application_id.ok()) return NewToolResultError(application_id.error().Text());
    auto environment_id = RequiredParam<std::string>(req, "environmentId");
    if (!environment_id.ok()) return NewToolResultError(environment_id.error().Text());
    logging::Info("ORLAN: TOOL 'flags_configurations_list' Invoked for applicationId : " + *application_id +
                  " and environmentId : " + *environment_id);

    auto api = NewServiceClient<flag_configuration_api::Client>(getClient, ctx);
    flag_configuration_api::FlagConfigurationAPIListFlagConfigurationsParams params;
    params.ApplicationID = *application_id;
    params.EnvironmentID = *environment_id;
    auto reply = api.FlagConfigurationAPIListFlagConfigurations(&params);
    if (!reply.ok()) return ApiErrorResult("error listing flag configurations", reply.error());
    // Just the Configurations member is written; anything else in the payload is dropped. The
    // member is passed on as received, with no step for an absent list here.
    return NewToolResultJSONFromText(records::Marshal(reply->GetPayload().Configurations));
  };
  return {std::move(tool), std::move(handler)};
}

// Flag environments are stored by the platform as endpoints of one contribution type, so this tool
// goes through the endpoint service, not the flag service. It then reduces each endpoint to a
// small FlagEnvironment record, which keeps the remaining endpoint fields out of the answer.
ToolDefinition CreateFlagsEnvironmentsListTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "flags_environments_list",
      WithDescription(t("TOOL_FLAGS_ENVIRONMENTS_LIST", "List flag environments for an organization")),
      WithTitleAnnotation("Flags - List Environments"), WithReadOnlyHintAnnotation(true),
      WithString("organizationId", Required(), Description("organization ID (UUID)"), Pattern(kUuidPattern)));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto organization_id = RequiredUuidParam(req, "organizationId");
    if (!organization_id.ok()) return NewToolResultError(organization_id.error().Text());
    logging::Info("ORLAN: TOOL 'flags_environments_list' Invoked for organisationId : " + *organization_id);

    auto api = NewServiceClient<endpoint_service::Client>(getClient, ctx);
    endpoint_service::EndpointServiceListEndpointsParams params;
    params.ResourceID = *organization_id;
    // The type is fixed here and not taken from the caller, unlike in endpoint_list. No page is
    // set on the request either, so how many environments come back is left to the service.
    params.FilterContributionTypes = std::vector<std::string>{kEnvironmentType};
    params.Parents = true;
    auto reply = api.EndpointServiceListEndpoints(&params);
    if (!reply.ok()) return ApiErrorResult("error listing flag environments", reply.error());

    // No environment at all answers null, as an absent list.
    records::RecordList<FlagEnvironment> environments;
    // A reference to the list, since the loop reads the endpoints in place and copies just the
    // fields it needs.
    const auto& endpoints = reply->GetPayload().Endpoints;
    if (endpoints) {
      for (const auto& e : *endpoints) {
        // Null entries are dropped from the answer, because a new list is built; a reply of null
        // and one endpoint gives a list of one.
        if (!e) continue;
        FlagEnvironment env;
        env.Id = e->ID;
        env.IsDisabled = e->IsDisabled;
        // A missing name becomes an empty text, while the description next to it is handed over as
        // it came, absent or not.
        env.Name = e->Name.value_or("");
        env.Description = e->Description;
        // The list is created with the first usable endpoint. An empty reply, or one holding
        // nothing but null entries, therefore leaves it absent and the answer is null, not [].
        // Creating it before the loop would change that.
        if (!environments) environments.emplace();
        environments->emplace_back(std::move(env));
      }
    }
    return NewToolResultJSONFromText(records::Marshal(environments));
  };
  return {std::move(tool), std::move(handler)};
}

// Switches one flag's configuration on or off in one environment. The three ids are checked as
// UUIDs in turn and the first bad one is reported, so a call with several bad ids names one at a
// time. The request carries a state record, not a full configuration, which sets it apart from the
// default value tool below.
ToolDefinition CreateUpdateFlagConfigurationStateUpdateTool(GetPlatformClientFn getClient,
                                                            translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "flags_configuration_state_update",
      WithDescription(t("TOOL_FLAGS_CONFIGURATION_UPDATE", "Update flag configuration state")),
      WithTitleAnnotation("Flags - Update Configuration State"), WithReadOnlyHintAnnotation(false),
      WithString("organizationId", Required(), Description("organization ID (UUID)"), Pattern(kUuidPattern)),
      WithString("environmentId", Required(), Description("environment ID (UUID)"), Pattern(kUuidPattern)),
      WithString("flagId", Required(), Description("flag ID (UUID)"), Pattern(kUuidPattern)),
      WithBoolean("enabled", Required(), Description("Should flag configuration be enabled (if omitted, false)")));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto organization_id = RequiredUuidParam(req, "organizationId");
    if (!organization_id.ok()) return NewToolResultError(organization_id.error().Text());
    auto environment_id = RequiredUuidParam(req, "environmentId");
    if (!environment_id.ok()) return NewToolResultError(environment_id.error().Text());
    auto flag_id = RequiredUuidParam(req, "flagId");
    if (!flag_id.ok()) return NewToolResultError(flag_id.error().Text());
    // Read as optional although the definition marks it required: a call without it is accepted,
    // while a value that cannot be read as a boolean is an error.
    auto enabled_arg = OptionalParam<bool>(req, "enabled");
    if (!enabled_arg.ok()) return NewToolResultError(enabled_arg.error().Text());
    // Leaving the argument out has the same effect as sending false: the request asks for the flag
    // to be disabled.
    bool enabled = enabled_arg->value_or(false);
    // The label applicationId in this log line carries the organization id, matching the field it
    // is sent in below.
    logging::Info("ORLAN: TOOL 'flags_configuration_state_update' Invoked for applicationId : " + *organization_id +
                  ", envID : " + *environment_id + ", flagID : " + *flag_id +
                  " and enabled : " + (enabled ? "true" : "false"));

    auto api = NewServiceClient<flag_configuration_api::Client>(getClient, ctx);
    flag_configuration_api::FlagConfigurationAPIUpdateFlagConfigurationConfigStateParams params;
    params.ApplicationID = *organization_id;  // the API's application id takes the organization id
    params.EnvironmentID = *environment_id;
    params.FlagID = *flag_id;
    models::FlagFlagConfigState state;
    // Enabled is the one field this tool sets in the state record, and it is set in both cases, so
    // false is sent as a value and not left out by the tool.
    state.Enabled = enabled;
    params.State = std::move(state);
    auto reply = api.FlagConfigurationAPIUpdateFlagConfigurationConfigState(&params);
    if (!reply.ok()) return ApiErrorResult("error updating flag configuration", reply.error());
    // The service's reply is returned as JSON, so the caller sees the answer to the update and not
    // just a confirmation text.
    return NewToolResultJSON(reply->GetPayload());
  };
  return {std::move(tool), std::move(handler)};
}

// Sets a flag's default value by sending a configuration record through the general update call.
// The handler does not read the current configuration first; it builds a new record from the
// arguments, holding the conditions list and the default value.
ToolDefinition CreateFlagUpdateDefaultValueString(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "flags_update_defaultValue_string",
      WithDescription(t("TOOL_FLAGS_CONFIGURATION_UPDATE", "Update flag default value to a string value")),
      WithTitleAnnotation("Flags - Update Default Value (String)"), WithReadOnlyHintAnnotation(false),
      WithString("organizationId", Required(), Description("organization ID (UUID)")),
      WithString("environmentId", Required(), Description("environment ID (UUID)")),
      WithString("flagId", Required(), Description("flag ID (UUID)")),
      WithString("defaultValue", Required(), Description("New default value for the flag")));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto organization_id = RequiredParam<std::string>(req, "organizationId");
    if (!organization_id.ok()) return NewToolResultError(organization_id.error().Text());
    auto environment_id = RequiredParam<std::string>(req, "environmentId");
    if (!environment_id.ok()) return NewToolResultError(environment_id.error().Text());
    auto flag_id = RequiredParam<std::string>(req, "flagId");
    if (!flag_id.ok()) return NewToolResultError(flag_id.error().Text());
    // The value is taken as text whatever it looks like, and a call without it ends here, before
    // anything is changed.
    auto default_value = RequiredParam<std::string>(req, "defaultValue");
    if (!default_value.ok()) return NewToolResultError(default_value.error().Text());
    logging::Info("ORLAN: TOOL 'flags_update_defaultValue_string' Invoked for organisationId : " + *organization_id +
                  ", envID : " + *environment_id + ", flagID : " + *flag_id + " and defaultValue : " + *default_value);

    auto api = NewServiceClient<flag_configuration_api::Client>(getClient, ctx);
    // This is the parameter type of the configuration update, a different call from the state
    // update above; it takes a Configuration where that one takes a State.
    flag_configuration_api::FlagConfigurationAPIUpdateFlagConfigurationParams params;
    params.ApplicationID = *organization_id;
    params.EnvironmentID = *environment_id;
    params.FlagID = *flag_id;
    models::FlagFlagConfiguration configuration;
    // emplace() makes the optional list present but empty. Without it the list would stay absent,
    // which is not the same request.
    configuration.Conditions.emplace();  // always sent as []
    // Wrapped as a JSON string, with no conversion: "true" is sent as the text "true" and "42" as
    // the text "42", not as a boolean or a number.
    configuration.DefaultValue = json::Value(*default_value);
    // The record is moved into the parameters, so further fields have to be set on it before this
    // line.
    params.Configuration = std::move(configuration);
    auto reply = api.FlagConfigurationAPIUpdateFlagConfiguration(&params);
    if (!reply.ok()) return ApiErrorResult("error updating flag configuration", reply.error());
    return NewToolResultJSON(reply->GetPayload());
  };
  return {std::move(tool), std::move(handler)};
}

}  // namespace platform_service
