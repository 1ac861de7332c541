// The tool "user_whoami": whose credential this is and whether it still works.
#include <chrono>

#include "lib/logging/logging.h"
#include "lib/services/platform/api/client/service_endpoint/service_endpoint_client.h"
#include "lib/services/platform/records.h"
#include "lib/services/platform/tools.h"
#include "lib/services/toolsets/results.h"

namespace platform_service {

namespace service_endpoint = client::service_endpoint;

// Answers who a credential belongs to in one of two ways. The handler first asks the platform
// client for the user; an error there ends the call, and a user with an email is answered with
// email, name and expiry. When the email is empty, the handler lists the services of the client's
// default organization instead, and a listing that succeeds is the proof that the credential
// works. Both answers go out as marshalled JSON text, and a failure on either way becomes an API
// error result.
ToolDefinition CreateWhoAmITool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "user_whoami",
      WithDescription(t("TOOL_USER_WHOAMI",
                        "Confirm that the access token is valid, returning the user information if available.")),
      WithTitleAnnotation("User - Who Am I"), WithReadOnlyHintAnnotation(true));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest&) -> support::Expected<mcp::CallToolResult> {
    auto info = getClient(ctx)->GetUser(ctx.Serving());
    logging::Info("ORLAN: TOOL 'user_whoami' Invoked");
    if (!info.ok()) return ApiErrorResult("failed to retrieve user info", info.error());

    if (!info->user.Email.empty()) {
      int64_t now =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
      refreshTokenResponse answer;
      answer.Email = info->user.Email;
      answer.Name = info->user.Name;
      answer.ExpiresAt = info->refresh_expiry;
      // Never negative: with now at 1000, an expiry of 4600 gives 3600 seconds left, and one of
      // 900 gives 0.
      answer.ExpiresIn = info->refresh_expiry > now ? info->refresh_expiry - now : 0;
      return NewToolResultJSONFromText(records::Marshal(answer));
    }

    // No user in the credential: a listing proves that the API accepts it.
    auto api = NewServiceClient<service_endpoint::Client>(getClient, ctx);
    service_endpoint::ServiceEndpointListServicesParams params;
    params.OrgID = getClient(ctx)->Config().DefaultOrganizationId;
    // Only success or failure matters here: the payload is not read.
    auto reply = api.ServiceEndpointListServices(&params);
    if (!reply.ok()) return ApiErrorResult("failed to retrieve organizations", reply.error());
    accessTokenResponse answer;
    answer.ValidUser = true;
    answer.Expires = "unknown - but currently valid - check Tolvern Orlan for more details";
    return NewToolResultJSONFromText(records::Marshal(answer));
  };
  return {std::move(tool), std::move(handler)};
}

}  // namespace platform_service
