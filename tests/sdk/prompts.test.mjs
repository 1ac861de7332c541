// The SDK client against the server in each mode: handshake, prompts, and
// the tool list.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { connect } from './harness.mjs';

// Both modes start without touching the network until a tool is called.
const modes = [
  { name: 'jorv', options: {} },
  {
    name: 'orlan',
    options: {
      args: ['stdio', '--url', 'http://127.0.0.1:9', '--organization-id', '123e4567-e89b-12d3-a456-426614174000'],
      env: { TOLVERN_PERSONAL_ACCESS_TOKEN: 'tlo_pat_sdk_test_token' },
    },
  },
];

for (const mode of modes) describe(`${mode.name} mode`, () => {
  let server;
  before(async () => { server = await connect(mode.options); });
  after(async () => { await server?.close(); });

  test('handshake names the server and sends instructions', () => {
    const info = server.client.getServerVersion();
    assert.equal(typeof info.name, 'string');
    assert.ok(info.name.length > 0);
    assert.equal(info.version, '0.0.1');
    const caps = server.client.getServerCapabilities();
    assert.deepEqual(caps.prompts, { listChanged: false });
    assert.deepEqual(caps.resources, { subscribe: false, listChanged: false });
    assert.deepEqual(caps.logging, {});
    assert.ok((server.client.getInstructions() ?? '').length > 0);
  });

  test('ping, logging level and empty resource lists', async () => {
    assert.deepEqual(await server.client.ping(), {});
    assert.deepEqual(await server.client.setLoggingLevel('info'), {});
    assert.deepEqual((await server.client.listResources()).resources, []);
    assert.deepEqual((await server.client.listResourceTemplates()).resourceTemplates, []);
  });

  test('lists the analyse-failure prompt', async () => {
    const { prompts } = await server.client.listPrompts();
    const prompt = prompts.find((p) => p.name === 'analyse-failure');
    assert.ok(prompt, `prompts: ${JSON.stringify(prompts)}`);
    assert.equal(prompt.description, 'This prompt is used to analyze the failure of a test case.\n');
    assert.deepEqual(prompt.arguments, [
      { name: 'pullRequestURL', description: 'The pull-request URL', required: true },
    ]);
  });

  test('gets analyse-failure with the pull-request URL filled in', async () => {
    const url = 'https://github.com/tolvern/example/pull/7';
    const result = await server.client.getPrompt({
      name: 'analyse-failure',
      arguments: { pullRequestURL: url },
    });
    assert.equal(result.description, 'This prompt is used to analyze the failure of a test case.\n');
    assert.ok(result.messages.length >= 2);
    for (const m of result.messages) {
      assert.ok(['user', 'assistant'].includes(m.role), `role ${m.role}`);
      assert.equal(m.content.type, 'text');
    }
    assert.ok(result.messages.some((m) => m.content.text.includes(`"${url}"`)),
      JSON.stringify(result.messages));
  });

  test('a missing prompt argument is an invalid-params error', async () => {
    await assert.rejects(
      server.client.getPrompt({ name: 'analyse-failure', arguments: {} }),
      (err) => err instanceof McpError && err.code === -32602 &&
        err.message.includes('error getting argument pullRequestURL'),
    );
  });

  test('lists tools sorted by name with object schemas', async (t) => {
    if (!server.client.getServerCapabilities().tools) {
      t.skip('server registers no tools');
      return;
    }
    const { tools } = await server.client.listTools();
    assert.ok(tools.length > 0);
    const names = tools.map((x) => x.name);
    assert.deepEqual(names, [...names].sort());
    for (const tool of tools) assert.equal(tool.inputSchema.type, 'object', tool.name);
  });
});
