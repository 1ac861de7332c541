// End-to-end tests of the workflow tools: the server over stdio in Orlan
// mode against a fake platform API that records every request.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "tests/e2e/harness.h"

namespace e2e::workflow {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "tlo_pat_e2e-token";
constexpr const char* kComponent = "6f1d2e3c-4b5a-4978-8695-a4b3c2d1e0f9";
constexpr const char* kAutomation = "9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d";
// The listing, YAML and update calls address the component under /services/, the trigger call
// under /components/. The two forms are not interchangeable, so the trigger path below is not
// built from this one.
const std::string kAutomations = std::string("/v1/organizations/") + kOrg + "/services/" + kComponent + "/automations";
const std::string kAutomationPath = kAutomations + "/" + kAutomation;
const std::string kTriggerPath =
    std::string("/v1/organizations/") + kOrg + "/components/" + kComponent + "/automations/" + kAutomation + "/trigger";
// The API group comes from the build, so the expected texts follow it; the version behind the
// slash is fixed here.
const std::string kApiVersion = std::string(TOLVERN_WORKFLOW_API_GROUP) + "/v1alpha1";
// The cron pattern of the schema, as the violation quotes it.
const std::string kCron =
    "^(?P<minutes>\\*|(?:[0-9]|[1-5][0-9])(?:,(?:[0-9]|[1-5][0-9]))*) (?P<hours>\\*|(?:[0-9]|1[0-9]|2[0-3])"
    "(?:,(?:[0-9]|1[0-9]|2[0-3]))*|(?:[0-9]|1[0-9]|2[0-3])(?:-(?:[0-9]|1[0-9]|2[0-3]))?(?:,(?:(?:[0-9]|1[0-9]"
    "|2[0-3])(?:-(?:[0-9]|1[0-9]|2[0-3]))?)?)*) (?P<days>\\*|(?:[1-9]|[12][0-9]|3[01])(?:,(?:[1-9]|[12][0-9]"
    "|3[01]))*|(?:[1-9]|[12][0-9]|3[01])(?:-(?:[1-9]|[12][0-9]|3[01]))?(?:,(?:(?:[1-9]|[12][0-9]|3[01])(?:-"
    "(?:[1-9]|[12][0-9]|3[01]))?)?)*) (?P<months>\\*|(?:[1-9]|1[0-2])(?:,(?:[1-9]|1[0-2]))*|(?:[1-9]|1[0-2])"
    "(?:-(?:[1-9]|1[0-2]))?(?:,(?:(?:[1-9]|1[0-2])(?:-(?:[1-9]|1[0-2]))?)?)*) (?P<daysOfWeek>\\*|[0-6](?:,"
    "[0-6])*|[0-6](?:-[0-6])?(?:,(?:[0-6](?:-[0-6])?)?)*)$";
constexpr const char* kUuid = "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$";

// A text that does not parse is recorded as a failure but does not end the test: the caller goes
// on with a default value, so it should check that a member is there before using it.
json::Value parse(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// A workflow with the four required members around `rest` (indented YAML
// lines of jobs, or further top-level members after "jobs:").
std::string workflow(const std::string& jobs, const std::string& top = "") {
  return "apiVersion: " + kApiVersion + "\nkind: Workflow\nname: build\n" + top + "jobs:\n" + jobs;
}
// Ends inside the "build" job. A line appended with an indent of two starts another job, and one
// with an indent of four adds a member to this job; a further step has to follow directly, before
// such members.
const std::string kStep = "  build:\n    steps:\n      - uses: actions/checkout\n";

// A flow list of `n` + 1 zeros at the top, at 56 bytes of memory a zero.
std::string zeros(int n) {
  // zeros(2) is "[0,0,0]", so the text has 2n + 4 bytes with its line end. At 56 bytes a zero,
  // 500,000 need about 28 MB and stay under the limit of 48 MiB plus three times the text, about
  // 53 MB; 2,000,000 need 112 MB where 62 MB are allowed, and are refused.
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += "0,";
  return s + "0]\n";
}

// ASCII text as UTF-16 in little-endian order, without a byte-order mark.
std::string utf16le(const std::string& ascii) {
  std::string s;
  for (char c : ascii) s += std::string(1, c) + '\0';
  return s;
}

// The tests start their own servers, so a helper that makes a call takes the server as an
// argument. The helpers fill in valid identifiers, and a test adds or overwrites the members it is
// about.
class OrlanWorkflowE2E : public OrlanTest {
 protected:
  OrlanWorkflowE2E() : OrlanTest(kToken, /*accept_json=*/true) {}

  // "workflow_list" on the test component with the filters given (nullptr
  // leaves one out).
  static std::pair<std::string, bool> listWith(ServerProcess& s, const char* include, const char* exclude) {
    // Leaving a filter out and sending it empty are different calls: nullptr adds no member, while
    // "" sends one that holds nothing. ListWithoutFilters checks that both count as no filter.
    json::Value args{{"organizationId", kOrg}, {"componentId", kComponent}};
    if (include) args.set("triggerFilter", include);
    if (exclude) args.set("triggerExclusionFilter", exclude);
    return callText(s, "workflow_list", args);
  }

  // A fresh value on each call, so a case may add members to it, or overwrite an id with a bad
  // one, without touching another case.
  static json::Value ids() {
    return json::Value{{"organizationId", kOrg}, {"componentId", kComponent}, {"automationId", kAutomation}};
  }
};

TEST_F(OrlanWorkflowE2E, Definitions) {
  auto server = start();
  json::Value reply = server->Request("tools/list");
  const json::Value* tools = reply.find("result") ? reply.find("result")->find("tools") : nullptr;
  ASSERT_TRUE(tools && tools->is_array());
  auto uuid = [](const char* description) {
    return json::Value{{"description", description}, {"pattern", kUuid}, {"type", "string"}};
  };
  auto text = [](const char* description) { return json::Value{{"description", description}, {"type", "string"}}; };
  // destructiveHint is expected to be true even for the tools that only read; apart from the
  // title, readOnlyHint is the one annotation that differs from tool to tool.
  auto annotations = [](const char* title, bool read_only) {
    return json::Value{{"destructiveHint", true}, {"idempotentHint", false}, {"openWorldHint", true},
                       {"readOnlyHint", read_only}, {"title", title}};
  };
  // The three identifiers of the tools on one automation.
  auto automationIds = [&](const char* org, const char* component, const char* automation) {
    return json::Value{{"automationId", uuid(automation)}, {"componentId", uuid(component)}, {"organizationId", uuid(org)}};
  };
  const std::vector<const char*> threeIds = {"organizationId", "componentId", "automationId"};
  auto schema = [](json::Value properties, std::vector<const char*> required) {
    json::Value s{{"properties", std::move(properties)}};
    if (!required.empty()) {
      json::Array r;
      for (const char* n : required) r.emplace_back(n);
      s.set("required", json::Value(std::move(r)));
    }
    s.set("type", "object");
    return s;
  };
  const std::map<std::string, json::Value> want = {
      {"workflow_schema_get",
       json::Value{{"annotations", annotations("Workflow - Get Schema", true)},
                   {"description", "Get the workflow schema JSON"},
                   {"inputSchema", json::Value{{"properties", json::Value::EmptyObject()}, {"type", "object"}}},
                   {"name", "workflow_schema_get"}}},
      {"workflow_validate",
       json::Value{{"annotations", annotations("Workflow - Validate", true)},
                   {"description", "Validate the YAML content of a workflow"},
                   {"inputSchema", schema(json::Value{{"content", text("YAML formatted content that is used in a workflow")}},
                                          {"content"})},
                   {"name", "workflow_validate"}}},
      {"workflow_list",
       json::Value{
           {"annotations", annotations("Workflow - List", true)},
           {"description", "List all the workflows for a component"},
           {"inputSchema",
            schema(json::Value{
                       {"componentId", uuid("the component ID (UUID) to retrieve workflows for")},
                       {"organizationId", uuid("the organization ID (UUID) to retrieve workflows for")},
                       {"triggerExclusionFilter",
                        text("condition for excluding workflows with specific trigger types. Can be a list of trigger "
                             "types separated by commas. Workflows declaring at least one matching trigger will be "
                             "excluded. This condition takes precedence over `triggerFilter`. If not set, returns all "
                             "workflows regardless of trigger types.")},
                       {"triggerFilter",
                        text("condition for including workflows with specific trigger types. Can be a list of trigger "
                             "types separated by commas. Workflows declaring at least one matching trigger will be "
                             "included. If not set, returns all workflows regardless of trigger types.")}},
                   {"organizationId", "componentId"})},
           {"name", "workflow_list"}}},
      {"workflow_get_content",
       json::Value{{"annotations", annotations("Workflow - Get Content", true)},
                   {"description", "Get workflow content for a component automation"},
                   {"inputSchema",
                    schema(automationIds("the organization ID (UUID) to retrieve workflow content",
                                         "the component ID (UUID) to retrieve workflow content",
                                         "the automation ID (UUID) to retrieve workflow content"),
                           threeIds)},
                   {"name", "workflow_get_content"}}},
      {"workflow_update_content",
       json::Value{
           {"annotations", annotations("Workflow - Update Content", false)},
           {"description", "Update workflow content for a component automation / workflow"},
           {"inputSchema",
            schema(json::Value{{"automationId", uuid("the automation ID (UUID) to retrieve workflow content")},
                               {"commitMessage", text("the commit message for the update")},
                               {"commitSha", text("the commit SHA of the current content - get the workflow to find "
                                                  "out the current commit SHA")},
                               {"componentId", uuid("the component ID to retrieve workflow content")},
                               {"content", text("the new content for the workflow (YAML format)")},
                               {"organizationId", uuid("the organization ID to retrieve workflow content")}},
                   {"organizationId", "componentId", "automationId", "content", "commitSha"})},
           {"name", "workflow_update_content"}}},
      {"workflow_trigger",
       json::Value{{"annotations", annotations("Workflow - Trigger", false)},
                   {"description", "Trigger a workflow for a component automation"},
                   {"inputSchema",
                    schema(automationIds("the organization ID (UUID) to trigger workflow",
                                         "the component ID (UUID) to trigger workflow",
                                         "the automation ID (UUID) to trigger workflow"),
                           threeIds)},
                   {"name", "workflow_trigger"}}},
  };
  // Tools that are not in the expected map are passed over, so other toolsets may change without
  // touching this test. The pointers lead into the reply, which must outlive the comparison.
  std::map<std::string, const json::Value*> got;
  for (const auto& t : tools->as_array()) {
    std::string name = t.find("name") ? t.find("name")->as_string() : "";
    if (want.count(name)) got[name] = &t;
  }
  // The map holds only names that are expected, so equal sizes mean the same names. Without this
  // check the loop below would read through a null pointer for a missing tool.
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [name, definition] : want) {
    SCOPED_TRACE(name);
    EXPECT_EQ(sorted(*got[name]), sorted(definition));
  }
}

TEST_F(OrlanWorkflowE2E, SchemaGetAnswersTheSchemaAsOneJSONString) {
  auto server = start();
  // The schema is wrapped twice: the answer is a JSON string whose content is the text of the
  // schema. It is therefore parsed once to get that text, line breaks and all, and a second time
  // to look inside.
  json::Value result = server->CallTool("workflow_schema_get", json::Value::EmptyObject());
  std::string text = ServerProcess::ResultText(result);
  ASSERT_EQ(text.front(), '"');
  // "<" and ">" of the cron pattern's group names travel escaped.
  EXPECT_NE(text.find("(?P\\u003cminutes\\u003e"), std::string::npos);
  EXPECT_EQ(text.find('<'), std::string::npos);
  json::Value decoded = parse(text);
  ASSERT_TRUE(decoded.is_string());
  // A schema written again in compact form would fail here: the decoded text must have its line
  // breaks and its indent of two.
  EXPECT_NE(decoded.as_string().find("\n  \"$schema\": \"https://json-schema.org/draft/2020-12/schema\",\n"),
            std::string::npos);
  json::Value schema = parse(decoded.as_string());
  ASSERT_TRUE(schema.is_object());
  std::vector<std::string> top;
  for (const auto& [k, v] : schema.as_object()) top.push_back(k);
  // The members are compared in the order in which they stand in the text; a writer that sorted
  // them would put "$defs" first.
  EXPECT_EQ(top, (std::vector<std::string>{"$schema", "$id", "$ref", "$defs"}));
  EXPECT_EQ(schema.find("$id")->as_string(), TOLVERN_WORKFLOW_SCHEMA_ID);
  EXPECT_EQ(schema.find("$ref")->as_string(), "#/$defs/Workflow");
  std::vector<std::string> defs;
  for (const auto& [k, v] : schema.find("$defs")->as_object()) defs.push_back(k);
  // A definition added to the schema or dropped from it has to be changed here too, in its place,
  // since names and order are both compared.
  EXPECT_EQ(defs, (std::vector<std::string>{
                      "EnvVars", "Healthcheck", "Input", "InputMap", "Job", "MapOrString", "Metadata", "Output",
                      "OutputMap", "Parameters", "Permissions", "PullRequestTrigger", "PushTrigger",
                      "ScheduleTrigger", "Secret", "SecretMap", "Service", "SizeLimitedInputMap", "Stage", "Step",
                      "StringArray", "Triggers", "Volume", "Workflow", "WorkflowCallTrigger",
                      "WorkflowDispatchTrigger"}));
  const json::Value* api_version = schema.find("$defs")->find("Workflow")->find("properties")->find("apiVersion");
  // Exactly one value is allowed, which is why the "another apiVersion" case of ValidateTable
  // quotes a list of one.
  EXPECT_EQ(json::Write(*api_version->find("enum")), "[\"" + kApiVersion + "\"]");
  EXPECT_TRUE(StderrHas(*server, "ORLAN: TOOL 'workflow_schema_get' Invoked"));
}

// Every keyword and definition of the schema, with the exact answer.
TEST_F(OrlanWorkflowE2E, ValidateTable) {
  // What a failed choice between schemas reports about itself. It comes before the violations
  // found inside one of the alternatives, so one mistake deep down gives several lines: a bad name
  // in an "on" list gives this one for "on" and then one for "on.1".
  const std::string oneOf = "Must validate one and only one schema (oneOf)";
  // Holds its own line end, unlike the text above, as it is joined between other lines. The case
  // that uses it expects it twice, from the plain check and from the typed base inside allOf.
  const std::string enumOfTypes =
      "on.workflow_call.inputs.b.type must be one of the following: \"string\", \"number\", \"boolean\", \"choice\"\n";
  // Eleven inputs, in0 to in10, one more than the 10 that workflow_dispatch may have. The indent
  // of six puts them under "inputs:".
  const std::string inputs11 = [] {
    std::string s;
    for (int i = 0; i < 11; ++i) s += "      in" + std::to_string(i) + ":\n        type: string\n";
    return s;
  }();
  const struct {
    const char* name;
    std::string content;
    std::string want;  // "success" or the violation lines
  } cases[] = {
      {"minimal", workflow(kStep), "success"},
      {"kind in lower case", workflow(kStep).replace(workflow(kStep).find("Workflow"), 8, "workflow"), "success"},
      {"empty jobs", workflow(" {}\n"), "success"},
      {"kind Pipeline", workflow(kStep).replace(workflow(kStep).find("Workflow"), 8, "Pipeline"),
       "kind: kind must be one of the following: \"Workflow\", \"workflow\"\n"},
      {"no apiVersion", "kind: Workflow\nname: build\njobs:\n" + kStep, "(root): apiVersion is required\n"},
      {"another apiVersion", "apiVersion: other/v1\nkind: Workflow\nname: build\njobs:\n" + kStep,
       "apiVersion: apiVersion must be one of the following: \"" + kApiVersion + "\"\n"},
      {"nothing required, one unknown member", "foo: 1\n",
       "(root): apiVersion is required\n(root): kind is required\n(root): name is required\n"
       "(root): jobs is required\n(root): Additional property foo is not allowed\n"},
      {"only a comment", "# nothing here\n", "(root): Invalid type. Expected: object, given: null\n"},
      {"a list", "- a\n", "(root): Invalid type. Expected: object, given: array\n"},
      {"empty name", workflow(kStep).replace(workflow(kStep).find("name: build"), 11, "name: ''"),
       "name: String length must be greater than or equal to 1\n"},
      {"long name", workflow(kStep).replace(workflow(kStep).find("build"), 5, std::string(64, 'n')),
       "name: String length must be less than or equal to 63\n"},
      {"number name", workflow(kStep).replace(workflow(kStep).find("build"), 5, "5"),
       "name: Invalid type. Expected: string, given: integer\n"},
      {"bad job ids", workflow(kStep + "  1build:\n    uses: x\n  b-:\n    uses: x\n  a:\n    uses: x\n"),
       "jobs: Additional property 1build is not allowed\njobs: Additional property b- is not allowed\n"},
      {"job with only runs-on", workflow("  build:\n    runs-on: linux\n"), "jobs.build: " + oneOf + "\n"},
      {"job with only outputs", workflow("  build:\n    outputs:\n      a: b\n"), "jobs.build: " + oneOf + "\n"},
      {"job with steps and uses", workflow(kStep + "    uses: org/repo/wf.yaml\n"),
       "jobs.build: " + oneOf + "\njobs.build: Additional property uses is not allowed\n"},
      {"job with steps and with", workflow(kStep + "    with:\n      a: 1\n"),
       "jobs.build: " + oneOf + "\njobs.build: Additional property with is not allowed\n"},
      {"every regular member",
       workflow(kStep +
                "    needs: [a, b]\n    env:\n      A_1: x\n      _B: 2\n      CC: true\n    outputs:\n      o: v\n"
                "    permissions:\n      scm-token-own: read\n      scm-token-org: none\n      id-token: write\n"
                "      other: x\n    timeout-minutes: 4320\n    environment: prod\n    if: ${{ always() }}\n"
                "    runs-on: linux\n    services:\n      db:\n        image: postgres\n        ports: [5432]\n"
                "        env:\n          PG: x\n        volumes:\n          - source: a\n            destination: /a\n"
                "        entrypoint: sh\n        args: -c \"x y\"\n        healthcheck:\n          cmd: ready\n"
                "          timeout-seconds: 1\n    vars: inherit\n    secrets: inherit\n"),
       "success"},
      {"reusable workflow job",
       workflow("  call:\n    uses: org/repo/wf.yaml\n    with:\n      a: 1\n      b-c: true\n      d: x\n"
                "    needs: build\n    secrets:\n      token: x\n    if: true\n    timeout-minutes: 1.5\n"),
       "success"},
      {"custom job", workflow("  custom:\n    delegates: deploy\n    with:\n      target: prod\n    runs-on: linux\n"),
       "success"},
      {"a step without uses", workflow("  build:\n    steps:\n      - name: x\n"),
       "jobs.build: " + oneOf + "\njobs.build.steps.0: uses is required\n"},
      {"every step member",
       workflow("  build:\n    steps:\n      - id: step-1\n        name: Check out\n        uses: actions/checkout\n"
                "        run: make\n        shell: bash\n        working-directory: src\n        with:\n"
                "          depth: 1\n        env:\n          GO: 'yes'\n        timeout-minutes: 0\n"
                "        kind: build\n        if: false\n        continue-on-error: true\n"),
       "success"},
      {"step members out of bounds",
       workflow("  build:\n    steps:\n      - id: 1x\n        uses: ''\n        kind: lint\n"
                "        timeout-minutes: -1\n        continue-on-error: yes\n        other: 1\n"),
       "jobs.build: " + oneOf +
           "\njobs.build.steps.0: Additional property other is not allowed\n"
           "jobs.build.steps.0.id: Does not match pattern '^[A-Za-z]([A-Za-z0-9_-]*[A-Za-z0-9])?$'\n"
           "jobs.build.steps.0.uses: String length must be greater than or equal to 1\n"
           "jobs.build.steps.0.timeout-minutes: Must be greater than or equal to 0\n"
           "jobs.build.steps.0.kind: jobs.build.steps.0.kind must be one of the following: \"build\", \"test\", "
           "\"scan\", \"deploy\"\n"
           "jobs.build.steps.0.continue-on-error: Invalid type. Expected: boolean, given: string\n"},
      {"long step id", workflow("  build:\n    steps:\n      - uses: x\n        id: " + std::string(49, 'a') + "\n"),
       "jobs.build: " + oneOf + "\njobs.build.steps.0.id: String length must be less than or equal to 48\n"},
      {"a number as a condition", workflow(kStep + "    if: 5\n"),
       "jobs.build: " + oneOf + "\njobs.build.if: " + oneOf +
           "\njobs.build.if: Invalid type. Expected: string, given: integer\n"},
      {"job time-out too small", workflow(kStep + "    timeout-minutes: 0\n"),
       "jobs.build: " + oneOf + "\njobs.build.timeout-minutes: Must be greater than or equal to 1\n"},
      {"job time-out too large", workflow(kStep + "    timeout-minutes: 4321\n"),
       "jobs.build: " + oneOf + "\njobs.build.timeout-minutes: Must be less than or equal to 4320\n"},
      {"vars other than inherit", workflow(kStep + "    vars: all\n"),
       "jobs.build: " + oneOf + "\njobs.build.vars: jobs.build.vars does not match: \"inherit\"\n"},
      {"secrets other than inherit", workflow(kStep + "    secrets: all\n"),
       "jobs.build: " + oneOf + "\njobs.build.secrets: " + oneOf +
           "\njobs.build.secrets: jobs.build.secrets does not match: \"inherit\"\n"},
      {"needs as a number", workflow(kStep + "    needs: 5\n"),
       "jobs.build: " + oneOf + "\njobs.build.needs: " + oneOf +
           "\njobs.build.needs: Invalid type. Expected: array, given: integer\n"},
      {"outputs that are not text", workflow(kStep + "    outputs:\n      o: [1]\n"),
       "jobs.build: " + oneOf + "\njobs.build.outputs.o: Invalid type. Expected: string, given: array\n"},
      {"parameters with a bad name", workflow("  call:\n    uses: x\n    with:\n      1a: x\n"),
       "jobs.call: " + oneOf + "\njobs.call.with: Additional property 1a is not allowed\n"},
      {"one-letter variable", workflow(kStep, "env:\n  X: 1\n"), "env: Additional property X is not allowed\n"},
      {"variable holding a list", workflow(kStep, "env:\n  GOOD: [1]\n"),
       "env.GOOD: " + oneOf + "\nenv.GOOD: Invalid type. Expected: string, given: array\n"},
      {"unknown permission level", workflow(kStep, "permissions:\n  scm-token-own: admin\n"),
       "permissions.scm-token-own: permissions.scm-token-own must be one of the following: \"none\", \"read\", "
       "\"write\"\n"},
      {"on as text", workflow(kStep, "on: push\n"), "success"},
      {"on as a list", workflow(kStep, "on: [push, schedule]\n"), "success"},
      {"on as null", workflow(kStep, "on:\n"), "success"},
      {"on as a mapping without values", workflow(kStep, "on:\n  push:\n  pull_request:\n  workflow_dispatch:\n"
                                                        "  workflow_call:\n"),
       "success"},
      {"on as text release", workflow(kStep, "on: release\n"),
       "on: " + oneOf +
           "\non: on must be one of the following: \"push\", \"pull_request\", \"schedule\", \"workflow_call\", "
           "\"workflow_dispatch\"\n"},
      {"on as a list with release", workflow(kStep, "on: [push, release]\n"),
       "on: " + oneOf +
           "\non.1: on.1 must be one of the following: \"push\", \"pull_request\", \"schedule\", \"workflow_call\", "
           "\"workflow_dispatch\"\n"},
      {"every trigger",
       workflow(kStep,
                "on:\n  push:\n    branches: [main, 'release/**']\n    tags: ['v*']\n  pull_request:\n"
                "    types: [opened]\n    branches: [main]\n  workflow_dispatch:\n    inputs:\n      flag:\n"
                "        type: boolean\n        default: true\n        required: false\n        description: x\n"
                "      count:\n        type: number\n        default: 1.5\n      text:\n        type: string\n"
                "        default: hello\n      pick:\n        type: choice\n        default: a\n"
                "        options: [a, b]\n  schedule:\n    - cron: '0 1-3,,5 * * *'\n    - cron: '* * * * *'\n"
                "    - cron: '0,15,59 23 1,31 12 0-6'\n  workflow_call:\n    inputs:\n      name:\n"
                "        type: string\n    outputs:\n      result:\n        value: x\n        description: y\n"
                "    secrets:\n      token:\n        description: z\n        required: true\n"),
       "success"},
      {"unknown trigger", workflow(kStep, "on:\n  release: {}\n"),
       "on: " + oneOf + "\non: Additional property release is not allowed\n"},
      {"push with an unknown member", workflow(kStep, "on:\n  push:\n    paths: [a]\n"),
       "on: " + oneOf + "\non.push: " + oneOf + "\non.push: Additional property paths is not allowed\n"},
      {"cron with a range of minutes", workflow(kStep, "on:\n  schedule:\n    - cron: '1-5 * * * *'\n"),
       "on: " + oneOf + "\non.schedule.0.cron: Does not match pattern '" + kCron + "'\n"},
      {"cron forms refused",
       workflow(kStep, "on:\n  schedule:\n    - cron: '*/5 * * * *'\n    - cron: '05 * * * *'\n"
                       "    - cron: '0 * * * MON'\n    - cron: '0  * * * *'\n    - cron: '0 24 * * *'\n"),
       [&] {
         // The same violation for entries 0 to 4, which fail for different reasons: a step in the
         // minutes, a leading zero, a day name, two spaces in a row and hour 24.
         std::string s = "on: " + oneOf + "\n";
         for (int i = 0; i < 5; ++i) s += "on.schedule." + std::to_string(i) + ".cron: Does not match pattern '" + kCron + "'\n";
         return s;
       }()},
      {"eleven manual inputs", workflow(kStep, "on:\n  workflow_dispatch:\n    inputs:\n" + inputs11),
       "on: " + oneOf + "\non.workflow_dispatch: " + oneOf +
           "\non.workflow_dispatch.inputs: Must have at most 10 properties\n"},
      {"a choice without options",
       workflow(kStep, "on:\n  workflow_call:\n    inputs:\n      pick:\n        type: choice\n"),
       "on: " + oneOf + "\non.workflow_call: " + oneOf +
           "\non.workflow_call.inputs.pick: Must validate \"then\" as \"if\" was valid\n"
           "on.workflow_call.inputs.pick: options is required\n"
           "on.workflow_call.inputs.pick: Must validate all the schemas (allOf)\n"},
      {"inputs with wrong defaults and options",
       workflow(kStep, "on:\n  workflow_call:\n    inputs:\n      flag:\n        type: boolean\n        default: 'no'\n"
                       "      count:\n        type: number\n        default: x\n      text:\n        type: string\n"
                       "        default: " + std::string(4097, 't') + "\n      pick:\n        type: choice\n"
                       "        options: [a, '', a]\n"),
       "on: " + oneOf + "\non.workflow_call: " + oneOf +
           "\non.workflow_call.inputs.flag: Must validate \"then\" as \"if\" was valid\n"
           "on.workflow_call.inputs.flag.default: Invalid type. Expected: boolean, given: string\n"
           "on.workflow_call.inputs.flag: Must validate all the schemas (allOf)\n"
           "on.workflow_call.inputs.count: Must validate \"then\" as \"if\" was valid\n"
           "on.workflow_call.inputs.count.default: Invalid type. Expected: number, given: string\n"
           "on.workflow_call.inputs.count: Must validate all the schemas (allOf)\n"
           "on.workflow_call.inputs.text: Must validate \"then\" as \"if\" was valid\n"
           "on.workflow_call.inputs.text.default: String length must be less than or equal to 4096\n"
           "on.workflow_call.inputs.text: Must validate all the schemas (allOf)\n"
           "on.workflow_call.inputs.pick: Must validate \"then\" as \"if\" was valid\n"
           "on.workflow_call.inputs.pick.options.1: String length must be greater than or equal to 1\n"
           "on.workflow_call.inputs.pick.options: array items[0,2] must be unique\n"
           "on.workflow_call.inputs.pick: Must validate all the schemas (allOf)\n"},
      {"inputs without a type or of an unknown one",
       workflow(kStep, "on:\n  workflow_call:\n    inputs:\n      a:\n        description: x\n      b:\n"
                       "        type: date\n      c:\n        type: string\n        options: []\n"),
       "on: " + oneOf + "\non.workflow_call: " + oneOf +
           "\non.workflow_call.inputs.a: type is required\n"
           // The typed base repeats the members, so its violations come again inside allOf.
           "on.workflow_call.inputs.b.type: " + enumOfTypes + "on.workflow_call.inputs.b: Must validate all the schemas (allOf)\n"
           "on.workflow_call.inputs.b.type: " + enumOfTypes +
           "on.workflow_call.inputs.c.options: Array must have at least 1 items\n"
           "on.workflow_call.inputs.c: Must validate all the schemas (allOf)\n"
           "on.workflow_call.inputs.c.options: Array must have at least 1 items\n"},
      {"call outputs and secrets out of form",
       workflow(kStep, "on:\n  workflow_call:\n    outputs:\n      o:\n        value: x\n        other: 1\n"
                       "    secrets:\n      s:\n        required: 'yes'\n"),
       "on: " + oneOf + "\non.workflow_call: " + oneOf +
           "\non.workflow_call.outputs.o: Additional property other is not allowed\n"
           "on.workflow_call.secrets.s.required: Invalid type. Expected: boolean, given: string\n"},
      {"services out of form",
       workflow(kStep + "    services:\n      db:\n        ports: ['x']\n        volumes:\n          - source: a\n"
                        "            mode: ro\n        healthcheck:\n          timeout-seconds: 0\n"),
       "jobs.build: " + oneOf +
           "\njobs.build.services.db: image is required\n"
           "jobs.build.services.db.ports.0: Invalid type. Expected: integer, given: string\n"
           "jobs.build.services.db.volumes.0: Additional property mode is not allowed\n"
           "jobs.build.services.db.healthcheck.timeout-seconds: Must be greater than or equal to 1\n"},
      {"stages", workflow(kStep, "metadata:\n  other: 1\n  stages/v1alpha1:\n    - name: s1\n      jobs: [build]\n"),
       "success"},
      // Next line and line separator are text, comments included, whatever
      // escapes the text writes.
      {"a comment holding a line separator and escapes",
       workflow(kStep + "      - uses: tolvern/shell@v1 # printf '\\U000FFFFD \\U0010FFFD'\xE2\x80\xA8        bogus: key\n"),
       "success"},
      {"a later YAML version and a reserved directive", "%YAML 1.3\n%FOO bar\n---\n" + workflow(kStep), "success"},
      {"stages out of form",
       workflow(kStep, "metadata:\n  stages/v1alpha1:\n    - name: s1\n      jobs: [build]\n    - name: s1\n"
                       "      jobs: [build]\n    - jobs: []\n      name: ''\n    - jobs: [build]\n"),
       "metadata.stages/v1alpha1.2.name: String length must be greater than or equal to 1\n"
       "metadata.stages/v1alpha1.2.jobs: Array must have at least 1 items\n"
       "metadata.stages/v1alpha1.3: name is required\n"
       "metadata.stages/v1alpha1: array items[0,1] must be unique\n"},
  };
  // One server answers the whole table, so a case that upset it would show in those after it.
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [text, is_error] = callText(*server, "workflow_validate", json::Value{{"content", c.content}});
    if (c.want == "success") {
      EXPECT_EQ(text, "success");
      EXPECT_FALSE(is_error);
      continue;
    }
    EXPECT_TRUE(is_error);
    EXPECT_EQ(text, "schema validation failed:\n" + c.want);
  }
  // The server validates by itself; nothing of the text goes to the API.
  EXPECT_TRUE(api.Requests().empty());
}

