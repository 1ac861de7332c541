// The component tools: list, search, create and delete the components of an
// organization.
#include <re2/re2.h>

#include "lib/logging/logging.h"
#include "lib/services/platform/api/client/service_endpoint/service_endpoint_client.h"
#include "lib/services/platform/records.h"
#include "lib/services/platform/search.h"
#include "lib/services/platform/tools.h"
#include "lib/services/toolsets/params.h"
#include "lib/services/toolsets/results.h"

namespace platform_service {

namespace service_endpoint = client::service_endpoint;

namespace {

// Declared as the pattern of repository_url and checked by components_create:
// https, a host of two dot-joined parts, two or more path segments.
constexpr const char* kRepositoryURLPattern = R"(^https:\/\/[^\s\/$.?#]+\.[^\s\/$.?#]+(?:\/[^\s\/]+){2,}\/?$)";

// Compiles the pattern on the first call and shares it afterwards. The initialization of a
// function-local static is thread-safe, so concurrent handlers may call this.
const RE2& repositoryURLPattern() {
  static const RE2 pattern(kRepositoryURLPattern);
  return pattern;
}

// The record components_search answers for one component.
Component componentOf(const models::ServiceService& s) {
  // The fields are filled by position, so this list must keep the order in which Component
  // declares them. The organization's id is given twice on purpose of that layout, for the second
  // and the third field.
  return Component{s.ID,   s.OrganizationID, s.OrganizationID, s.EndpointID,
                   s.Name, s.Description,    s.RepositoryURL,  s.DefaultBranch};
}

// The pattern is tried on name, description and repository URL; ids and the default branch are not
// searched.
bool isSearchMatch(const SearchPattern& pattern, const Component& c) {
  return pattern.Any({c.Name, c.Description, c.RepositoryUrl});
}

// Both the list and the search tool use this test but act on it differently: the first reports
// denied access, the second skips the organization.
bool isForbiddenListing(const support::Error& err) {
  return IsResponse<service_endpoint::ServiceEndpointListServicesDefault>(err, 403);
}

// The request shared by the list and search tools. A failure is logged here and still returned
// untouched, so that the caller can tell a 403 from the rest and choose its answer.
support::Expected<service_endpoint::ServiceEndpointListServicesOK> listServices(const GetPlatformClientFn& getClient,
                                                                                const mcp::RequestContext& ctx,
                                                                                const std::string& organization_id) {
  // The client is made anew for each call from the context of the request being served, so nothing
  // is kept between requests.
  auto api = NewServiceClient<service_endpoint::Client>(getClient, ctx);
  service_endpoint::ServiceEndpointListServicesParams params;
  params.OrgID = organization_id;
  auto reply = api.ServiceEndpointListServices(&params);
  if (!reply.ok()) {
    logging::Error("Error getting components for organizationId=" + organization_id + ": " + reply.error().Text());
  }
  return reply;
}

// A JSON tool result, its failure wrapped as these tools report it.
support::Expected<mcp::CallToolResult> toolResult(support::Expected<mcp::CallToolResult> result) {
  // Returned as an Error, so the handler itself fails. Refused parameters and failed requests go
  // through NewToolResultError or ApiErrorResult instead.
  if (!result.ok()) return support::Error::Wrap("failed to create tool result", result.error());
  return result;
}

}  // namespace

// Builds the tool's description and its handler and returns them as a pair. The translation helper
// is needed only while the description is built; the client getter is needed at each later call.
ToolDefinition CreateComponentsListTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool =
      NewTool("components_list", WithDescription(t("TOOL_COMPONENTS_LIST", "List components")),
              WithTitleAnnotation("Components - List"), WithReadOnlyHintAnnotation(true),
              WithString("organizationId", Required(),
                         Description("the organization ID (UUID) to retrieve components for"), Pattern(kUuidPattern)));
  // The getter is captured by copy because the handler outlives this function's parameters.
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto organization_id = RequiredUuidParam(req, "organizationId");
    // The parameter is checked in the handler as well as declared in the schema, and a refusal
    // comes before any request is sent.
    if (!organization_id.ok()) return NewToolResultError(organization_id.error().Text());
    logging::Info("ORLAN: TOOL 'components_list' Invoked for OrganizationID: " + *organization_id);

    auto reply = listServices(getClient, ctx, *organization_id);
    if (!reply.ok()) {
      // A 403 gets a message that names the organization; other failures share the general one
      // below.
      if (isForbiddenListing(reply.error())) {
        return ApiErrorResult("access denied to organizationId=" + *organization_id, reply.error());
      }
      return ApiErrorResult("failure communicating with Orlan", reply.error());
    }
    // Answers the list of components itself, without the response record around it.
    return toolResult(NewToolResultJSONFromText(records::Marshal(reply->GetPayload().Service)));
  };
  return {std::move(tool), std::move(handler)};
}

