// The official MCP TypeScript SDK client calling "actions_list" in Orlan mode,
// with a fake platform API on 127.0.0.1 started by the test itself.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

import { startFakeHttp } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const serverBinary =
  process.env.TOLVERN_SERVER_BINARY ??
  path.join(here, "..", "..", "build", "cmd", "tolvern-orlan-mcp-server", "tolvern-orlan-mcp-server");

const org = "7d1e2f3a-4b5c-4d6e-8f90-a1b2c3d4e5f6";
const token = "tlo_pat_sdk-token";
let requests;
let fake;
let client;

function route(req) {
  if (req.method === "GET" && req.url === `/v1/organizations/${org}/extensions`) {
    return [200, JSON.stringify({ manifests: [{ id: "m1", name: "Build & <deploy>" }], pagination: { page: 1 } })];
  }
  return undefined;
}

before(async () => {
  // The API host is "api." before the configured host, so the URL names localhost.
  fake = await startFakeHttp(route, [500, JSON.stringify({ message: "unexpected request" })]);
  requests = fake.requests;
  const { port } = fake;
  const transport = new StdioClientTransport({
    command: serverBinary,
    args: ["stdio", "--url", `http://localhost:${port}`, "--organization-id", org, "--logfile", "stderr"],
    env: { TOLVERN_PERSONAL_ACCESS_TOKEN: token },
    stderr: "pipe",
  });
  client = new Client({ name: "orlan-sdk-test", version: "1.0.0" });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
  await fake?.close();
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
