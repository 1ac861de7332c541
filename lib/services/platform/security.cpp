// The security tools: the findings summary and the open issues of one
// component branch, and the findings of every component of a
// sub-organization on its default branch.
#include "lib/logging/logging.h"
#include "lib/services/platform/api/client/asset_service/asset_service_client.h"
#include "lib/services/platform/api/client/resource_service/resource_service_client.h"
#include "lib/services/platform/api/client/service_endpoint/service_endpoint_client.h"
#include "lib/services/platform/records.h"
#include "lib/services/platform/tools.h"
#include "lib/services/toolsets/params.h"
#include "lib/services/toolsets/results.h"

namespace platform_service {

namespace asset_service = client::asset_service;
namespace resource_service = client::resource_service;
namespace service_endpoint = client::service_endpoint;

namespace {

// Reads security data of component branches from the asset service. Two tools take the four IDs of
// one branch, through a shared definition and a shared reader, and make a single request each. The
// third takes only a sub-organization, lists its components, looks up the ID of each one's default
// branch among the branch resources and fetches the summary for it. The summary request is shared
// by the first and third tools. Platform errors are passed up by the helpers and get their message
// in the handlers.
constexpr const char* kFindingsSummary = "findings-summary";

// The four identifiers of a component branch, read in this order.
struct BranchIds {
  // All four have the same type, so the compiler won't notice two of them swapped; they are
  // therefore filled and used by name.
  std::string SubOrganizationId, EndpointId, ComponentId, BranchId;
};

// Gives either all four IDs or the first error, never a partly filled set. If endpointId and
// branchId are both bad, the error is the one for endpointId and branchId is not looked at.
support::Expected<BranchIds> readBranchIds(const mcp::CallToolRequest& req) {
  BranchIds ids;
  // Each slot points into ids, so writing through it fills the member paired with the name.
  for (auto [name, slot] : {std::pair{"subOrganizationId", &ids.SubOrganizationId},
                            std::pair{"endpointId", &ids.EndpointId}, std::pair{"componentId", &ids.ComponentId},
                            std::pair{"branchId", &ids.BranchId}}) {
    auto v = toolsets::RequiredUuidParam(req, name);
    if (!v.ok()) return v.error();
    *slot = std::move(*v);
  }
  return ids;
}

// Declares the input that readBranchIds reads. The four parameter names have to be spelled the
// same in both, or a call that follows the definition would be refused.
mcp::Tool branchTool(const char* name, const char* title, std::string description) {
  using namespace toolsets;
  return NewTool(
      name, WithDescription(std::move(description)), WithTitleAnnotation(title), WithReadOnlyHintAnnotation(true),
      WithString("subOrganizationId", Required(), Description("sub organization ID (UUID)"), Pattern(kUuidPattern)),
      WithString("endpointId", Required(), Description("endpoint ID (UUID)"), Pattern(kUuidPattern)),
      WithString("componentId", Required(), Description("component ID (UUID)"), Pattern(kUuidPattern)),
      WithString("branchId", Required(), Description("branch ID (UUID)"), Pattern(kUuidPattern)));
}

// The findings summary of one branch (the API's branch parameter takes the id).
support::Expected<client::FreeValue> findingsSummary(const asset_service::Client& api, const std::string& resource_id,
                                                     const std::string& endpoint_id, const std::string& component_id,
                                                     const std::string& branch_id) {
  asset_service::AssetServiceGetComponentBranchAttributesParams params;
  // The API serves several kinds of branch attributes through one request, and this type picks the
  // summary.
  params.AttrType = kFindingsSummary;
  params.ResourceID = resource_id;
  params.EndpointID = endpoint_id;
  params.ComponentID = component_id;
  params.BranchName = branch_id;
  auto reply = api.AssetServiceGetComponentBranchAttributes(&params);
  // The error goes back without a message of its own, since the single-branch tool and the tool
  // for all components word it differently.
  if (!reply.ok()) return reply.error();
  return reply->GetPayload();
}

// The id of the branch resource named exactly as the component's default
// branch; empty when there is none.
support::Expected<std::string> getDefaultBranchID(const resource_service::ClientService& resources,
                                                  const models::ServiceService& component) {
  logging::Debug("Getting resources for entityId=" + component.ID);
  resource_service::ResourceServiceListResourcesParams params;
  params.ID = component.ID;
  // The API is asked for branches only, so a resource of another type with the same name can't be
  // taken for the default branch.
  params.FilterTypes = std::vector<std::string>{"RESOURCE_TYPE_BRANCH"};
  auto reply = resources.ResourceServiceListResources(&params);
  if (!reply.ok()) return reply.error();
  const auto& branches = reply->GetPayload().Resources;
  if (branches) {
    for (const auto& b : *branches) {
      // The comparison is exact and the first hit wins. With the default branch "main" and the
      // branches "Main" and "main", the ID of the second is returned. Null entries are passed
      // over.
      if (b && b->Name == component.DefaultBranch) return b->ID;
    }
  }
  // No match, or no list at all, is a success with empty text; only a failed request is an error.
  return std::string();
}

}  // namespace

// Reads the four IDs, asks for the summary of that one branch and hands the platform's value on
// without picking it apart.
ToolDefinition CreateGetSecurityFindingSummaryTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  mcp::Tool tool = branchTool("security_findings_summary_get", "Security - Findings Summary",
                              t("TOOL_SECURITY_FINDINGS_SUMMARY", "Get security finding summary for a component branch"));
  toolsets::ToolHandler handler = [getClient](const mcp::RequestContext& ctx, const mcp::CallToolRequest& req)
      -> support::Expected<mcp::CallToolResult> {
    auto ids = readBranchIds(req);
    if (!ids.ok()) return toolsets::NewToolResultError(ids.error().Text());
    logging::Info("ORLAN: TOOL 'security_findings_summary_get' Invoked with subOrganizationId : " +
                  ids->SubOrganizationId + ", endpointId : " + ids->EndpointId + ", componentId : " + ids->ComponentId +
                  " and branchId : " + ids->BranchId);

    auto api = NewServiceClient<asset_service::Client>(getClient, ctx);
    // The sub-organization goes in as the resource ID. All five arguments after the client would
    // not be told apart by type, as the four IDs are plain strings, so their order matters.
    auto summary = findingsSummary(api, ids->SubOrganizationId, ids->EndpointId, ids->ComponentId, ids->BranchId);
    if (!summary.ok()) return ApiErrorResult("error getting security finding details", summary.error());
    // The summary is a free-form value and not a typed record, so it is written by another
    // function than the issues below.
    return toolsets::NewToolResultJSON(*summary);
  };
  return {std::move(tool), std::move(handler)};
}