TEST_F(OrlanWorkflowE2E, ValidateRefusesBrokenAndHostileYAMLQuickly) {
  // Ten levels, nine of them a list of ten aliases to the one before: "a" holds 10 items, "b" 100
  // and "j" 10 to the power of 10, from less than a kilobyte of text. The limit on nodes therefore
  // has to count what the aliases expand to, not what is written.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b', prev = 'a'; c <= 'j'; prev = c++) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + prev;
    bomb += "]\n";
  }
  const struct {
    const char* name;
    std::string content;
    std::string want;  // the whole error text, or its start when it ends with "..."
    // Within a second on an idle machine (a large text read until it is
    // too large, within a few); the bound leaves room for a loaded one.
    std::chrono::seconds within = 5s;
  } cases[] = {
      {"tab indentation", "apiVersion: x\nkind: Workflow\n\tname: build\n", "invalid YAML: line 3, column 1: ..."},
      {"unclosed list", "jobs: [a, b\n", "invalid YAML: line 2, column 1: ..."},
      {"duplicate key", workflow(kStep) + "kind: Workflow\n",
       "invalid YAML: line 8, column 1: mapping key \"kind\" already defined at line 2, column 1"},
      {"duplicate nested key", workflow(kStep + "    runs-on: a\n    runs-on: b\n"),
       "invalid YAML: line 9, column 5: mapping key \"runs-on\" already defined at line 8, column 5"},
      {"alias bomb", bomb, "invalid YAML: line ...document expands past 100000 nodes"},
      {"a list of a million zeros at the top", zeros(500'000),
       "schema validation failed:\n(root): Invalid type. Expected: object, given: array\n", 30s},
      {"a list of two million zeros", zeros(2'000'000),
       "content of 4000004 bytes is too large: reading it would take more than " +
           std::to_string((size_t{48} << 20) + 3 * 4000004) + " bytes of memory",
       30s},
      {"100,000 levels of lists", std::string(100000, '[') + std::string(100000, ']'),
       "invalid YAML: line 1, column 257: document nests deeper than 256 levels"},
      {"100,000 levels of mappings",
       [] {
         // "{a: " is four characters long, so the 257th mapping opens at column 4 x 256 + 1 =
         // 1025. A list takes one character a level, which puts the same limit of 256 levels at
         // column 257 in the case above.
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "{a: ";
         return s + "1" + std::string(100000, '}');
       }(),
       "invalid YAML: line 1, column 1025: document nests deeper than 256 levels"},
      {"5 MB of tag directives",
       [] {
         std::string s;
         for (int i = 0; s.size() < (5 << 20); ++i) {
           s += "%TAG !t" + std::to_string(i) + "! tag:example.com,2000:" + std::to_string(i) + "/\n";
         }
         return s + "---\n" + workflow(kStep);
       }(),
       "invalid YAML: line 101, column 1: document has more than 100 directives"},
      {"a number as a key", workflow(kStep + "    1: x\n"),
       "failed to convert YAML to JSON: json: mapping key 1 at line 8, column 5 is not text"},
      {"a boolean key at the top", "true: x\n",
       "failed to convert YAML to JSON: json: mapping key true at line 1, column 1 is not text"},
      {"an infinite number", workflow(kStep + "    timeout-minutes: .inf\n"),
       "failed to convert YAML to JSON: json: unsupported value: +Inf at line 8, column 22"},
  };
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The time covers the whole call, the sending of the content over stdio included, which is
    // several megabytes in the larger cases.
    auto began = std::chrono::steady_clock::now();
    auto [text, is_error] = callText(*server, "workflow_validate", json::Value{{"content", c.content}});
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(is_error);
    if (c.want.size() > 3 && c.want.compare(c.want.size() - 3, 3, "...") == 0) {
      std::string head = c.want.substr(0, c.want.size() - 3);
      size_t dots = head.find("...");
      EXPECT_EQ(text.rfind(head.substr(0, dots == std::string::npos ? head.size() : dots), 0), 0u) << text;
    } else if (c.want.find("...") != std::string::npos) {
      // With "..." in the middle both halves count: the answer must start with the first and
      // contain the second. For the alias bomb the line number stays open while the reason is
      // fixed.
      EXPECT_EQ(text.rfind(c.want.substr(0, c.want.find("...")), 0), 0u) << text;
      EXPECT_NE(text.find(c.want.substr(c.want.find("...") + 3)), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, c.want);
    }
    EXPECT_LT(took, c.within);
  }
  // The server is still serving.
  auto [text, is_error] = callText(*server, "workflow_validate", json::Value{{"content", workflow(kStep)}});
  EXPECT_EQ(text, "success");
}