// Searches organization by organization: each listing is fetched whole and filtered here, so the
// pattern is not part of any request.
ToolDefinition CreateComponentsSearchTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "components_search", WithDescription(t("TOOL_COMPONENTS_SEARCH", "Search components")),
      WithTitleAnnotation("Components - Search"), WithReadOnlyHintAnnotation(true),
      WithString("query", Required(), Description("component search query - use * as wildcard - do not use spaces")));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto query = RequiredParam<std::string>(req, "query");
    if (!query.ok()) return NewToolResultError(query.error().Text());
    logging::Info("ORLAN: TOOL 'components_search' Invoked with query : " + *query);
    // The pattern is compiled before the loop, so a malformed one is refused without a request and
    // one compiled pattern serves all the organizations. Matching depends on case.
    auto pattern = SearchPattern::CaseSensitive(*query);
    if (!pattern.ok()) return NewToolResultError("error compiling glob pattern: " + pattern.error().Text());

    // Collects the matches of all the organizations visited, so it has to live outside the loop.
    auto result = NewToolResultMulti();
    for (const auto& organization_id : SearchedOrganizations(getClient, ctx)) {
      logging::Debug("Checking sub-organization: Id=" + organization_id);
      auto reply = listServices(getClient, ctx, organization_id);
      if (!reply.ok()) {
        // One organization that denies access must not spoil the search in the others. The skip is
        // written to the log and leaves no trace in the result.
        if (isForbiddenListing(reply.error())) {
          logging::Error("Skipping inaccessible organization: " + organization_id);
          continue;
        }
        // Other failures end the search, and the matches gathered so far are dropped rather than
        // returned as if complete.
        return NewToolResultError("error retrieving components: " + reply.error().Text());
      }
      // Each service is turned into a Component by componentOf, and the predicate decides on that
      // record, so the search sees the same fields that are answered.
      auto err = AddMatches(result, reply->GetPayload().Service, componentOf,
                            [&](const Component& c) { return isSearchMatch(*pattern, c); });
      // In a condition the error is true when there is a failure, the reverse of testing ok().
      if (err) return NewToolResultError("error adding component to tool result: " + err.Text());
    }
    // Also reached when nothing matched: an empty search is a result and not an error.
    return mcp::CallToolResult(std::move(result));
  };
  return {std::move(tool), std::move(handler)};
}

