// The workflow tools: "workflow_list" (with trigger filters, fetching every
// workflow's YAML at the same time), "workflow_get_content",
// "workflow_update_content" and "workflow_trigger".
#include "lib/services/platform/workflow.h"

#include <array>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "lib/json/yaml.h"
#include "lib/logging/logging.h"
#include "lib/services/platform/api/client/automation_run_service/automation_run_service_client.h"
#include "lib/services/platform/api/client/automation_service/automation_service_client.h"
#include "lib/services/platform/records.h"
#include "lib/services/platform/tools.h"
#include "lib/services/toolsets/params.h"
#include "lib/services/toolsets/results.h"
#include "lib/support/text.h"
#include "lib/utils/parallel.h"

namespace platform_service {

namespace automation_service = client::automation_service;
namespace automation_run_service = client::automation_run_service;

namespace {

// Password hashes and salts of logins never reach the assistant.
void clearLogins(models::ApiauthUser* user) {
  // Callers pass pointers straight from the records, so a null user and an absent login list are
  // both normal input.
  if (!user || !user->Logins) return;
  for (auto& login : *user->Logins) {
    if (!login) continue;
    // Cleared in place through the pointer, so the record that is marshalled later is the one that
    // changes.
    login->Password.clear();
    login->Salt.clear();
  }
}

// Users with logins are reached by two ways from a run: the authors of its commit and the user who
// triggered it. Both are walked for the runs of each automation. The records are changed in place,
// so this must run before they are marshalled; an absent list stays absent.
void clearSecrets(records::List<records::Box<models::ServiceAutomation>>& automations) {
  if (!automations) return;
  for (auto& automation : *automations) {
    // Null entries and automations without runs hold nothing to clear; they are passed over but
    // stay in the list.
    if (!automation || !automation->Runs) continue;
    for (auto& run : *automation->Runs) {
      if (!run) continue;
      if (run->Commit && run->Commit->Authors) {
        // The author may be null here; clearLogins checks for that.
        for (auto& author : *run->Commit->Authors) clearLogins(author.get());
      }
      if (run->Trigger) clearLogins(run->Trigger->TriggeredBy.get());
    }
  }
}

// The triggers a workflow declares: the keys of its "on" mapping. Any other
// form of "on" declares none, and so does a mapping with a key that is not
// text. What JSON cannot hold elsewhere in the workflow does not matter here.
// The reading takes its memory from the call's budget, which the text
// raises by its own share as it joins.
support::Expected<std::set<std::string>> declaredTriggers(const std::string& yaml, json::MemoryBudget& budget) {
  // The budget is raised before the share is taken, so the parse can already draw on what this
  // text adds. The budget is common to the tasks of one call, which means a longer text widens it
  // for the others too.
  budget.Raise(json::YAMLMemoryPerText(yaml.size()));
  json::MemoryBudget::Share share(budget);
  auto document = json::ParseYAML(yaml, json::YAMLOptions{.skip_unconvertible = true, .share = &share});
  if (!document.ok()) return json::TooLarge("workflow YAML", yaml.size(), document.error());
  // A null top level, as an empty document has, is not an error and goes on to declare no
  // triggers. A list or a scalar at the top is one, and the caller then leaves the workflow out.
  if (!document->is_null() && !document->is_object()) {
    return support::Error::New("the workflow's top level is not a mapping");
  }
  std::set<std::string> triggers;
  const json::Value* on = document->find("on");
  if (on && on->is_object()) {
    // Only the keys count, not the settings below them: an "on" with the keys push and schedule
    // gives {push, schedule}, while the short form "on: push" is a string and gives an empty set.
    for (const auto& [key, value] : on->as_object()) triggers.insert(key);
  }
  return triggers;
}

// The first entry, trimmed, that names one of the triggers.
std::optional<std::string> firstMatch(const std::vector<std::string>& entries, const std::set<std::string>& triggers) {
  for (const auto& entry : entries) {
    // Trimming lets users write spaces after the commas: "push, schedule" splits into "push" and "
    // schedule", and the second would match no key as it stands. After that the comparison is
    // exact, including upper and lower case.
    std::string trimmed = support::TrimSpace(entry);
    if (triggers.count(trimmed)) return trimmed;
  }
  return std::nullopt;
}

// Turns a filter parameter into its entries, still untrimmed. A parameter error and an absent
// value both give an empty vector, which the handler reads as "no such filter", so a filter of the
// wrong type does not fail the call.
std::vector<std::string> splitFilter(const support::Expected<std::optional<std::string>>& filter) {
  if (!filter.ok() || !*filter) return {};
  return support::Split(**filter, ",");
}

}  // namespace

// The handler lists the component's automations and, if a filter is given, fetches the YAML of
// each one to learn its triggers and keeps those that pass. Whichever way the list came about,
// logins are cleared and it is marshalled as one JSON text. The handler holds its own copy of
// getClient because it runs after this function has returned.
ToolDefinition CreateWorkflowListTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "workflow_list", WithDescription(t("TOOL_WORKFLOW_GET", "List all the workflows for a component")),
      WithTitleAnnotation("Workflow - List"), WithReadOnlyHintAnnotation(true),
      WithString("organizationId", Required(), Description("the organization ID (UUID) to retrieve workflows for"),
                 Pattern(kUuidPattern)),
      WithString("componentId", Required(), Description("the component ID (UUID) to retrieve workflows for"),
                 Pattern(kUuidPattern)),
      WithString("triggerExclusionFilter",
                 Description("condition for excluding workflows with specific trigger types. Can be a list of trigger "
                             "types separated by commas. Workflows declaring at least one matching trigger will be "
                             "excluded. This condition takes precedence over `triggerFilter`. If not set, returns all "
                             "workflows regardless of trigger types.")),
      WithString("triggerFilter",
                 Description("condition for including workflows with specific trigger types. Can be a list of trigger "
                             "types separated by commas. Workflows declaring at least one matching trigger will be "
                             "included. If not set, returns all workflows regardless of trigger types.")));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    // Both identifiers are checked before a client is made, so a bad one ends the call without a
    // request to the platform.
    auto organization_id = RequiredUuidParam(req, "organizationId");
    if (!organization_id.ok()) return NewToolResultError(organization_id.error().Text());
    auto component_id = RequiredUuidParam(req, "componentId");
    if (!component_id.ok()) return NewToolResultError(component_id.error().Text());
    // A filter of another JSON type counts as absent, as an empty one does.
    std::vector<std::string> inclusion = splitFilter(OptionalParam<std::string>(req, "triggerFilter"));
    std::vector<std::string> exclusion = splitFilter(OptionalParam<std::string>(req, "triggerExclusionFilter"));
    logging::Info("ORLAN: TOOL 'workflow_list' Invoked for organizationId: " + *organization_id +
                  " and componentId : " + *component_id);

    // One client serves the listing and, captured by reference, the YAML fetches of all the tasks
    // below. They call it at the same time, so it is const and must stay usable from several
    // threads.
    const auto api = NewServiceClient<automation_service::Client>(getClient, ctx);
    automation_service::AutomationServiceListServiceAutomationsParams params;
    params.OrgID = *organization_id;
    params.ServiceID = *component_id;
    params.All = true;
    auto reply = api.AutomationServiceListServiceAutomations(&params);
    if (!reply.ok()) return ApiErrorResult("failed to get all workflows", reply.error());
    records::List<records::Box<models::ServiceAutomation>> automations = reply->GetPayload().Automations;

    // Without a filter the listing is passed on as it came and no YAML is fetched. With one, each
    // entry that is not null costs a further request: 40 workflows take 41 requests.
    if (!inclusion.empty() || !exclusion.empty()) {
      // The list is moved out and rebuilt after the tasks have ended. Being const, it can be read
      // by the tasks without a lock; an absent list counts as an empty one.
      const std::vector<records::Box<models::ServiceAutomation>> listed =
          automations ? std::move(*automations) : std::vector<records::Box<models::ServiceAutomation>>{};
      // Kept in the listing's order, whichever fetch ends first.
      std::vector<char> included(listed.size(), 0);
      // The fetch that serving's stop ended first in the listing's order, if
      // any: such an automation is not known to fail its own fetch, so the
      // call cannot answer without it.
      std::optional<size_t> stopped;
      // Belongs to the index in stopped: the two are set together under the mutex, so the error
      // reported is that automation's own.
      support::Error stop_error;
      // Guards what the tasks write in common: the included flags, stopped and stop_error.
      std::mutex mu;
      // What reading their YAML may take, shared by the tasks.
      json::MemoryBudget yaml_memory(json::kYAMLMemoryBase);
      // One task per automation, all started at once.
      utils::RunAll(
          listed.size(),
          [&](size_t i) {
            if (!listed[i]) return;  // a null entry names no workflow
            const models::ServiceAutomation& automation = *listed[i];
            // Name and ID together, since the log lines of concurrent tasks mix and the name alone
            // need not tell two workflows apart.
            const std::string who = automation.Name + " (" + automation.ID + ")";
            automation_service::AutomationServiceGetAutomationYamlParams yaml_params;
            yaml_params.OrgID = *organization_id;
            yaml_params.ServiceID = *component_id;
            yaml_params.AutomationID = automation.ID;
            auto content = api.AutomationServiceGetAutomationYaml(&yaml_params);
            if (!content.ok()) {
              logging::Error("Failed to get content for automation " + who + ": " + content.error().Text());
              // A fetch that fails once serving has stopped was ended by the
              // stop (or would be answered too late): not the automation's
              // own failure.
              if (ctx.Serving().Cancelled()) {
                std::lock_guard<std::mutex> lock(mu);
                // Tasks fail in no fixed order, so the lowest index wins: if entry 7 fails first,
                // then 3, then 5, stopped goes from 7 to 3 and stays there.
                if (!stopped || i < *stopped) {
                  stopped = i;
                  stop_error = content.error();
                }
              }
              // The flag of this entry stays 0. If the stop did not cause the failure, the
              // workflow is merely missing from the answer, the log tells why, and the call still
              // succeeds.
              return;
            }
            auto triggers = declaredTriggers(content->GetPayload().YamlContent, yaml_memory);
            // YAML that cannot be read is treated like a fetch that failed on its own: logged,
            // left out, and no error for the call, even when only an exclusion filter is set.
            if (!triggers.ok()) {
              logging::Error("Failed to unmarshal workflow YAML for " + who + ": " + triggers.error().Text());
              return;
            }
            // Exclusion is tested first, which is what gives it precedence: a workflow with the
            // triggers push and schedule is dropped when "push" is included and "schedule" is
            // excluded.
            if (auto hit = firstMatch(exclusion, *triggers)) {
              logging::Trace("Excluding workflow " + who + " due to trigger exclusion filter match on '" + *hit + "'");
              return;
            }
            // With only an exclusion filter, whatever it did not catch is kept. That includes
            // workflows that declare no triggers, as with "on: push" in the short form.
            if (inclusion.empty()) {
              logging::Trace("Including workflow " + who);
            } else if (auto hit = firstMatch(inclusion, *triggers)) {
              logging::Trace("Including workflow " + who + " due to trigger inclusion filter match on '" + *hit + "'");
            } else {
              // An inclusion filter is set and names none of the triggers. A workflow without
              // declared triggers ends here for any inclusion filter.
              return;
            }
            // The lock is taken only for the write, after the fetch and the parse, so tasks do not
            // wait for each other's requests.
            std::lock_guard<std::mutex> lock(mu);
            included[i] = 1;
          },
          [&](size_t i, const std::string& what) {
            // Receives a task that ended with a failure of its own instead of returning. The entry
            // cannot be null, because a task returns at once for a null one and has nothing left
            // to fail. The flag is still 0, so the workflow is left out like one whose YAML cannot
            // be read.
            const models::ServiceAutomation& automation = *listed[i];
            logging::Error("Failed to check the triggers of workflow " + automation.Name + " (" + automation.ID +
                           "): " + what);
          });
      // Read without the lock, as are the flags below: this relies on RunAll returning only once
      // its tasks have ended. A stop takes the place of the whole answer, so a list cut short by
      // it is not mistaken for a complete one.
      if (stopped) {
        // The entry is not null: stopped is set only by a task that got past the null check.
        const models::ServiceAutomation& automation = *listed[*stopped];
        return ApiErrorResult("failed to get content for automation " + automation.Name + " (" + automation.ID + ")",
                              stop_error);
      }
      // Replaces the moved-from list with a fresh one. If nothing passes the filters, the answer
      // is an empty list, not an absent one, even where the listing itself was absent.
      automations.emplace();
      for (size_t i = 0; i < listed.size(); ++i) {
        // Walking the indexes keeps the listing's order. Null entries never get their flag set, so
        // a filtered list drops them, while an unfiltered one keeps them.
        if (included[i]) automations->push_back(listed[i]);
      }
    }

    // The filtered and the unfiltered path meet here. A new path that returns automations has to
    // pass through this call before it marshals them.
    clearSecrets(automations);
    auto result = NewToolResultMulti();
    if (auto err = result.AddJSONTextContentFromText(records::Marshal(automations))) {
      return support::Error::Wrap("failed to build tool result", err);
    }
    return mcp::CallToolResult(std::move(result));
  };
  return {std::move(tool), std::move(handler)};
}

