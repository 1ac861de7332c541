// The harness fails a session for every bad ending of the server, and a
// test file with such a session still ends: the probe server, told to end
// badly once serving is over, stands in for the server (skipped for other
// binaries).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { connect, endLimit, serverBinary } from './harness.mjs';

const isProbe = (serverBinary ?? '').endsWith('sdk_probe_server');
// The hung ones are killed sooner; the others have the usual time.
const hangLimit = 1000;
const limitFor = (ending) => (ending === 'hang' ? hangLimit : endLimit);

const cases = [
  { ending: '', want: undefined },
  { ending: 'abort', want: 'the server ended by signal SIGABRT, not with status 0' },
  { ending: 'hang', want: `the server hung: it had not exited ${hangLimit} ms after its input ended, so it was killed` },
  { ending: 'exit3', want: 'the server ended with status 3, not with status 0' },
];

for (const { ending, want } of cases) {
  test(`close() after ending "${ending || 'clean'}"`, { skip: !isProbe }, async () => {
    const limit = limitFor(ending);
    const session = await connect({ args: [], env: { TOLVERN_PROBE_ENDING: ending }, limit });
    await session.client.ping();
    const start = Date.now();
    if (want) {
      await assert.rejects(session.close(), (err) => err.message.includes(want));
    } else {
      await session.close();
    }
    // A hung one is killed once past the limit (room for a loaded machine,
    // still far below the usual limit).
    assert.ok(Date.now() - start < limit + 5000, `close() took ${Date.now() - start} ms`);
  });

  // The fixture's session fails, and its fake is closed all the same.
  test(`a test file whose server ends "${ending || 'clean'}" ends`, { skip: !isProbe }, async () => {
    const fixture = fileURLToPath(new URL('./ending_fixture.mjs', import.meta.url));
    const env = { ...process.env, TOLVERN_PROBE_ENDING: ending, FIXTURE_END_LIMIT: String(limitFor(ending)) };
    delete env.NODE_TEST_CONTEXT;  // a run of its own, not one of ours
    const run = spawn(process.execPath, ['--test', fixture], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    run.stdout.on('data', (chunk) => { out += chunk; });
    run.stderr.on('data', (chunk) => { out += chunk; });
    const killer = setTimeout(() => run.kill('SIGKILL'), 30000);
    const [code, signal] = await new Promise((resolve) => run.once('close', (c, s) => resolve([c, s])));
    clearTimeout(killer);
    assert.equal(signal, null, `the fixture's run did not end:\n${out}`);
    assert.equal(code, want ? 1 : 0, out);
    if (want) assert.ok(out.includes(want), out);
  });
}
