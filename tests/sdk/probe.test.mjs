// Tool calls against the probe server (skipped for other binaries).
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from './harness.mjs';

const isProbe = (process.env.TOLVERN_SERVER_BINARY ?? '').endsWith('sdk_probe_server');

let server;
before(async () => { if (isProbe) server = await connect(); });

test('probe tool answers and reports a bad call as an error result', { skip: !isProbe }, async () => {
  const ok = await server.client.callTool({ name: 'probe_echo', arguments: { text: 'a <b> & c' } });
  assert.deepEqual(ok, { content: [{ type: 'text', text: 'a <b> & c' }] });
  const bad = await server.client.callTool({ name: 'probe_echo', arguments: {} });
  assert.equal(bad.isError, true);
  assert.equal(bad.content[0].text, 'missing required parameter: text');
});

test('concurrent tool calls all get their replies', { skip: !isProbe }, async () => {
  const texts = Array.from({ length: 50 }, (_, i) => `call ${i}`);
  const results = await Promise.all(
    texts.map((text) => server.client.callTool({ name: 'probe_echo', arguments: { text } })));
  assert.deepEqual(results.map((r) => r.content[0].text), texts);
});