namespace {

// The three identifiers every tool on one automation reads, in order.
struct AutomationIds {
  std::string organization;
  std::string component;
  std::string automation;
};

// The order is shared by withAutomationIds, which pairs each name with the description at the same
// index, and readAutomationIds, which pairs it with a slot. Reordering the names alone would put,
// say, the component's ID into the organization's field.
constexpr const char* kAutomationIdNames[] = {"organizationId", "componentId", "automationId"};

// The options given, then the three identifier parameters with their
// descriptions, each required and declared with the UUID pattern.
std::vector<toolsets::ToolOption> withAutomationIds(std::vector<toolsets::ToolOption> options,
                                                    const std::array<const char*, 3>& descriptions) {
  for (size_t i = 0; i < descriptions.size(); ++i) {
    options.push_back(toolsets::WithString(kAutomationIdNames[i], toolsets::Required(),
                                           toolsets::Description(descriptions[i]), toolsets::Pattern(kUuidPattern)));
  }
  return options;
}

// Reads the identifiers one after the other and returns the first error, so a request with a bad
// organizationId and a bad automationId hears only of the former. No partly filled result gets
// out.
support::Expected<AutomationIds> readAutomationIds(const mcp::CallToolRequest& req) {
  AutomationIds ids;
  // In the order of kAutomationIdNames: slot 1 takes "componentId". The pointers lead into the
  // local ids and are used only while the loop runs.
  std::string* slots[] = {&ids.organization, &ids.component, &ids.automation};
  for (size_t i = 0; i < 3; ++i) {
    auto value = toolsets::RequiredUuidParam(req, kAutomationIdNames[i]);
    if (!value.ok()) return value.error();
    *slots[i] = std::move(*value);
  }
  return ids;
}

}  // namespace