// Takes the same input as the summary tool but asks for the issues themselves, limited to those
// not yet dealt with.
ToolDefinition CreateGetOpenSecurityIssuesTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  mcp::Tool tool = branchTool("security_issues_open_get", "Security - Open Issues",
                              t("TOOL_SECURITY_ISSUES_OPEN", "Get open security issues for a component branch"));
  toolsets::ToolHandler handler = [getClient](const mcp::RequestContext& ctx, const mcp::CallToolRequest& req)
      -> support::Expected<mcp::CallToolResult> {
    auto ids = readBranchIds(req);
    if (!ids.ok()) return toolsets::NewToolResultError(ids.error().Text());
    logging::Info("ORLAN: TOOL 'security_issues_open_get' Invoked with subOrganizationId : " + ids->SubOrganizationId +
                  " , endpointId : " + ids->EndpointId + ", componentId : " + ids->ComponentId +
                  " and branchId : " + ids->BranchId);

    auto api = NewServiceClient<asset_service::Client>(getClient, ctx);
    asset_service::AssetServiceGetComponentBranchIssuesParams params;
    params.ResourceID = ids->SubOrganizationId;
    params.EndpointID = ids->EndpointId;
    params.ComponentID = ids->ComponentId;
    params.BranchName = ids->BranchId;
    // Issues being worked on count as open too, so two statuses are asked for. The platform
    // applies this filter, and the reply is not narrowed further.
    params.RemediationStatus = std::vector<std::string>{"OPEN", "IN_PROGRESS"};
    auto reply = api.AssetServiceGetComponentBranchIssues(&params);
    if (!reply.ok()) return ApiErrorResult("error getting security issues", reply.error());
    // The whole payload is written, not just the list of issues in it.
    return toolsets::NewToolResultJSONFromText(records::Marshal(reply->GetPayload()));
  };
  return {std::move(tool), std::move(handler)};
}

