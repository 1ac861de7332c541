// Starts the server under test over stdio with the official MCP SDK client.
// TOLVERN_SERVER_BINARY names the binary; the suites pass the arguments and
// environment of the mode they drive.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const serverBinary = process.env.TOLVERN_SERVER_BINARY;

// Arguments of a JORV-mode run that needs no network until a tool is called.
export function jorvArgs(url = 'http://127.0.0.1:9') {
  return ['stdio', '--mode', 'jorv', '--url', url];
}

// The sanitizers' reports, which a sanitizer build of the server writes to
// its stderr.
const sanitizerReports = ['ERROR: AddressSanitizer', 'ERROR: LeakSanitizer', 'WARNING: ThreadSanitizer',
  'runtime error:'];

// Connects a client to a fresh server process. Returns { client, close, log }
// where log() reads the server's log file (empty if it wrote none). close()
// ends the process and fails when it exited with a status other than 0 or
// its stderr holds a sanitizer report.
export async function connect({ args = jorvArgs(), env = {} } = {}) {
  if (!serverBinary) throw new Error('TOLVERN_SERVER_BINARY must name the server binary');
  const dir = mkdtempSync(join(tmpdir(), 'tolvern-sdk-'));
  const logfile = join(dir, 'server.log');
  const transport = new StdioClientTransport({
    command: serverBinary,
    args: [...args, '--logfile', logfile],
    env: {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      TOLVERN_JORV_PERSONAL_ACCESS_TOKEN: 'sdk-test-token',
      // A sanitizer build reports as the test run asked.
      ...Object.fromEntries(['ASAN_OPTIONS', 'TSAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']
        .filter((name) => process.env[name] !== undefined).map((name) => [name, process.env[name]])),
      ...env,
    },
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr?.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'tolvern-sdk-suite', version: '1.0.0' });
  try {
    await client.connect(transport);
  } catch (err) {
    rmSync(dir, { recursive: true, force: true });
    throw new Error(`connect failed: ${err.message}\nserver stderr:\n${stderr}`);
  }
  // The SDK keeps the process to itself; its ending is read here.
  const child = transport._process;
  const ended = new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve([child.exitCode, child.signalCode]);
    else child.once('exit', (code, signal) => resolve([code, signal]));
  });
  return {
    client,
    stderr: () => stderr,
    // The server puts its process id into the log file's name.
    log: () => readdirSync(dir).map((f) => readFileSync(join(dir, f), 'utf8')).join(''),
    close: async () => {
      await client.close();
      const [code, signal] = await ended;
      rmSync(dir, { recursive: true, force: true });
      // A signal is the SDK's, sent when the process did not end in time.
      if (signal === null && code !== 0) throw new Error(`the server ended with status ${code}; stderr:\n${stderr}`);
      if (sanitizerReports.some((head) => stderr.includes(head))) {
        throw new Error(`the server's stderr holds a sanitizer report:\n${stderr}`);
      }
    },
  };
}

// A fake HTTP service on 127.0.0.1 at a free port. `route(req)` gives
// [status, body] for a request, or nothing for `fallback`; every body goes
// out as application/json. Each request is recorded in `requests` as
// { method, url, headers }. Resolves to { requests, port, close }.
export async function startFakeHttp(route, fallback) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, headers: req.headers });
    const [status, body] = route(req) ?? fallback;
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    requests,
    port: server.address().port,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
