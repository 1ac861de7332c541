// The official MCP TypeScript SDK client calling Orlan tools ("actions_list",
// "components_list", "users_list", "user_whoami") with a fake platform API on
// 127.0.0.1 started by the test itself.
import { test, before } from "node:test";
import assert from "node:assert/strict";

import { connect, startFakeHttp } from "./harness.mjs";

const org = "7d1e2f3a-4b5c-4d6e-8f90-a1b2c3d4e5f6";
const token = "tlo_pat_sdk-token";
let requests;
let fake;
let server;
let client;

const usersTeam = "7ed85b42-33a0-46f8-6771-db66c97090c7";

function route(req) {
  if (req.method === "GET" && req.url === `/v1/organizations/${org}/extensions`) {
    return [200, JSON.stringify({ manifests: [{ id: "m1", name: "Build & <deploy>" }], pagination: { page: 1 } })];
  }
  if (req.method === "GET" && req.url === `/v1/resources/${org}/services`) {
    return [200, JSON.stringify({ service: [{ id: "c1", name: "billing-api", organizationId: org }] })];
  }
  if (req.method === "GET" && req.url === `/v1/organizations/${org}/teams/${usersTeam}?includes=users`) {
    return [
      200,
      JSON.stringify({
        team: {
          users: [
            { id: "u1", displayname: "Ann Smith", logins: [{ email: "ann@acme.io", password: "p4ss", salt: "s4lt" }] },
            { id: "u2", displayname: "Bob" },
          ],
        },
      }),
    ];
  }
  return undefined;
}

before(async () => {
  // The API host is "api." before the configured host, so the URL names localhost.
  fake = await startFakeHttp(route, [500, JSON.stringify({ message: "unexpected request" })]);
  requests = fake.requests;
  const { port } = fake;
  server = await connect({
    args: ["stdio", "--url", `http://localhost:${port}`, "--organization-id", org],
    env: { TOLVERN_PERSONAL_ACCESS_TOKEN: token },
  });
  client = server.client;
});

test("the server names the Orlan mode", () => {
  assert.equal(client.getServerVersion()?.name, "Tolvern Orlan");
});

test("lists actions_list with its definition", async () => {
  const { tools } = await client.listTools();
  const tool = tools.find((t) => t.name === "actions_list");
  assert.ok(tool, "actions_list is offered");
  assert.equal(tool.description, "Lists all actions for an organization");
  assert.deepEqual(tool.inputSchema.required, ["organizationId"]);
  assert.equal(tool.annotations.title, "Actions - list all");
  assert.equal(tool.annotations.readOnlyHint, true);
});