// Checks the parameters one by one, builds the service record from them and posts it. The first
// parameter refused decides the answer, so a call with several mistakes learns of them one at a
// time.
ToolDefinition CreateComponentsCreateTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "components_create", WithDescription(t("TOOL_COMPONENTS_CREATE", "Create a new component")),
      WithTitleAnnotation("Components - Create"), WithReadOnlyHintAnnotation(false),
      WithString(
          "name", Required(),
          Description("Name of the component - the name should generally be the last segment of repository name"),
          MinLength(1)),
      WithString("repository_id", Required(),
                 Description("Repository ID (UUID) for the repository - look this up using repository search"),
                 Pattern(kUuidPattern)),
      WithString("organization_id", Required(), Description("Organization ID (UUID) for the repository"),
                 Pattern(kUuidPattern)),
      WithString("repository_url", Required(), Description("SCM URL (e.g. GitHub URL) for repository"),
                 Pattern(kRepositoryURLPattern)),
      WithString("default_branch", Required(),
                 Description("Default branch name for the component (a non blank default branch is required) - this "
                             "would typically be `main` or `master`"),
                 MinLength(1)),
      WithBoolean("ignore_repo_url_validation", Description("ignores the validation of the parameter repository_url"),
                  DefaultBool(false)));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto name = RequiredParam<std::string>(req, "name");
    if (!name.ok()) return NewToolResultError(name.error().Text());
    auto default_branch = RequiredParam<std::string>(req, "default_branch");
    if (!default_branch.ok()) return NewToolResultError(default_branch.error().Text());
    auto repository_url = RequiredParam<std::string>(req, "repository_url");
    if (!repository_url.ok()) return NewToolResultError(repository_url.error().Text());
    // The flag may be absent; the optional inside the result is then empty and counts as false
    // below. A failure here means that the parameter was given but could not be read.
    auto ignore = OptionalParam<bool>(req, "ignore_repo_url_validation");
    if (!ignore.ok()) return NewToolResultError(ignore.error().Text());
    // The pattern is anchored at both ends, so a partial match still has to cover the whole text.
    // A host a.b followed by /org/repo passes; /org alone has one segment too few, and a host
    // a.b.c fails because neither host part may contain a dot. The flag bypasses this check and
    // none of the others.
    if (!ignore->value_or(false) && !RE2::PartialMatch(*repository_url, repositoryURLPattern())) {
      return NewToolResultError("invalid repository_url format");
    }
    auto repository_id = RequiredUuidParam(req, "repository_id");
    if (!repository_id.ok()) return NewToolResultError(repository_id.error().Text());
    auto organization_id = RequiredUuidParam(req, "organization_id");
    if (!organization_id.ok()) return NewToolResultError(organization_id.error().Text());
    logging::Info("ORLAN: TOOL 'components_create' Invoked with component : " + *name +
                  ", repositoryUrl : " + *repository_url + ", repositoryId : " + *repository_id +
                  ", organizationId : " + *organization_id + " and defaultBranch : " + *default_branch);

    models::ServiceService service;
    service.Name = *name;
    service.RepositoryURL = *repository_url;
    service.DefaultBranch = *default_branch;
    // Fixed here and not offered as a parameter, so this tool creates one type of service.
    service.ServiceType = models::ServiceServiceType("COMPONENT");
    // The repository's id is the component's endpoint.
    service.EndpointID = *repository_id;
    service.OrganizationID = *organization_id;
    models::ServiceEndpointAddServiceBody body;
    // The record is moved into the body and must not be read after this point.
    body.Service = std::move(service);

    auto api = NewServiceClient<service_endpoint::Client>(getClient, ctx);
    service_endpoint::ServiceEndpointAddService2Params params;
    // The organization is sent twice, as the request's own parameter and inside the record; both
    // come from the same checked value and must agree.
    params.OrgID = *organization_id;
    params.Body = std::move(body);
    auto reply = api.ServiceEndpointAddService2(&params);
    // Failures are not told apart by status here, unlike in the list and delete tools; the error's
    // text carries the difference.
    if (!reply.ok()) return NewToolResultError("error creating component: " + reply.error().Text());
    return toolResult(NewToolResultJSONFromText(records::Marshal(reply->GetPayload())));
  };
  return {std::move(tool), std::move(handler)};
}

// Both ids are checked before the request. A failed deletion is sorted by status into denied, not
// found and other, so that the caller learns which applies.
ToolDefinition CreateComponentsDeleteTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool =
      NewTool("components_delete", WithDescription(t("TOOL_COMPONENTS_DELETE", "Delete a component")),
              WithTitleAnnotation("Components - Delete"), WithReadOnlyHintAnnotation(false),
              WithString("organizationId", Required(), Description("Organization ID (UUID) where the component exists"),
                         Pattern(kUuidPattern)),
              WithString("componentId", Required(), Description("Component ID (UUID) of the component to delete"),
                         Pattern(kUuidPattern)));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto organization_id = RequiredUuidParam(req, "organizationId");
    if (!organization_id.ok()) return NewToolResultError(organization_id.error().Text());
    auto component_id = RequiredUuidParam(req, "componentId");
    if (!component_id.ok()) return NewToolResultError(component_id.error().Text());
    logging::Info("ORLAN: TOOL 'components_delete' Invoked with organizationId : " + *organization_id +
                  ", componentId : " + *component_id);

    auto api = NewServiceClient<service_endpoint::Client>(getClient, ctx);
    service_endpoint::ServiceEndpointDeleteServiceParams params;
    params.OrgID = *organization_id;
    params.ServiceID = *component_id;
    auto reply = api.ServiceEndpointDeleteService(&params);
    if (!reply.ok()) {
      // A reference into reply, which lives until the handler returns.
      const auto& err = reply.error();
      logging::Error("Error deleting component componentId=" + *component_id + " organizationId=" + *organization_id +
                     ": " + err.Text());
      std::string where = "componentId=" + *component_id + " in organizationId=" + *organization_id;
      // The response type and the status are tested together: a 403 arrives as the default
      // response, while a 404 has a type of its own and would not be found by this test.
      if (IsResponse<service_endpoint::ServiceEndpointDeleteServiceDefault>(err, 403)) {
        return ApiErrorResult("access denied to delete component " + where, err);
      }
      if (IsResponse<service_endpoint::ServiceEndpointDeleteServiceNotFound>(err, 404)) {
        return ApiErrorResult("component not found " + where, err);
      }
      return ApiErrorResult("failure communicating with Orlan", err);
    }
    return toolResult(toolsets::NewToolResultJSON(reply->GetPayload()));
  };
  // Both parts are local and not used again, so they are moved into the definition instead of
  // copied.
  return {std::move(tool), std::move(handler)};
}

}  // namespace platform_service
