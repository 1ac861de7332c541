// The official MCP TypeScript SDK client calling the tools of the toolsets
// "misc" and "ci" in Orlan mode, against a fake platform API on 127.0.0.1.
import { test, before } from "node:test";
import assert from "node:assert/strict";

import { connect, startFakeHttp } from "./harness.mjs";

const org = "7d1e2f3a-4b5c-4d6e-8f90-a1b2c3d4e5f6";
const component = "2d6c9e7a-5b4f-4a0c-9e3d-7f8a9b0c1d2e";
const run = "3e7d0f8b-6c5a-4b1d-8f4e-8a9b0c1d2e3f";
const token = "tlo_pat_sdk-ci-token";
let fake;
let server;

function route(req) {
  if (req.method === "GET" && req.url === `/v1/organizations/${org}/components/${component}/runs?last=2`) {
    return [200, JSON.stringify({ runs: [{ id: "r1", runNumber: "7", status: "SUCCEEDED", automation: { id: "a1", name: "Build" } }] })];
  }
  if (req.method === "GET" && req.url === `/v1/resources/${component}/runs/${run}/attempts/1/jobs/build%20all/steps/s1/log`) {
    const lines = [1, 2, 3].map((i) => JSON.stringify({ result: { date: `d${i}`, log: `line ${i}` } }));
    return [200, lines.join("\n") + "\n"];
  }
  return undefined;
}

before(async () => {
  fake = await startFakeHttp(route, [500, JSON.stringify({ message: "unexpected request" })]);
  server = await connect({
    args: ["stdio", "--url", `http://localhost:${fake.port}`, "--organization-id", org],
    env: { TOLVERN_PERSONAL_ACCESS_TOKEN: token, MCP_PLATFORM: "sdk" },
  });
});

test("version_get answers the build facts without a request", async () => {
  fake.requests.length = 0;
  const result = await server.client.callTool({ name: "version_get", arguments: {} });
  assert.ok(!result.isError, JSON.stringify(result));
  const answer = JSON.parse(result.content[0].text);
  assert.deepEqual(Object.keys(answer), ["version", "branch", "build", "build_id", "mcp_platform", "cpp"]);
  assert.equal(answer.build_id, "undefined");
  assert.equal(answer.mcp_platform, "sdk");
  assert.equal(fake.requests.length, 0);
});

test("runs_list answers one compact run per item", async () => {
  fake.requests.length = 0;
  const result = await server.client.callTool({
    name: "runs_list",
    arguments: { subOrganizationId: org, componentId: component, limit: 2 },
  });
  assert.ok(!result.isError, JSON.stringify(result));
  assert.equal(result.content.length, 1);
  assert.equal(
    result.content[0].text,
    '{"id":"r1","runNumber":"7","status":"SUCCEEDED","endpointId":"r1","startedAt":"0001-01-01T00:00:00.000Z",' +
      '"runAttempt":"","automation":{"id":"a1","name":"Build","fileName":""}}',
  );
  assert.equal(fake.requests.length, 1);
  assert.equal(fake.requests[0].headers.authorization, `Bearer ${token}`);
});

test("logs_list answers the last entries of the step log", async () => {
  fake.requests.length = 0;
  const result = await server.client.callTool({
    name: "logs_list",
    arguments: { componentId: component, runId: run, runAttempt: 1, jobName: "build all", stepId: "s1", limit: 2 },
  });
  assert.ok(!result.isError, JSON.stringify(result));
  assert.deepEqual(JSON.parse(result.content[0].text), {
    logs: [
      { date: "d2", log: "line 2" },
      { date: "d3", log: "line 3" },
    ],
  });
  assert.equal(fake.requests.length, 1);
});
