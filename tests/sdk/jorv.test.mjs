// The official MCP TypeScript SDK client against the server in JORV mode,
// with a fake JORV server on 127.0.0.1 started by the test itself.
import { test, before } from "node:test";
import assert from "node:assert/strict";

import { connect, jorvArgs, startFakeHttp } from "./harness.mjs";

let requests;
let fake;
let session;
let client;

function route(req) {
  if (req.method === "POST" && req.url.startsWith("/rest/v1.0/sessions?")) return [200, "sdk session"];
  if (req.method === "GET" && req.url === "/rest/v1.0/projects") {
    return [200, JSON.stringify({ project: [{ projectId: "1", projectName: "web-portal", owner: "me" }] })];
  }
  if (req.method === "GET" && req.url === "/rest/v1.0/jobs") {
    return [200, JSON.stringify({ job: [{ jobId: "7", status: "completed", extra: "dropped" }] })];
  }
  return undefined;
}

before(async () => {
  fake = await startFakeHttp(route, [404, "{}"]);
  requests = fake.requests;
  session = await connect({ args: jorvArgs(`http://127.0.0.1:${fake.port}`) });
  client = session.client;
});

test("the server names the JORV mode", () => {
  assert.equal(client.getServerVersion()?.name, "Tolvern JORV");
});

test("lists the ten JORV tools", async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    [
      "jorv-projects-get",
      "jorv-projects-procedures-list",
      "jorv_catalogs_list",
      "jorv_flow_runtime_get",
      "jorv_jobs_list",
      "jorv_pipelines_list",
      "jorv_project_procedure_steps_list",
      "jorv_projects_list",
      "jorv_projects_search",
      "jorv_releases_list",
    ],
  );
  const get = tools.find((t) => t.name === "jorv-projects-get");
  assert.deepEqual(get.inputSchema.required, ["projectName"]);
});

test("jorv_projects_list answers id and name", async () => {
  requests.length = 0;
  const result = await client.callTool({ name: "jorv_projects_list", arguments: {} });
  assert.ok(!result.isError);
  assert.equal(result.content[0].text, '[{"id":"1","name":"web-portal"}]');
  assert.equal(requests.length, 2);
  assert.equal(requests[0].url, "/rest/v1.0/sessions?token=sdk-test-token");
  assert.equal(requests[1].headers.cookie, "session=sdk+session");
});

test("jorv_jobs_list answers the job records", async () => {
  const result = await client.callTool({ name: "jorv_jobs_list", arguments: {} });
  assert.ok(!result.isError);
  assert.equal(result.content[0].text, '[{"jobId":"7","status":"completed","combinedStatus":{}}]');
});

test("a parameter failure is an error result", async () => {
  const result = await client.callTool({ name: "jorv_flow_runtime_get", arguments: {} });
  assert.equal(result.isError, true);
  assert.equal(result.content[0].text, "flow_runtime_id is required");
});