TEST_F(OrlanWorkflowE2E, ValidateArguments) {
  auto server = start();
  // The arguments are raw JSON, so that forms other than an object can be sent. An empty text
  // counts as missing, but null counts as a value of the wrong type.
  const struct {
    const char* args;
    const char* want;
  } cases[] = {
      {R"({})", "missing required parameter: content"},
      {R"({"content":""})", "missing required parameter: content"},
      {R"({"content":5})", "parameter content is not of type string"},
      {R"({"content":null})", "parameter content is not of type string"},
      {R"(null)", "missing required parameter: content"},
      // Arguments that are no object are no arguments.
      {R"("text")", "missing required parameter: content"},
      {R"(["a: b"])", "missing required parameter: content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto [text, is_error] = callText(*server, "workflow_validate", parse(c.args));
    EXPECT_EQ(text, c.want);
    EXPECT_TRUE(is_error);
  }
  // The line is logged before the content is checked, since a call without usable content leaves
  // one too, with length 0.
  EXPECT_TRUE(StderrHas(*server, "ORLAN: TOOL 'workflow_validate' Invoked with content length: 0"));
  // The answer is not looked at: "a: b" fails the schema, and the call is made for its log line,
  // which gives the length 4.
  callText(*server, "workflow_validate", json::Value{{"content", "a: b"}});
  EXPECT_TRUE(StderrHas(*server, "ORLAN: TOOL 'workflow_validate' Invoked with content length: 4"));
}

// Every tool that reads identifiers refuses bad ones before sending anything.
TEST_F(OrlanWorkflowE2E, ArgumentFailuresSendNothing) {
  auto server = start();
  // With valid content the update cases cannot fail for their YAML: what is refused is an
  // identifier or a commit member.
  std::string valid = workflow(kStep);
  // The arguments are checked one after another, organizationId, componentId, automationId,
  // content, commitSha, and the first failure is the answer. {"organizationId":"abc"} alone is
  // thus reported as a bad format and not as a missing componentId. An empty text counts as
  // missing, null as a wrong type.
  const struct {
    const char* tool;
    json::Value args;
    const char* want;
  } cases[] = {
      {"workflow_list", json::Value::EmptyObject(), "missing required parameter: organizationId"},
      {"workflow_list", json::Value{{"organizationId", "abc"}}, "invalid organizationId format"},
      {"workflow_list", json::Value{{"organizationId", kOrg}}, "missing required parameter: componentId"},
      {"workflow_list", json::Value{{"organizationId", kOrg}, {"componentId", 7}},
       "parameter componentId is not of type string"},
      {"workflow_get_content", json::Value{{"organizationId", kOrg}, {"componentId", kComponent}},
       "missing required parameter: automationId"},
      {"workflow_get_content", json::Value{{"organizationId", kOrg}, {"componentId", kComponent}, {"automationId", "x"}},
       "invalid automationId format"},
      {"workflow_get_content", json::Value{{"organizationId", ""}}, "missing required parameter: organizationId"},
      {"workflow_trigger", json::Value{{"organizationId", kOrg}, {"componentId", "6f1d2e3c"}},
       "invalid componentId format"},
      {"workflow_trigger", json::Value{{"organizationId", kOrg}, {"componentId", kComponent}, {"automationId", nullptr}},
       "parameter automationId is not of type string"},
      {"workflow_update_content", ids(), "missing required parameter: content"},
      {"workflow_update_content", [&] {
         json::Value a = ids();
         a.set("content", valid);
         return a;
       }(), "missing required parameter: commitSha"},
      {"workflow_update_content", [&] {
         json::Value a = ids();
         a.set("content", valid);
         a.set("commitSha", "");
         return a;
       }(), "missing required parameter: commitSha"},
      {"workflow_update_content", [&] {
         // commitMessage may be left out, but a value of the wrong type is refused, and the answer
         // names that type: float64 for the number 5.
         json::Value a = ids();
         a.set("content", valid);
         a.set("commitSha", "abc");
         a.set("commitMessage", 5);
         return a;
       }(), "parameter commitMessage (float64) is not of type string"},
      {"workflow_update_content", [&] {
         // Overwrites the valid id with one that has an opening brace and no closing one. Content
         // and commitSha are missing as well, yet the answer is about the id, because it is
         // checked first.
         json::Value a = ids();
         a.set("automationId", "{9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d");
         return a;
       }(), "invalid automationId format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + json::Write(c.args));
    auto [text, is_error] = callText(*server, c.tool, c.args);
    EXPECT_EQ(text, c.want);
    EXPECT_TRUE(is_error);
  }
  EXPECT_TRUE(api.Requests().empty());
  // Unlike workflow_validate, these tools write their "Invoked" line after the arguments have
  // passed, so a refused call leaves none.
  EXPECT_EQ(server->Stderr().find("TOOL 'workflow_"), std::string::npos);
}

TEST_F(OrlanWorkflowE2E, GetContent) {
  const AnswerCase cases[] = {
      {"a workflow", Reply{200, R"({"commitSha":"c0ffee","yamlContent":"name: build\non: push\n<x> & y\n"})"},
       R"({"commitSha":"c0ffee","yamlContent":"name: build\non: push\n\u003cx\u003e \u0026 y\n"})", false},
      {"an empty body", Reply{200, ""}, R"({"commitSha":"","yamlContent":""})", false},
      {"an empty record", Reply{200, "{}"}, R"({"commitSha":"","yamlContent":""})", false},
      {"not found", Reply{404, R"("no such automation")"},
       "failed to get yaml content: [GET /v1/organizations/{orgId}/services/{serviceId}/automations/{automationId}/yaml]"
       R"([404] automationServiceGetAutomationYamlNotFound "no such automation")",
       true},
      {"a status record", Reply{403, R"({"code":7,"message":"denied"})"},
       "failed to get yaml content: [GET /v1/organizations/{orgId}/services/{serviceId}/automations/{automationId}/yaml]"
       R"([403] AutomationService_GetAutomationYaml default {"code":7,"details":null,"message":"denied"})",
       true},
  };
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.ClearRequests();
    // The reply is set while the server is already running: the fake looks it up for each request,
    // so a new one for the same route takes effect at once.
    api.On("GET", kAutomationPath + "/yaml", c.reply);
    auto [text, is_error] = callText(*server, "workflow_get_content", ids());
    EXPECT_EQ(text, c.want);
    EXPECT_EQ(is_error, c.is_error);
    auto reqs = api.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, kAutomationPath + "/yaml");
    // A GET without a body carries no Content-Type; the update further down, which has a body,
    // must send one.
    EXPECT_FALSE(reqs[0].Header("Content-Type").has_value());
    EXPECT_EQ(reqs[0].body, "");
    expectSigned(reqs[0]);
  }
  EXPECT_TRUE(StderrHas(*server, std::string("ORLAN: TOOL 'workflow_get_content' Invoked for organisationId: ") +
                                  kOrg + ", componentId : " + kComponent + " and automationId : " + kAutomation));
}

