// The repository tools: list an organization's repositories, and search
// them by name and URL.
#include "lib/logging/logging.h"
#include "lib/services/platform/api/client/repository_service/repository_service_client.h"
#include "lib/services/platform/records.h"
#include "lib/services/platform/search.h"
#include "lib/services/platform/tools.h"
#include "lib/services/toolsets/params.h"
#include "lib/services/toolsets/results.h"

namespace platform_service {

namespace repository_service = client::repository_service;

namespace {

// Both tools fetch an organization's repositories through one platform call and answer with JSON
// text, but they filter at different ends. The list tool sends its name filter with the request
// and cuts the records down to four members in a single JSON list. The search tool asks without a
// name filter, matches name and URL itself and adds one text item per full record that fits.
// Parameters are read before the platform is called, and a bad one is answered with an error
// result.
support::Expected<repository_service::RepositoryServiceListRepositoriesOK> listRepositories(
    const GetPlatformClientFn& getClient, const mcp::RequestContext& ctx, const std::string& organization_id,
    std::optional<std::string> name) {
  auto api = NewServiceClient<repository_service::Client>(getClient, ctx);
  repository_service::RepositoryServiceListRepositoriesParams params;
  params.OrgID = organization_id;
  // An empty optional leaves the name out of the request, which is how the search tool gets the
  // unfiltered list.
  params.Name = std::move(name);
  return api.RepositoryServiceListRepositories(&params);
}

}  // namespace

ToolDefinition CreateRepositoriesListTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "repositories_list", WithDescription(t("TOOL_REPOSITORIES_LIST", "List repositories for an organization")),
      WithTitleAnnotation("Repositories - List"), WithReadOnlyHintAnnotation(true),
      WithString("organizationId", Required(), Description("the organization ID to retrieve runs for (UUID)"),
                 Pattern(kUuidPattern)),
      WithString("nameFilter", Description("Filter by name - uses basic glob pattern matching")));
  // The handler keeps its own copy of getClient, because it runs after this function has returned
  // and its parameter is gone.
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto organization_id = RequiredUuidParam(req, "organizationId");
    if (!organization_id.ok()) return NewToolResultError(organization_id.error().Text());
    logging::Info("ORLAN: TOOL 'repositories_list' Invoked for organizationId : " + *organization_id);
    auto name_filter = OptionalParam<std::string>(req, "nameFilter");
    // A missing filter is no error: it comes back as an empty optional, and only a value that
    // can't be read stops the call.
    if (!name_filter.ok()) return NewToolResultError(name_filter.error().Text());

    // The platform applies the filter; nothing is matched here.
    auto reply = listRepositories(getClient, ctx, *organization_id, *name_filter);
    if (!reply.ok()) return ApiErrorResult("failed to list repositories", reply.error());

    // Without a repository the answer is null, also for an empty list.
    records::RecordList<RepositoryMinimal> repositories;
    const auto& listed = reply->GetPayload().Repository;
    // The conditional yields a temporary vector, which the range-for keeps alive for the whole
    // loop. With an absent list it is empty and the body never runs.
    for (const auto& r : listed ? *listed : std::vector<records::Box<models::ScmrepositoryRepository>>{}) {
      if (!r) continue;
      // The list comes into being with the first repository that is there, so a reply of two null
      // entries still answers null, while one null and one repository give a list of one.
      if (!repositories) repositories.emplace();
      // The braces fill the members by position, so the order here has to follow their declaration
      // in RepositoryMinimal.
      repositories->emplace_back(RepositoryMinimal{r->ServiceID, r->Name, r->URL, r->EndpointID});
    }
    return NewToolResultJSONFromText(records::Marshal(repositories));
  };
  return {std::move(tool), std::move(handler)};
}

ToolDefinition CreateRepositoriesSearchTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "repositories_search", WithDescription(t("TOOL_REPOSITORIES_SEARCH", "Search repositories")),
      WithTitleAnnotation("Repositories - Search"), WithReadOnlyHintAnnotation(true),
      WithString("organizationId",
                 Description("the organization ID to search repositories for (defaults to the top level organization)")),
      WithString("query", Required(), Description("repository search query - use * as wildcard - do not use spaces")));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto organization_id = OptionalParam<std::string>(req, "organizationId");
    if (!organization_id.ok()) return NewToolResultError(organization_id.error().Text());
    auto query = RequiredParam<std::string>(req, "query");
    if (!query.ok()) return NewToolResultError(query.error().Text());
    logging::Info("ORLAN: TOOL 'repositories_search' Invoked for organizationId : " + organization_id->value_or("") +
                  " with query : " + *query);

    // The trailing {} is the absent name filter. The organization falls back to the configured
    // default when the parameter is missing or empty, while the log line above shows the empty
    // text in that case.
    auto reply = listRepositories(getClient, ctx, OrganizationOrDefault(*organization_id, getClient, ctx), {});
    if (!reply.ok()) return NewToolResultError("error retrieving repositories: " + reply.error().Text());
    // Compiled only now, so that a failed listing is reported first.
    auto match = SearchPattern::Folded(*query);
    if (!match.ok()) return NewToolResultError("error compiling glob pattern: " + match.error().Text());

    auto result = NewToolResultMulti();
    // The form hands back the whole record, and keep wants the query in both name and URL,
    // ignoring letter case. For the query "api", the name "API-server" with a URL ending in
    // "/api-server" is kept, but the same name with a URL ending in "/backend" is not.
    auto err = AddMatches(
        result, reply->GetPayload().Repository, [](const models::ScmrepositoryRepository& r) { return r; },
        [&](const models::ScmrepositoryRepository& r) { return match->All({r.Name, r.URL}); });
    if (err) return NewToolResultError("error adding repository to tool result: " + err.Text());
    // When no repository matches, the answer is a result without text items, unlike the null of
    // the list tool.
    return mcp::CallToolResult(std::move(result));
  };
  return {std::move(tool), std::move(handler)};
}

}  // namespace platform_service