// The handler reads the three identifiers, fetches the YAML and answers with the text and its
// commit SHA. The SHA matters as much as the text: workflow_update_content requires it as
// "commitSha", so a caller who wants to change a workflow starts here.
ToolDefinition CreateWorkflowGetContentTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = BuildTool(
      "workflow_get_content",
      withAutomationIds({WithDescription(t("TOOL_WORKFLOW_GET_CONTENT", "Get workflow content for a component automation")),
                         WithTitleAnnotation("Workflow - Get Content"), WithReadOnlyHintAnnotation(true)},
                        {"the organization ID (UUID) to retrieve workflow content",
                         "the component ID (UUID) to retrieve workflow content",
                         "the automation ID (UUID) to retrieve workflow content"}));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto ids = readAutomationIds(req);
    if (!ids.ok()) return NewToolResultError(ids.error().Text());
    logging::Info("ORLAN: TOOL 'workflow_get_content' Invoked for organisationId: " + ids->organization +
                  ", componentId : " + ids->component + " and automationId : " + ids->automation);

    auto api = NewServiceClient<automation_service::Client>(getClient, ctx);
    automation_service::AutomationServiceGetAutomationYamlParams params;
    params.OrgID = ids->organization;
    params.ServiceID = ids->component;
    params.AutomationID = ids->automation;
    auto reply = api.AutomationServiceGetAutomationYaml(&params);
    if (!reply.ok()) return ApiErrorResult("failed to get yaml content", reply.error());

    // Just these two fields are copied into the answer, so anything else in the payload stays out
    // of it.
    AutomationYamlContent content;
    content.CommitSha = reply->GetPayload().CommitSha;
    content.YamlContent = reply->GetPayload().YamlContent;
    auto result = NewToolResultMulti();
    if (auto err = result.AddJSONTextContentFromText(records::Marshal(content))) {
      return ApiErrorResult("failed to build tool result", err);
    }
    return mcp::CallToolResult(std::move(result));
  };
  return {std::move(tool), std::move(handler)};
}