TEST_F(OrlanWorkflowE2E, UpdateContentValidatesThenSends) {
  auto server = start();
  // The comment at the end holds characters that some JSON writers escape, so the body check shows
  // how they are sent: "<", ">" and "&" as they are, the quotes with a backslash.
  std::string valid = workflow(kStep) + "# <done> & \"quoted\"\n";
  auto args = [&](const std::string& content, std::optional<std::string> message) {
    json::Value a = ids();
    a.set("content", content);
    a.set("commitSha", "c0ffee");
    // Without a message the member is left out, which is not the same as sending an empty text.
    if (message) a.set("commitMessage", *message);
    return a;
  };

  // Content that fails the check is never sent.
  for (const std::string& bad : {workflow(kStep, "on: release\n"), std::string("a: [1\n"), std::string("1: x\n"),
                                 utf16le(valid), "apiVersion: " + kApiVersion + "\nkind: Workflow\njobs:\n" + kStep +
                                            "name: \"build\n",
                                 zeros(2'000'000)}) {
    auto [text, is_error] = callText(*server, "workflow_update_content", args(bad, "msg"));
    EXPECT_TRUE(is_error);
    // The stages of the check have their own opening words. The bad trigger fails the schema; the
    // open list, the open quote and the UTF-16 text are no YAML; the number as a key cannot become
    // JSON; and the long list is over the memory limit.
    EXPECT_TRUE(text.rfind("schema validation failed:\n", 0) == 0 || text.rfind("invalid YAML: ", 0) == 0 ||
                text.rfind("failed to convert YAML to JSON: ", 0) == 0 ||
                text.rfind("content of 4000004 bytes is too large: ", 0) == 0)
        << text;
  }
  EXPECT_TRUE(api.Requests().empty());

  // The expected bodies name their members in alphabetical order and end in a line feed. The
  // answer passes on the commitSha of the reply, and an empty 200 body gives an empty one, not an
  // error.
  const struct {
    const char* name;
    std::optional<std::string> message;
    Reply reply;
    std::string want_body;
    std::string want;
    bool is_error;
  } cases[] = {
      {"with a message", "Add <build> & test", Reply{200, R"({"commitSha":"beef"})"},
       R"({"commitMessage":"Add <build> & test","commitSha":"c0ffee","yamlContent":)" + json::QuoteString(valid, false) +
           "}\n",
       R"({"commitSha":"beef"})", false},
      {"without a message", std::nullopt, Reply{200, ""},
       R"({"commitSha":"c0ffee","yamlContent":)" + json::QuoteString(valid, false) + "}\n", R"({"commitSha":""})",
       false},
      {"a conflict", std::string("msg"), Reply{409, R"({"code":9,"message":"stale commit"})"},
       R"({"commitMessage":"msg","commitSha":"c0ffee","yamlContent":)" + json::QuoteString(valid, false) + "}\n",
       "failed to update yaml content: [PUT /v1/organizations/{orgId}/services/{serviceId}/automations/{automationId}]"
       R"([409] AutomationService_UpdateAutomation default {"code":9,"details":null,"message":"stale commit"})",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.ClearRequests();
    api.On("PUT", kAutomationPath, c.reply);
    auto [text, is_error] = callText(*server, "workflow_update_content", args(valid, c.message));
    EXPECT_EQ(text, c.want);
    EXPECT_EQ(is_error, c.is_error);
    auto reqs = api.Requests();
    // A single request: the update goes out without reading the automation first. The commitSha of
    // the caller is sent on as given, and it is the API that refuses a stale one, as in the
    // conflict case.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "PUT");
    EXPECT_EQ(reqs[0].target, kAutomationPath);
    EXPECT_EQ(reqs[0].Header("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(reqs[0].body, c.want_body);
    expectSigned(reqs[0]);
  }
  EXPECT_TRUE(StderrHas(*server, std::string("ORLAN: TOOL 'workflow_update_content' Invoked for organisationId: ") +
                                  kOrg + ", componentId : " + kComponent + ", automationId : " + kAutomation +
                                  " and commitSha : c0ffee"));
}

TEST_F(OrlanWorkflowE2E, Trigger) {
  // Of the two success codes here 200 alone gives a result; a 202 is answered as an error that
  // quotes the reply. Members other than triggerId are dropped, and an empty body gives {} without
  // that member, whereas workflow_get_content fills in empty strings.
  const AnswerCase cases[] = {
      {"a trigger id", Reply{200, R"({"triggerId":"t-1","other":1})"}, R"({"triggerId":"t-1"})", false},
      {"an empty body", Reply{200, ""}, "{}", false},
      {"accepted", Reply{202, "{}"},
       "failed to trigger workflow: unexpected success response: content available as default response in error "
       "(status 202): '[POST /v1/organizations/{orgId}/components/{componentId}/automations/{automationId}/trigger]"
       R"([202] AutomationRunService_TriggerAutomationById default {"details":null}')",
       true},
      {"a conflict", Reply{409, R"({"code":6,"message":"already running"})"},
       "failed to trigger workflow: [POST /v1/organizations/{orgId}/components/{componentId}/automations/{automationId}"
       R"(/trigger][409] AutomationRunService_TriggerAutomationById default {"code":6,"details":null,)"
       R"("message":"already running"})",
       true},
      {"unauthorized", Reply{401, R"({"error":"token"})"},
       "failed to trigger workflow: [POST /v1/organizations/{orgId}/components/{componentId}/automations/{automationId}"
       R"(/trigger][401] automationRunServiceTriggerAutomationByIdUnauthorized {"error":"token"})",
       true},
  };
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.ClearRequests();
    api.On("POST", kTriggerPath, c.reply);
    auto [text, is_error] = callText(*server, "workflow_trigger", ids());
    EXPECT_EQ(text, c.want);
    EXPECT_EQ(is_error, c.is_error);
    auto reqs = api.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, kTriggerPath);
    // The POST has neither a body nor a Content-Type: the three identifiers in the path say all
    // there is to say.
    EXPECT_FALSE(reqs[0].Header("Content-Type").has_value());
    EXPECT_EQ(reqs[0].body, "");
    expectSigned(reqs[0]);
  }
  // The line of this tool starts with "PLATFORM:", not with "ORLAN:" as the lines checked for the
  // other tools do.
  EXPECT_TRUE(StderrHas(*server, std::string("PLATFORM: TOOL 'workflow_trigger' Invoked for organisationId: ") +
                                  kOrg + ", componentId: " + kComponent + ", automationId: " + kAutomation));
}

// An automation with a run whose commit author and trigger user carry
// password hashes and salts.
const char* kRealistic = R"({"automations":[
  {"id":"a1","name":"Build <main>","fileName":".tolvern/workflows/build.yaml","status":"ACTIVE",
   "runs":[{"id":"r1","runNumber":"7","status":"SUCCEEDED","startedAt":"2026-12-01T10:00:00.5Z",
            "commit":{"id":"c1","message":"fix","authors":[{"id":"u1","displayname":"Ann",
               "logins":[{"email":"ann@example.com","password":"hash-1","salt":"salt-1","type":"LOGIN_TYPE_PASSWORD"},
                         null]},null]},
            "trigger":{"type":"USER","triggeredBy":{"id":"u2","logins":[{"email":"bob@example.com",
               "password":"hash-2","salt":"salt-2"}]}}},null]},
  null,
  {"id":"a2","name":"Deploy","runs":[]}],"pagination":{"page":1}})";

