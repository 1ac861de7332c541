// The tools "users_list" (the users of the configured organization) and
// "user_set_timezone" (the time-zone preference of the credential's user).
#include "lib/logging/logging.h"
#include "lib/services/platform/api/client/teams_service/teams_service_client.h"
#include "lib/services/platform/api/client/user_preferences_service/user_preferences_service_client.h"
#include "lib/services/platform/search.h"
#include "lib/services/platform/secrets.h"
#include "lib/services/platform/tools.h"
#include "lib/services/toolsets/params.h"
#include "lib/services/toolsets/results.h"

namespace platform_service {

namespace teams_service = client::teams_service;
namespace user_preferences_service = client::user_preferences_service;

namespace {

// The platform team whose members are the organization's users.
constexpr const char* kUsersTeamID = "7ed85b42-33a0-46f8-6771-db66c97090c7";

// Display name, e-mail addresses and login e-mails without regard to letter
// case; the id as stored.
bool isUserMatch(const std::optional<SearchPattern>& pattern, const models::ApiauthUser& user) {
  // Without a search every user matches. With one, a single hit is enough, and the checks stop
  // there.
  if (!pattern) return true;
  if (pattern->Any({user.Displayname})) return true;
  if (pattern->Raw(user.ID)) return true;
  // Either list may be absent, which just means no hit from it.
  if (user.AssociatedEmails) {
    for (const auto& email : *user.AssociatedEmails) {
      if (pattern->Any({email})) return true;
    }
  }
  if (user.Logins) {
    for (const auto& login : *user.Logins) {
      // An entry of Logins can be null, so it is tested before its Email is read.
      if (login && pattern->Any({login->Email})) return true;
    }
  }
  return false;
}

}  // namespace

// The handler fetches one team together with its members and filters them here; the search text is
// not sent to the API. Its order is: parameter, request, pattern, filter, clearing, output.
ToolDefinition CreateUsersListTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool =
      NewTool("users_list", WithDescription(t("TOOL_USERS_LIST", "List users in an organization")),
              WithTitleAnnotation("Users - List"), WithReadOnlyHintAnnotation(true),
              WithString("search", Description("optional glob pattern to filter users (filters on name, ID, email)")));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto search = OptionalParam<std::string>(req, "search");
    logging::Info("ORLAN: TOOL 'users_list' Invoked");
    // Only an unusable parameter ends the call here. An absent one is ok and holds an empty
    // optional, which later lists everyone.
    if (!search.ok()) return NewToolResultError(search.error().Text());

    auto api = NewServiceClient<teams_service::Client>(getClient, ctx);
    teams_service::TeamsServiceGetTeamByIDParams params;
    params.OrganizationID = getClient(ctx)->Config().DefaultOrganizationId;
    params.ID = kUsersTeamID;
    // Asks for the members along with the team; they are read below from Team.Users of the same
    // reply.
    params.Includes = "users";
    auto reply = api.TeamsServiceGetTeamByID(&params);
    if (!reply.ok()) return ApiErrorResult("failed to retrieve team users", reply.error());

    // Compiled only once the team is there: a failing API is reported first.
    std::optional<SearchPattern> pattern;
    // One star reaches the optional, two the text in it. A pattern that does not compile ends the
    // call with an error result instead of listing users unfiltered.
    if (*search) {
      auto compiled = SearchPattern::Folded(**search);
      if (!compiled.ok()) return NewToolResultError("invalid search pattern: " + compiled.error().Text());
      pattern = std::move(*compiled);
    }

    // No team, or a team without members, has no users to show.
    records::RecordList<models::ApiauthUser> kept;
    const auto& team = reply->GetPayload().Team;
    if (team && team->Users) {
      for (const auto& user : *team->Users) {
        // The null test has to stand first, since isUserMatch takes the user by reference.
        if (!user || !isUserMatch(pattern, *user)) continue;
        // The list is created at the first match. When nobody matches it stays unset, so Marshal
        // is given an absent list and not an empty one.
        if (!kept) kept.emplace();
        kept->push_back(user);
      }
    }
    // Has to stay between the filter and Marshal: it works on kept itself, and the answer is
    // written from what it leaves there.
    ClearLoginSecrets(kept);
    return NewToolResultJSONFromText(records::Marshal(kept));
  };
  return {std::move(tool), std::move(handler)};
}

// Makes two calls: GetUser finds out whose credential this is, then the update goes to that user's
// id. The caller therefore chooses the time zone but not the user, and if the first call fails, no
// update is sent.
ToolDefinition CreateSetUserTimezoneTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool("user_set_timezone", WithDescription(t("TOOL_SET_USER_TIMEZONE", "Set the user's timezone")),
                           WithTitleAnnotation("User - Set Timezone"), WithReadOnlyHintAnnotation(false),
                           WithString("timezone", Required(), Description("the timezone to set for the user")));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto timezone = RequiredParam<std::string>(req, "timezone");
    logging::Info("ORLAN: TOOL 'user_set_timezone' Invoked with timezone : " + (timezone.ok() ? *timezone : ""));
    if (!timezone.ok()) return NewToolResultError(timezone.error().Text());

    auto info = getClient(ctx)->GetUser(ctx.Serving());
    if (!info.ok()) return ApiErrorResult("error getting user", info.error());

    models::APIProperty property;
    property.Name = "timezone";
    property.String = *timezone;
    models::UserPreferencesServiceUpdateUserPreferencesBody body;
    // Properties is optional and starts unset, so emplace has to create the list before push_back.
    // The body carries this one property and no other preference.
    body.Properties.emplace();
    body.Properties->push_back(std::move(property));

    auto api = NewServiceClient<user_preferences_service::Client>(getClient, ctx);
    user_preferences_service::UserPreferencesServiceUpdateUserPreferencesParams params;
    // The id comes from the GetUser answer above, which is why that error is handled before the
    // request is built.
    params.ID = info->user.ID;
    params.Body = std::move(body);
    auto reply = api.UserPreferencesServiceUpdateUserPreferences(&params);
    if (!reply.ok()) return ApiErrorResult("failed to update user timezone", reply.error());
    // Success is an empty text; failures above return an error result with a message, so the two
    // can be told apart.
    return NewToolResultText("");
  };
  return {std::move(tool), std::move(handler)};
}

}  // namespace platform_service