// The handler checks its parameters, then the YAML against the workflow schema, and only then
// sends the update. Unlike the list and get tools, the definition carries no read-only hint,
// because a call changes the workflow.
ToolDefinition CreateWorkflowUpdateContentTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  std::vector<ToolOption> options = withAutomationIds(
      {WithDescription(t("TOOL_WORKFLOW_GET_CONTENT", "Update workflow content for a component automation / workflow")),
       WithTitleAnnotation("Workflow - Update Content")},
      {"the organization ID to retrieve workflow content", "the component ID to retrieve workflow content",
       "the automation ID (UUID) to retrieve workflow content"});
  // Added after withAutomationIds, so these parameters follow the three identifiers in the
  // definition.
  options.push_back(WithString("content", Required(), Description("the new content for the workflow (YAML format)")));
  options.push_back(WithString(
      "commitSha", Required(),
      Description("the commit SHA of the current content - get the workflow to find out the current commit SHA")));
  options.push_back(WithString("commitMessage", Description("the commit message for the update")));
  mcp::Tool tool = BuildTool("workflow_update_content", options);
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto ids = readAutomationIds(req);
    if (!ids.ok()) return NewToolResultError(ids.error().Text());
    auto content = RequiredParam<std::string>(req, "content");
    if (!content.ok()) return NewToolResultError(content.error().Text());
    auto commit_sha = RequiredParam<std::string>(req, "commitSha");
    if (!commit_sha.ok()) return NewToolResultError(commit_sha.error().Text());
    // Optional, as the definition declares it: an update without a message
    // leaves "commitMessage" out of the body.
    auto commit_message = OptionalParam<std::string>(req, "commitMessage");
    // A message of the wrong type stops the update here, in contrast to the filters of
    // workflow_list, where such a value counts as absent.
    if (!commit_message.ok()) return NewToolResultError(commit_message.error().Text());
    logging::Info("ORLAN: TOOL 'workflow_update_content' Invoked for organisationId: " + ids->organization +
                  ", componentId : " + ids->component + ", automationId : " + ids->automation +
                  " and commitSha : " + *commit_sha);

    // Runs before a client is made: content that is not YAML or breaks the schema is answered with
    // the reason, and no request goes out.
    if (auto err = ValidateWorkflowYAML(*content)) return NewToolResultError(err.Text());

    auto api = NewServiceClient<automation_service::Client>(getClient, ctx);
    automation_service::AutomationServiceUpdateAutomationParams params;
    params.OrgID = ids->organization;
    params.ServiceID = ids->component;
    params.AutomationID = ids->automation;
    models::AutomationServiceUpdateAutomationBody body;
    body.CommitMessage = commit_message->value_or("");
    // Passed on as the caller gave it. Nothing here fetches the current content or compares SHAs,
    // so a stale SHA does not show up before the platform's reply.
    body.CommitSha = *commit_sha;
    body.YamlContent = *content;
    params.Body = std::move(body);
    auto reply = api.AutomationServiceUpdateAutomation(&params);
    if (!reply.ok()) return ApiErrorResult("failed to update yaml content", reply.error());

    // The answer carries the commit SHA from the reply and not the YAML, which the caller already
    // has.
    AutomationYamlCommit commit;
    commit.CommitSha = reply->GetPayload().CommitSha;
    auto result = NewToolResultMulti();
    if (auto err = result.AddJSONTextContentFromText(records::Marshal(commit))) {
      return support::Error::Wrap("failed to build tool result", err);
    }
    return mcp::CallToolResult(std::move(result));
  };
  return {std::move(tool), std::move(handler)};
}