test("actions_list answers the manifests of the organization", async () => {
  requests.length = 0;
  const result = await client.callTool({ name: "actions_list", arguments: { organizationId: org } });
  assert.ok(!result.isError, JSON.stringify(result));
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  assert.ok(result.content[0].text.includes("Build \\u0026 \\u003cdeploy\\u003e"), result.content[0].text);
  const manifests = JSON.parse(result.content[0].text);
  assert.equal(manifests.length, 1);
  assert.equal(manifests[0].id, "m1");
  assert.equal(manifests[0].name, "Build & <deploy>");
  assert.equal(requests.length, 1);
  assert.equal(requests[0].headers.authorization, `Bearer ${token}`);
  assert.match(requests[0].headers["user-agent"], /^tolvern-orlan-mcp-server\//);
});

test("a bad organization id is refused without a request", async () => {
  requests.length = 0;
  const result = await client.callTool({ name: "actions_list", arguments: { organizationId: "abc" } });
  assert.equal(result.isError, true);
  assert.equal(result.content[0].text, "invalid organizationId format");
  assert.equal(requests.length, 0);
});

test("lists the component and user tools with their hints", async () => {
  const { tools } = await client.listTools();
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  for (const name of ["components_list", "users_list", "user_whoami"]) {
    assert.ok(byName[name], `${name} is offered`);
    assert.equal(byName[name].annotations.readOnlyHint, true);
    assert.equal(byName[name].annotations.destructiveHint, true);
  }
  assert.equal(byName.components_create.annotations.readOnlyHint, false);
  assert.deepEqual(byName.components_list.inputSchema.required, ["organizationId"]);
  assert.equal(byName.users_list.inputSchema.required, undefined);
});

test("components_list answers the components of the organization", async () => {
  requests.length = 0;
  const result = await client.callTool({ name: "components_list", arguments: { organizationId: org } });
  assert.ok(!result.isError, JSON.stringify(result));
  const components = JSON.parse(result.content[0].text);
  assert.equal(components.length, 1);
  assert.equal(components[0].name, "billing-api");
  assert.equal(requests.length, 1);
  assert.equal(requests[0].url, `/v1/resources/${org}/services`);
});

test("users_list filters by name and never shows login secrets", async () => {
  requests.length = 0;
  const result = await client.callTool({ name: "users_list", arguments: { search: "ANN" } });
  assert.ok(!result.isError, JSON.stringify(result));
  const users = JSON.parse(result.content[0].text);
  assert.deepEqual(
    users.map((u) => u.id),
    ["u1"],
  );
  assert.deepEqual(users[0].logins, [{ email: "ann@acme.io" }]);
  assert.equal(requests.length, 1);
});

test("user_whoami with a personal token checks the credential", async () => {
  requests.length = 0;
  const result = await client.callTool({ name: "user_whoami", arguments: {} });
  assert.ok(!result.isError, JSON.stringify(result));
  assert.deepEqual(JSON.parse(result.content[0].text), {
    valid_user: true,
    expires: "unknown - but currently valid - check Tolvern Orlan for more details",
  });
  assert.equal(requests.length, 1);
  assert.equal(requests[0].headers.authorization, `Bearer ${token}`);
});

test("workflow_validate checks a workflow against the embedded schema", async () => {
  requests.length = 0;
  // The one apiVersion the build allows, read from the schema the server serves.
  const schemaResult = await client.callTool({ name: "workflow_schema_get", arguments: {} });
  assert.ok(!schemaResult.isError, JSON.stringify(schemaResult));
  const schema = JSON.parse(JSON.parse(schemaResult.content[0].text));
  assert.equal(schema.$ref, "#/$defs/Workflow");
  assert.equal(Object.keys(schema.$defs).length, 26);
  const [apiVersion] = schema.$defs.Workflow.properties.apiVersion.enum;
  const workflow = (kind) =>
    `apiVersion: ${apiVersion}\nkind: ${kind}\nname: build\non: push\njobs:\n  build:\n    steps:\n      - uses: actions/checkout\n`;

  const { tools } = await client.listTools();
  const tool = tools.find((t) => t.name === "workflow_validate");
  assert.ok(tool, "workflow_validate is offered");
  assert.deepEqual(tool.inputSchema.required, ["content"]);
  assert.equal(tool.annotations.readOnlyHint, true);

  const ok = await client.callTool({ name: "workflow_validate", arguments: { content: workflow("Workflow") } });
  assert.ok(!ok.isError, JSON.stringify(ok));
  assert.deepEqual(ok.content, [{ type: "text", text: "success" }]);

  const bad = await client.callTool({ name: "workflow_validate", arguments: { content: workflow("Pipeline") } });
  assert.equal(bad.isError, true);
  assert.equal(
    bad.content[0].text,
    'schema validation failed:\nkind: kind must be one of the following: "Workflow", "workflow"\n',
  );

  const broken = await client.callTool({ name: "workflow_validate", arguments: { content: "a: [1\n" } });
  assert.equal(broken.isError, true);
  assert.match(broken.content[0].text, /^invalid YAML: line 2, column 1: /);
  assert.equal(requests.length, 0);
});
