// A test file that leaves its session and a fake service to the harness,
// run by harness.test.mjs against the probe server (TOLVERN_PROBE_ENDING
// tells it how to end; FIXTURE_END_LIMIT is the harness's limit in ms).
import { test } from 'node:test';
import { connect, startFakeHttp } from './harness.mjs';

test('the probe answers', async () => {
  await startFakeHttp(() => undefined, [200, '{}']);
  const session = await connect({
    args: [],
    env: { TOLVERN_PROBE_ENDING: process.env.TOLVERN_PROBE_ENDING },
    limit: Number(process.env.FIXTURE_END_LIMIT),
  });
  await session.client.ping();
});