ToolDefinition CreateGetAllSecurityIssuesTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  // Sets no hint: its definition shows the defaults, although it only reads.
  mcp::Tool tool = NewTool(
      "security_issues_all_get",
      WithDescription(t("TOOL_SECURITY_ISSUES_ALL", "Get security findings for all components in a sub-organization")),
      WithTitleAnnotation("Security - All Issues"),
      WithString("subOrganizationId", Required(), Description("sub organization ID (UUID)"), Pattern(kUuidPattern)));
  // One failure ends the whole call: when the third component's request fails, the rows of the
  // first two are dropped and only the error is answered.
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto sub_organization_id = RequiredUuidParam(req, "subOrganizationId");
    if (!sub_organization_id.ok()) return NewToolResultError(sub_organization_id.error().Text());
    logging::Info("ORLAN: TOOL 'security_issues_all_get' Invoked for subOrganizationId : " + *sub_organization_id);

    // One client per service is made before the loop and reused for all components.
    auto assets = NewServiceClient<asset_service::Client>(getClient, ctx);
    auto services = NewServiceClient<service_endpoint::Client>(getClient, ctx);
    auto resources = NewServiceClient<resource_service::Client>(getClient, ctx);

    service_endpoint::ServiceEndpointListServicesParams params;
    params.OrgID = *sub_organization_id;
    auto listed = services.ServiceEndpointListServices(&params);
    if (!listed.ok()) return ApiErrorResult("error listing services", listed.error());

    // One row per component, in listing order; a sub-organization without
    // components answers null.
    records::RecordList<ComponentFindings> rows;
    const auto& components = listed->GetPayload().Service;
    if (components) {
      for (const auto& c : *components) {
        if (!c) continue;
        // The listing gives the default branch by name, but the summary request wants an ID, so
        // each component costs two calls, one after the other. Ten components make 1 + 2 * 10 = 21
        // calls in all.
        auto branch_id = getDefaultBranchID(resources, *c);
        if (!branch_id.ok()) {
          // The component's ID is put into the message because the caller gave only the
          // sub-organization and could not tell which component failed.
          return ApiErrorResult("error getting default branch ID for component " + c->ID, branch_id.error());
        }
        auto summary = findingsSummary(assets, *sub_organization_id, c->EndpointID, c->ID, *branch_id);
        if (!summary.ok()) {
          return ApiErrorResult("error getting security findings for component " + c->ID, summary.error());
        }
        ComponentFindings row;
        // The row shows the branch name from the listing, not the ID that was used for the
        // request.
        row.BranchName = c->DefaultBranch;
        row.ComponentId = c->ID;
        // Moved, as the summary is not needed again and may be large.
        row.Findings = std::move(*summary);
        // Created with the first component that is there, so a listing of nothing but null entries
        // also answers null and not an empty list.
        if (!rows) rows.emplace();
        rows->emplace_back(std::move(row));
      }
    }
    return NewToolResultJSONFromText(records::Marshal(rows));
  };
  return {std::move(tool), std::move(handler)};
}

}  // namespace platform_service