// Members come out in alphabetical order. password, salt and the pagination are gone, while null
// entries keep their place. Missing times of a commit or a run are written as year 1, and a
// fraction is filled up to three digits: ".5Z" becomes ".500Z". Missing e-mail and login id lists
// are null, but an automation without a status simply has no such member.
const char* kRealisticAnswer =
    R"([{"fileName":".tolvern/workflows/build.yaml","id":"a1","name":"Build \u003cmain\u003e","runs":[{"commit":{)"
    R"("authors":[{"associatedEmails":null,"displayname":"Ann","id":"u1","loginIds":null,"logins":[{"email":)"
    R"("ann@example.com","type":"LOGIN_TYPE_PASSWORD"},null]},null],"id":"c1","message":"fix","time":)"
    R"("0001-01-01T00:00:00.000Z"},"id":"r1","inputs":null,"runNumber":"7","startedAt":"2026-12-01T10:00:00.500Z",)"
    R"("status":"SUCCEEDED","trigger":{"triggeredBy":{"associatedEmails":null,"id":"u2","loginIds":null,"logins":[)"
    R"({"email":"bob@example.com"}]},"type":"USER"},"updatedAt":"0001-01-01T00:00:00.000Z"},null],"status":"ACTIVE"},)"
    R"(null,{"id":"a2","name":"Deploy",)"
    R"("runs":[]}])";