// The handler reads the three identifiers, asks the run service, not the automation service of the
// other tools, to start the automation, and answers with the reply's payload as it is. The
// definition has no read-only hint, since each successful call triggers the workflow.
ToolDefinition CreateWorkflowTriggerTool(GetPlatformClientFn getClient, translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = BuildTool(
      "workflow_trigger",
      withAutomationIds({WithDescription(t("TOOL_WORKFLOW_TRIGGER", "Trigger a workflow for a component automation")),
                         WithTitleAnnotation("Workflow - Trigger")},
                        {"the organization ID (UUID) to trigger workflow", "the component ID (UUID) to trigger workflow",
                         "the automation ID (UUID) to trigger workflow"}));
  ToolHandler handler = [getClient](const mcp::RequestContext& ctx,
                                    const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto ids = readAutomationIds(req);
    if (!ids.ok()) return NewToolResultError(ids.error().Text());
    logging::Info("PLATFORM: TOOL 'workflow_trigger' Invoked for organisationId: " + ids->organization +
                  ", componentId: " + ids->component + ", automationId: " + ids->automation);

    auto api = NewServiceClient<automation_run_service::Client>(getClient, ctx);
    automation_run_service::AutomationRunServiceTriggerAutomationByIDParams params;
    params.OrgID = ids->organization;
    // The run service calls this identifier ComponentID; the automation service takes the same
    // value as ServiceID.
    params.ComponentID = ids->component;
    params.AutomationID = ids->automation;
    auto reply = api.AutomationRunServiceTriggerAutomationByID(&params);
    if (!reply.ok()) return ApiErrorResult("failed to trigger workflow", reply.error());

    auto result = NewToolResultMulti();
    if (auto err = result.AddJSONTextContentFromText(records::Marshal(reply->GetPayload()))) {
      return support::Error::Wrap("failed to build tool result", err);
    }
    return mcp::CallToolResult(std::move(result));
  };
  return {std::move(tool), std::move(handler)};
}

}  // namespace platform_service
