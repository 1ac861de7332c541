// The workflow schema, its check of workflow YAML and the two tools that
// serve them without talking to the platform.
#include "lib/embed/embedded_fs.h"
#include "lib/json/yaml.h"
#include "lib/jsonschema/jsonschema.h"
#include "lib/logging/logging.h"
#include "lib/services/platform/tools.h"
#include "lib/services/platform/workflow.h"
#include "lib/services/toolsets/params.h"
#include "lib/services/toolsets/results.h"
#include "lib/utils/panic.h"

namespace platform_service {

// Checks workflow YAML against an embedded JSON schema and offers the schema and the check as two
// tools. The schema text is read from the embedded files once and then shared;
// ValidateWorkflowYAML parses and compiles it anew on each call, and the validating tool only
// wraps that function. Neither tool takes a platform client, so both answer from what is compiled
// in.
const embed::EmbeddedFS& WorkflowSchemaFS();

const std::string& WorkflowSchemaText() {
  // A function-local static is initialized once, even if several threads get here first together.
  // A schema that cannot be read ends in a panic, since no check could work without it.
  static const std::string text = [] {
    auto file = WorkflowSchemaFS().ReadFile("workflow-schema.json");
    if (!file.ok()) utils::Panic(file.error().Text());
    return *file;
  }();
  return text;
}

support::Error ValidateWorkflowYAML(std::string_view content) {
  auto document = json::ParseYAML(content, {.max_memory = json::YAMLMemoryLimit(content.size())});
  if (!document.ok()) {
    // The two special kinds are told apart before the general case, so that a text over its memory
    // limit or one JSON cannot represent is not reported as invalid YAML.
    if (document.error().As<json::MemoryLimitError>()) {
      return json::TooLarge("content", content.size(), document.error());
    }
    if (document.error().As<json::YAMLConversionError>()) {
      return support::Error::Wrap("failed to convert YAML to JSON", document.error());
    }
    return support::Error::Wrap("invalid YAML", document.error());
  }
  auto schema_value = json::Parse(WorkflowSchemaText());
  if (!schema_value.ok()) return support::Error::Wrap("schema validation error", schema_value.error());
  auto schema = jsonschema::Compile(*schema_value);
  if (!schema.ok()) return support::Error::Wrap("schema validation error", schema.error());
  auto violations = schema->Validate(*document);
  if (violations.empty()) return {};
  std::string text = "schema validation failed:\n";
  // Violations are gathered, not cut off at the first, so the caller can mend several fields in
  // one go.
  for (const auto& v : violations) text += v.field + ": " + v.description + "\n";
  return support::Error::New(std::move(text));
}

ToolDefinition CreateGetWorkflowJSONSchemaTool(translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool("workflow_schema_get",
                           WithDescription(t("TOOL_WORKFLOW_SCHEMA_GET", "Get the workflow schema JSON")),
                           WithTitleAnnotation("Workflow - Get Schema"), WithReadOnlyHintAnnotation(true));
  ToolHandler handler = [](const mcp::RequestContext&,
                           const mcp::CallToolRequest&) -> support::Expected<mcp::CallToolResult> {
    logging::Info("ORLAN: TOOL 'workflow_schema_get' Invoked");
    // The schema goes out as one JSON string holding its text, not as a nested object.
    return NewToolResultJSON(json::Value(WorkflowSchemaText()));
  };
  return {std::move(tool), std::move(handler)};
}

ToolDefinition CreateValidateWorkflowTool(translations::TranslationHelper t) {
  using namespace toolsets;
  mcp::Tool tool = NewTool(
      "workflow_validate", WithDescription(t("TOOL_WORKFLOW_VALIDATE", "Validate the YAML content of a workflow")),
      WithTitleAnnotation("Workflow - Validate"), WithReadOnlyHintAnnotation(true),
      WithString("content", Required(), Description("YAML formatted content that is used in a workflow")));
  ToolHandler handler = [](const mcp::RequestContext&,
                           const mcp::CallToolRequest& req) -> support::Expected<mcp::CallToolResult> {
    auto content = RequiredParam<std::string>(req, "content");
    // Logged before the parameter is checked, so a length of 0 also stands for missing or unusable
    // content.
    logging::Info("ORLAN: TOOL 'workflow_validate' Invoked with content length: " +
                  std::to_string(content.ok() ? content->size() : 0));
    if (!content.ok()) return NewToolResultError(content.error().Text());
    if (auto err = ValidateWorkflowYAML(*content)) return NewToolResultError(err.Text());
    return NewToolResultText("success");
  };
  return {std::move(tool), std::move(handler)};
}

}  // namespace platform_service