TEST_F(OrlanWorkflowE2E, ListWithoutFilters) {
  // A filter that is empty or of the wrong type is ignored, not refused as a bad identifier is. An
  // empty list stays [], while a missing list or an empty body gives null, so a caller can tell
  // these apart.
  const struct {
    const char* name;
    json::Value args;
    Reply reply;
    std::string want;
    bool is_error;
  } cases[] = {
      {"realistic, secrets cleared", json::Value::EmptyObject(), Reply{200, kRealistic}, kRealisticAnswer, false},
      {"empty filters count as none", json::Value{{"triggerFilter", ""}, {"triggerExclusionFilter", ""}},
       Reply{200, kRealistic}, kRealisticAnswer, false},
      {"a filter of another type counts as none", json::Value{{"triggerFilter", 5}, {"triggerExclusionFilter", true}},
       Reply{200, kRealistic}, kRealisticAnswer, false},
      {"an empty list", json::Value::EmptyObject(), Reply{200, R"({"automations":[]})"}, "[]", false},
      {"no list", json::Value::EmptyObject(), Reply{200, R"({"pagination":{}})"}, "null", false},
      {"an empty body", json::Value::EmptyObject(), Reply{200, ""}, "null", false},
      {"an API error", json::Value::EmptyObject(), Reply{500, R"({"error":"<down>"})"},
       "failed to get all workflows: [GET /v1/organizations/{orgId}/services/{serviceId}/automations][500] "
       R"(automationServiceListServiceAutomationsInternalServerError {"error":"\u003cdown\u003e"})",
       true},
  };
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.ClearRequests();
    api.On("GET", kAutomations, c.reply);
    json::Value args = c.args;
    args.set("organizationId", kOrg);
    args.set("componentId", kComponent);
    auto [text, is_error] = callText(*server, "workflow_list", args);
    EXPECT_EQ(text, c.want);
    EXPECT_EQ(is_error, c.is_error);
    auto reqs = api.Requests();
    ASSERT_EQ(reqs.size(), 1u);  // no YAML is fetched without a filter
    EXPECT_EQ(reqs[0].method, "GET");
    // The listing is asked for once, with all=true; no request for another page follows, although
    // the realistic reply holds a pagination record.
    EXPECT_EQ(reqs[0].target, kAutomations + "?all=true");
    EXPECT_EQ(reqs[0].body, "");
    expectSigned(reqs[0]);
  }
  // This line spells organizationId, where those of the get, update and trigger tools spell
  // organisationId; a search of the log has to allow for both.
  EXPECT_TRUE(StderrHas(*server, std::string("ORLAN: TOOL 'workflow_list' Invoked for organizationId: ") + kOrg +
                                  " and componentId : " + kComponent));
}

// The fake answers the listing with the automations named in `yaml` and each
// automation's YAML request with its text; "fail" answers 500.
void serveWorkflows(FakeHttpServer& api, const std::vector<std::pair<std::string, std::string>>& yaml) {
  std::string list = R"({"automations":[)";
  // Each automation gets a run whose user has a password and a salt, so a filtered answer that let
  // them through would show it.
  for (size_t i = 0; i < yaml.size(); ++i) {
    list += (i ? "," : "") + std::string(R"({"id":")") + yaml[i].first + R"(","name":"wf-)" + yaml[i].first +
            R"(","runs":[{"id":"r","trigger":{"triggeredBy":{"logins":[{"password":"p","salt":"s"}]}}}]})";
  }
  list += "]}";
  api.On("GET", kAutomations, Reply{200, list});
  // A test may register a YAML route again after this call and so put its own handler in place of
  // the plain reply.
  for (const auto& [id, text] : yaml) {
    // "fail" is looked for in the text, not in the id: the automation called "fail" in the filter
    // table answers 500 because its text is that word too.
    if (text == "fail") {
      api.On("GET", kAutomations + "/" + id + "/yaml", Reply{500, R"({"error":"broken"})"});
    } else {
      api.On("GET", kAutomations + "/" + id + "/yaml", Reply{200, json::Write(json::Value{{"yamlContent", text}})});
    }
  }
}

std::vector<std::string> listedIds(const std::string& text) {
  // JSON that is no list comes back as one odd item, so a test that expects no ids at all demands
  // an empty list: an answer of null would not pass.
  json::Value v = parse(text);
  std::vector<std::string> out;
  if (!v.is_array()) return {"not a list: " + text};
  for (const auto& a : v.as_array()) out.push_back(a.find("id") ? a.find("id")->as_string() : "?");
  return out;
}

TEST_F(OrlanWorkflowE2E, ListTriggerFilterTable) {
  // Twelve workflows, three of which are left out whatever the filter: "broken" is an open list,
  // "fail" answers 500 and "scalar" has no mapping at the top. "empty" is read, as a workflow
  // without triggers.
  serveWorkflows(api, {
                          {"map", "on:\n  push:\n    branches: [main]\n"},
                          {"bare", "name: x\non:\n  push:\n"},
                          {"text", "on: push\n"},
                          {"list", "on: [push, schedule]\n"},
                          {"null", "on:\n"},
                          {"none", "name: no triggers\n"},
                          {"both", "on:\n  schedule:\n    - cron: '* * * * *'\n  push:\n"},
                          {"pr", "on:\n  pull_request: {}\n"},
                          {"broken", "on: [push\n"},
                          {"fail", "fail"},
                          {"scalar", "just text\n"},
                          {"empty", ""},
                      });
  // A trigger is declared by a key of an "on" mapping. "on: push" and "on: [push, schedule]"
  // therefore match nothing: an include filter leaves them out and an exclude filter keeps them.
  // Names are split at commas and trimmed, and an empty one is ignored, so " pull_request ," asks
  // for pull_request alone. Exclusion wins: "both" is dropped for push / schedule.
  const struct {
    const char* include;
    const char* exclude;
    std::vector<std::string> want;
  } cases[] = {
      {"push", nullptr, {"map", "bare", "both"}},
      {nullptr, "schedule", {"map", "bare", "text", "list", "null", "none", "pr", "empty"}},
      {"push", "schedule", {"map", "bare"}},
      {"push, pull_request", nullptr, {"map", "bare", "both", "pr"}},
      {" pull_request ,", "", {"pr"}},
      {"release", nullptr, {}},
      {nullptr, "push,pull_request,schedule", {"text", "list", "null", "none", "empty"}},
  };
  // The log level is raised for the lines looked up at the end, which tell why a workflow was kept
  // or dropped.
  auto server = start({}, {{"TOLVERN_ORLAN_MCP_LOG_LEVEL", "trace"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.include ? c.include : "-") + " / " + (c.exclude ? c.exclude : "-"));
    api.ClearRequests();
    auto [text, is_error] = listWith(*server, c.include, c.exclude);
    EXPECT_FALSE(is_error) << text;
    EXPECT_EQ(listedIds(text), c.want) << text;
    EXPECT_EQ(text.find("\"password\""), std::string::npos);
    EXPECT_EQ(text.find("\"salt\""), std::string::npos);
    // One listing, then one YAML request per automation.
    auto reqs = api.Requests();
    // One listing and twelve YAML requests make 13. The YAML is fetched anew in each round,
    // whatever the filter and even for the workflows that turn out to be unreadable.
    ASSERT_EQ(reqs.size(), 13u);
    EXPECT_EQ(reqs[0].target, kAutomations + "?all=true");
    // The order in which the fetches arrive is left open, so their paths go into a set; twelve
    // different ones among twelve requests mean that none was fetched twice.
    std::set<std::string> fetched;
    for (size_t i = 1; i < reqs.size(); ++i) {
      EXPECT_EQ(reqs[i].method, "GET");
      EXPECT_EQ(reqs[i].query, "");
      expectSigned(reqs[i]);
      fetched.insert(reqs[i].path);
    }
    EXPECT_EQ(fetched.size(), 12u);
    EXPECT_TRUE(fetched.count(kAutomations + "/map/yaml"));
  }
  // The log covers the whole run, so a line looked for below may come from any of the rounds
  // above.
  std::string log = server->Finish();
  for (const char* line : {
           "Failed to get content for automation wf-fail (fail): [GET /v1/organizations/{orgId}/services/{serviceId}/"
           "automations/{automationId}/yaml][500] automationServiceGetAutomationYamlInternalServerError",
           "Failed to unmarshal workflow YAML for wf-broken (broken): line 2, column 1:",
           "Failed to unmarshal workflow YAML for wf-scalar (scalar): the workflow's top level is not a mapping",
           "Excluding workflow wf-both (both) due to trigger exclusion filter match on 'schedule'",
           "Including workflow wf-pr (pr) due to trigger inclusion filter match on 'pull_request'",
           "Including workflow wf-none (none)\"",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

// Values JSON cannot hold do not hide a workflow from the trigger scan; only
// an "on" mapping with such a key declares no trigger. Text that is not YAML
// still leaves the workflow out.
TEST_F(OrlanWorkflowE2E, ListTriggerScanReadsPastWhatJSONCannotHold) {
  const struct {
    const char* id;
    std::string yaml;
    bool kept;    // read as a workflow
    bool pushes;  // declares the trigger push
  } cases[] = {
      {"top-number-key", "1: x\non:\n  push:\n", true, true},
      {"top-list-key", "? [a]\n: b\non: {push: ~}\n", true, true},
      {"null-key-and-list-on", "~: x\non: [push]\n", true, false},
      {"boolean-key-in-with",
       "on:\n  push:\njobs:\n  build:\n    uses: x\n    with: {true: 1}\n", true, true},
      {"infinite", "on: {push: ~}\njobs:\n  build:\n    timeout-minutes: .inf\n", true, true},
      {"not-a-number", "on:\n  push:\n    branches: [.nan, -.Inf]\n", true, true},
      {"out-of-range", "x: 1e400\non:\n  push:\n", true, true},
      {"number-key-in-on", "on: {1: x, push: ~}\n", true, false},
      {"number-key-below-push", "on:\n  push: {1: x}\n", true, true},
      {"aliased-on-with-number-key", "base: &b {push: ~, 2: y}\non: *b\n", true, false},
      {"control-character", "on: {push: ~}\nname: a\x1b" "b\n", false, false},
      {"open-quote", "on: {push: ~}\nname: \"build\n", false, false},
      {"utf-16", utf16le("on:\n  push:\n"), false, false},
  };
  std::vector<std::pair<std::string, std::string>> served;
  // The flags sort the 13 cases into the expected answers: 10 are kept, of which 7 declare push
  // and 3 do not. The other three are no readable YAML and stand in none of the lists. Each list
  // keeps the order of the table, which is also the order of the listing.
  std::vector<std::string> kept, pushes, kept_without_push;
  for (const auto& c : cases) {
    served.emplace_back(c.id, c.yaml);
    if (c.kept) kept.push_back(c.id);
    if (c.kept && c.pushes) pushes.push_back(c.id);
    if (c.kept && !c.pushes) kept_without_push.push_back(c.id);
  }
  serveWorkflows(api, served);
  // No case declares "release", so excluding it drops nothing by trigger and shows which workflows
  // could be read. Including push and excluding push then split that same set in two.
  const struct {
    const char* include;
    const char* exclude;
    std::vector<std::string> want;
  } filters[] = {
      {nullptr, "release", kept},
      {"push", nullptr, pushes},
      {nullptr, "push", kept_without_push},
  };
  auto server = start();
  for (const auto& f : filters) {
    SCOPED_TRACE(std::string(f.include ? f.include : "-") + " / " + (f.exclude ? f.exclude : "-"));
    auto [text, is_error] = listWith(*server, f.include, f.exclude);
    EXPECT_FALSE(is_error) << text;
    EXPECT_EQ(listedIds(text), f.want) << text;
  }
  // The log line quotes its message, so each backslash comes doubled.
  std::string log = server->Finish();
  for (const char* line : {
           "Failed to unmarshal workflow YAML for wf-control-character (control-character): line 2, column 8: control "
           "character '\\\\x1b' is not allowed",
           "Failed to unmarshal workflow YAML for wf-open-quote (open-quote): line 3, column 1: found unexpected end of stream",
           "Failed to unmarshal workflow YAML for wf-utf-16 (utf-16): line 1, column 2: control character '\\\\x00' is "
           "not allowed",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  // The workflow with a number as a key must be read without a complaint in the log, not merely be
  // listed.
  EXPECT_EQ(log.find("Failed to unmarshal workflow YAML for wf-top-number-key"), std::string::npos);
}

// Every workflow that is YAML 1.2 is scanned for its triggers: one with lone
// carriage returns for line ends, one with a byte-order mark before a next
// document, one too large for a fixed node budget. A byte-order mark where
// YAML allows none still leaves the workflow out.
TEST_F(OrlanWorkflowE2E, ListKeepsEveryWorkflowThatIsYAML) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string pushes = workflow(kStep, "on:\n  push:\n");
  std::string cr = pushes;
  // With the line feeds replaced the text has none left; a reader that knew just that line end
  // would see one long line.
  std::replace(cr.begin(), cr.end(), '\n', '\r');
  std::string big = "env:\n";
  // Adding i to 100000 gives names of six digits, all different. 50,001 names and as many values
  // make 100,002 nodes, more than the 100000 that workflow_validate names when it refuses the
  // alias bomb.
  for (int i = 0; i < 50001; ++i) big += "  V" + std::to_string(100000 + i) + ": x\n";
  big += pushes;
  serveWorkflows(api, {
                          {"carriage-returns", cr},
                          {"mark-before-next", bom + pushes + bom + "---\nnot: [yaml\n"},
                          {"large", big},
                          {"mark-before-key", "on:\n  push:\n" + bom + "kind: Workflow\n"},
                          {"mark-in-plain", "on:\n  push:\nname: c" + bom + "i\n"},
                      });
  auto server = start();
  auto [text, is_error] = listWith(*server, "push", nullptr);
  EXPECT_FALSE(is_error) << text.substr(0, 300);
  std::vector<std::string> got = listedIds(text);
  EXPECT_EQ(got, (std::vector<std::string>{"carriage-returns", "mark-before-next", "large"}));
  std::string log = server->Finish();
  for (const char* line : {
           "Failed to unmarshal workflow YAML for wf-mark-before-key (mark-before-key): line 3, column 1: a byte-order "
           "mark may only open a document or stand in a quoted scalar",
           "Failed to unmarshal workflow YAML for wf-mark-in-plain (mark-in-plain): line 3, column 8: a byte-order "
           "mark may only open a document or stand in a quoted scalar",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("Failed to unmarshal workflow YAML for wf-large"), std::string::npos);
  EXPECT_EQ(log.find("Failed to unmarshal workflow YAML for wf-carriage-returns"), std::string::npos);
}

TEST_F(OrlanWorkflowE2E, ListFilteredAnswerAndNullEntries) {
  api.On("GET", kAutomations,
         Reply{200, R"({"automations":[null,{"id":"a1","name":"Build","runs":[null,{"id":"r1","commit":{"authors":[)"
                    R"({"logins":[null,{"email":"e","password":"p","salt":"s"}]}]}}]}]})"});
  api.On("GET", kAutomations + "/a1/yaml", Reply{200, R"({"yamlContent":"on:\n  push:\n"})"});
  auto server = start();
  auto [text, is_error] = callText(*server, "workflow_list",
                               json::Value{{"organizationId", kOrg}, {"componentId", kComponent}, {"triggerFilter", "push"}});
  EXPECT_FALSE(is_error);
  // The null automation is gone from the filtered answer, while an unfiltered listing keeps it; a
  // null run or login stays in both. Members missing from the reply are filled in as they are
  // there, with null lists and times of year 1.
  EXPECT_EQ(text,
            R"([{"id":"a1","name":"Build","runs":[null,{"commit":{"authors":[{"associatedEmails":null,"loginIds":null,)"
            R"("logins":[null,{"email":"e"}]}],"time":"0001-01-01T00:00:00.000Z"},"id":"r1","inputs":null,)"
            R"("startedAt":"0001-01-01T00:00:00.000Z","updatedAt":"0001-01-01T00:00:00.000Z"}]}])");
  // The null entry names no automation, so nothing is fetched for it.
  EXPECT_EQ(api.Requests().size(), 2u);
}

// Holds the YAML requests of a "workflow_list" call: each one waits until
// `want` of them are under way at the same time (or, should they never all
// come, until a generous time-out, after which nothing is held), then they
// are let go one after another in the reverse of the listing's order, so
// that the fetches end in the opposite order to the answer's.
class FetchGate {
 public:
  // The turn starts at the last index. The indexes given to hold() must be the numbers 0 to want -
  // 1, each once; a missing one would stall the turn until the time-out.
  explicit FetchGate(int want) : want_(want), turn_(want - 1) {}

  // Two waits under one lock: first until enough fetches have come, then until the turn is this
  // index. wait_for gives up the lock while it waits, so that the others can come in and be
  // counted. With three fetches they leave in the order 2, 1, 0.
  void hold(int index) {
    std::unique_lock<std::mutex> lock(mu_);
    ++in_flight_;
    peak_ = std::max(peak_, in_flight_);
    // Kept as a flag because in_flight_ falls again as fetches leave: a thread that woke late and
    // looked at the count would find it below want_ and go on waiting.
    if (in_flight_ >= want_) all_came_ = true;
    cv_.notify_all();
    // A wait that runs out sets gave_up_ for everyone. The notify below then wakes the other
    // fetches, which leave at once instead of waiting out their own time.
    if (!cv_.wait_for(lock, 15s, [&] { return all_came_ || gave_up_; })) gave_up_ = true;
    cv_.notify_all();
    if (!cv_.wait_for(lock, 15s, [&] { return turn_ == index || gave_up_; })) gave_up_ = true;
    if (!gave_up_) {
      // The one before in the listing goes a little later.
      lock.unlock();
      // The pause gives this reply time to go out before the next fetch is let go. It is taken
      // without the lock, which the other threads need meanwhile. Over 40 fetches it adds up to
      // about 600 ms.
      std::this_thread::sleep_for(15ms);
      lock.lock();
      --turn_;
    }
    // Reached by both ways out, after the turn has moved on or the gate has given up, so the count
    // is right in either case.
    --in_flight_;
    cv_.notify_all();
  }

  int peak() {
    std::lock_guard<std::mutex> lock(mu_);
    return peak_;
  }
  bool gaveUp() {
    std::lock_guard<std::mutex> lock(mu_);
    return gave_up_;
  }

 private:
  const int want_;
  // Guards the counters and flags below. Both waits share cv_, hence notify_all: waking a single
  // thread might pick one whose turn it is not, and the right one would sleep on.
  std::mutex mu_;
  std::condition_variable cv_;
  int in_flight_ = 0;
  int peak_ = 0;
  // Index of the fetch that may go next. It counts down from want - 1 and ends at -1 when the last
  // has left.
  int turn_;
  bool all_came_ = false;
  // Stays set once a wait has run out; from then on the gate holds nobody back.
  bool gave_up_ = false;
};

// All at once and without a bound: the 40 YAML requests of a
// filtered call are all under way at the same time; none is answered before
// the last has come, so one kept back (a bound on the fetches, or requests
// sent one after another) shows as a lower peak, whatever the machine's
// speed. The answer keeps the listing's order although the fetches end in
// the reverse order.
TEST_F(OrlanWorkflowE2E, ListFetchesEveryWorkflowAtOnce) {
  constexpr int kCount = 40;
  std::vector<std::pair<std::string, std::string>> yaml;
  std::vector<std::string> want;
  for (int i = 0; i < kCount; ++i) {
    std::string id = "w" + std::to_string(i);
    // Indexes divisible by 3 get "on: push", which is text and declares no trigger to the filter.
    // These are 14 of the 40 (0, 3 and so on up to 39), which leaves 26 in the expected answer.
    yaml.emplace_back(id, i % 3 ? "on:\n  push:\n" : "on: push\n");
    if (i % 3) want.push_back(id);
  }
  serveWorkflows(api, yaml);
  auto gate = std::make_shared<FetchGate>(kCount);
  for (int i = 0; i < kCount; ++i) {
    std::string body = json::Write(json::Value{{"yamlContent", yaml[i].second}});
    // Takes the place of the plain reply that serveWorkflows registered. The handler blocks in
    // hold(), so the fake must serve its requests in parallel. The index and the body are captured
    // by value, because the loop is long over when the handler runs.
    api.On("GET", kAutomations + "/" + yaml[i].first + "/yaml", [gate, i, body](const RecordedRequest&) {
      gate->hold(i);
      return Reply{200, body};
    });
  }
  auto server = start();
  auto began = std::chrono::steady_clock::now();
  // 60 s is longer than the gate's two waits of 15 s, so a server that fetches fewer at once fails
  // at the peak check below and not by a call that timed out.
  json::Value result = server->CallTool(
      "workflow_list", json::Value{{"organizationId", kOrg}, {"componentId", kComponent}, {"triggerFilter", "push"}},
      60s);
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(result.find("isError"), nullptr) << json::Write(result);
  std::string text = ServerProcess::ResultText(result);
  // The peak must be exactly 40. A server that kept to 10 fetches at a time would stop at 10,
  // since none of them is answered before the others come, and the gate would give up.
  EXPECT_EQ(gate->peak(), kCount) << "YAML requests under way at once";
  EXPECT_FALSE(gate->gaveUp()) << "the fetches never were all under way together";
  EXPECT_EQ(listedIds(text), want) << text;
  auto reqs = api.Requests();
  ASSERT_EQ(reqs.size(), static_cast<size_t>(kCount + 1));
  std::set<std::string> fetched;
  for (size_t i = 1; i < reqs.size(); ++i) fetched.insert(reqs[i].path);
  EXPECT_EQ(fetched.size(), static_cast<size_t>(kCount));
  // Printed for whoever reads the test's output; the time is not checked, since it depends on the
  // machine.
  std::printf("%d fetches held until all had come: %lld ms, at most %d at once\n", kCount,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
              gate->peak());
}

// A workflow whose YAML would take more memory than the call may is left
// out as one that cannot be read; the others are read whole, ordinary
// workflows as large as 100 jobs each among them.
TEST_F(OrlanWorkflowE2E, ListLeavesOutYAMLPastTheCallsMemory) {
  auto jobs = [](int n) {
    // Nine lines a job, so 100 jobs make 900 lines. The "# [x] {y}" stands in a block text and is
    // neither a comment nor a flow list there.
    std::string s;
    for (int j = 0; j < n; ++j) {
      s += "  job" + std::to_string(j) + ":\n    runs-on: linux\n    needs: [setup]\n    steps:\n" +
           "      - uses: actions/checkout@v4\n      - name: Build " + std::to_string(j) +
           "\n        run: |\n          make all # [x] {y}\n          make test\n";
    }
    return s;
  };
  std::vector<std::pair<std::string, std::string>> yaml;
  std::vector<std::string> pushes, pull_requests;
  for (int i = 0; i < 100; ++i) {
    std::string id = "w" + std::to_string(i);
    const bool push = i % 2 == 0;
    // Even indexes declare push and odd ones pull_request, so each filter below finds 50. In one
    // call the server reads 10,000 jobs.
    yaml.emplace_back(id, workflow(jobs(100), push ? "on:\n  push:\n    branches: ['release/*']\n" : "on: {pull_request: {}}\n"));
    (push ? pushes : pull_requests).push_back(id);
  }
  // It declares push, so it would stand in the first answer if it could be read; the 2,000,001
  // zeros under "steps" are what keeps it out.
  const std::string huge = "on:\n  push:\nsteps:\n- " + zeros(2'000'000);
  yaml.emplace_back("huge", huge);
  serveWorkflows(api, yaml);
  auto server = start();
  // The two rounds take the same split from both sides, including push and then excluding it.
  // "huge" is in neither expected list: a workflow that cannot be read is left out under an
  // exclude filter too.
  for (const auto& [include, exclude, want] : {std::tuple{"push", "", pushes}, std::tuple{"", "push", pull_requests}}) {
    SCOPED_TRACE(std::string(include) + " / " + exclude);
    auto [text, is_error] = listWith(*server, *include ? include : nullptr, *exclude ? exclude : nullptr);
    EXPECT_FALSE(is_error) << text.substr(0, 300);
    EXPECT_EQ(listedIds(text), want);
  }
  // The text looked for stops before the number of bytes allowed, which is left open here.
  EXPECT_TRUE(StderrHas(*server, "Failed to unmarshal workflow YAML for wf-huge (huge): workflow YAML of " +
                                     std::to_string(huge.size()) +
                                     " bytes is too large: reading it would take more than "));
}

// Holds requests until the test lets them go (at its end at the latest).
class Hold {
 public:
  // Counts the arrival before it blocks, so a held() above 0 tells the test that a request has
  // reached its handler. After 60 s the request goes on even without a release().
  void wait() {
    std::unique_lock<std::mutex> lock(mu_);
    ++held_;
    cv_.notify_all();
    cv_.wait_for(lock, 60s, [&] { return released_; });
  }
  // The flag stays set, so a request that comes after the release passes without waiting.
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // Counts the requests that have come so far; it does not fall when they are let go.
  int held() {
    std::lock_guard<std::mutex> lock(mu_);
    return held_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int held_ = 0;
  bool released_ = false;
};

// Takes its identifiers and helpers from the fixture above; the parameter is the number of the
// signal that stops the server.
class OrlanWorkflowStopE2E : public OrlanWorkflowE2E, public ::testing::WithParamInterface<int> {};

// A stop (SIGTERM or SIGINT) while a filtered "workflow_list"
// waits for YAML: the fetches that the stop ends are no failures of their
// automations, so the call, cut short, must not answer success
// with what it had (here the 20 workflows already read, or none): no reply,
// or an error result. The server still ends as a stop ends it.
TEST_P(OrlanWorkflowStopE2E, StopDuringFilteredListNeverAnswersSuccess) {
  // w0 to w19 are answered at once, w20 to w39 are held back by handlers of their own.
  constexpr int kCount = 40, kFast = 20;
  std::vector<std::pair<std::string, std::string>> yaml;
  for (int i = 0; i < kCount; ++i) yaml.emplace_back("w" + std::to_string(i), "on:\n  push:\n");
  serveWorkflows(api, yaml);
  auto hold = std::make_shared<Hold>();
  // Lets the held requests go however the test ends, an ASSERT that returns early included;
  // otherwise their handlers would block for up to 60 s. Declared before the server, it is
  // destroyed after it.
  struct Release {
    std::shared_ptr<Hold> hold;
    ~Release() { hold->release(); }
  } release{hold};
  for (int i = kFast; i < kCount; ++i) {
    std::string body = json::Write(json::Value{{"yamlContent", yaml[i].second}});
    api.On("GET", kAutomations + "/" + yaml[i].first + "/yaml", [hold, body](const RecordedRequest&) {
      hold->wait();
      return Reply{200, body};
    });
  }
  auto server = start();
  // Sent as a raw message and not through CallTool, because the test has to go on while the call
  // is under way. The id 77 is how its reply is found among the lines read later.
  json::Value call{{"jsonrpc", "2.0"},
                   {"id", 77},
                   {"method", "tools/call"},
                   {"params", json::Value{{"name", "workflow_list"},
                                          {"arguments", json::Value{{"organizationId", kOrg},
                                                                    {"componentId", kComponent},
                                                                    {"triggerFilter", "push"}}}}}};
  ASSERT_TRUE(server->Send(json::Write(call)));
  // The listing and the fast fetches are answered, a slow one is under way.
  ASSERT_TRUE(api.WaitForRequests(1 + kFast + 1, 20s)) << api.Requests().size() << " requests";
  // The count says that a slow request was received, not that its handler has begun to wait, so
  // held() is polled as well.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (hold->held() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_GT(hold->held(), 0);
  std::this_thread::sleep_for(300ms);  // the fast ones are read by now
  server->Kill(GetParam());

  // Lines are read until no further one comes, so a reply written late in the stop is still seen;
  // 15 s bound the wait for a server that stays silent.
  std::vector<std::string> replies;
  while (auto line = server->ReadLine(15s)) replies.push_back(*line);
  EXPECT_EQ(server->Wait(), 0);
  std::string seen = "no reply";
  for (const auto& line : replies) {
    json::Value reply = parse(line);
    const json::Value* id = reply.find("id");
    // Lines with another id or none are passed over. If no line has the id 77, the call got no
    // reply, which is one of the outcomes allowed.
    if (!id || !id->is_number() || id->number_text() != "77") continue;
    seen = line.substr(0, 300);
    if (reply.find("error")) continue;  // a protocol error is no success either
    const json::Value* result = reply.find("result");
    ASSERT_NE(result, nullptr) << line;
    const json::Value* is_error = result->find("isError");
    std::string text = ServerProcess::ResultText(*result);
    // A result without isError, or with anything but true in it, counts as a success. ADD_FAILURE
    // records it without ending the test, so the remaining lines are still read.
    if (!is_error || !is_error->is_bool() || !is_error->as_bool()) {
      ADD_FAILURE() << "a stopped call answered success with " << listedIds(text).size()
                    << " workflows: " << text.substr(0, 200);
      continue;
    }
    // The number behind "wf-w" is left open, since it is not fixed which of the fetches cut short
    // is the one reported.
    EXPECT_EQ(text.rfind("failed to get content for automation wf-w", 0), 0u) << text;
    EXPECT_NE(text.find("context canceled"), std::string::npos) << text;
  }
  EXPECT_NE(server->WaitStderr().find("msg=\"Server error: context canceled\""), std::string::npos);
  std::printf("the stopped call: %s\n", seen.c_str());
}

// Runs the test once for each signal and names the runs SIGTERM and SIGINT instead of 0 and 1, so
// that a failure shows which signal it was.
INSTANTIATE_TEST_SUITE_P(Signals, OrlanWorkflowStopE2E, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

}  // namespace
}  // namespace e2e::workflow
