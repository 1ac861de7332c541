// Starts the server under test over stdio with the official MCP SDK client.
// TOLVERN_SERVER_BINARY names the binary; the suites pass the arguments and
// environment of the mode they drive.
//
// The harness starts the server itself and hands the SDK client a transport
// over its pipes, so that it alone ends the server's input and decides how
// long the server may take to exit (no signal of the SDK's hides a hang).
// Every session and fake service still open when the test file ends is
// closed then, the sessions' endings checked, whatever fails on the way.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ReadBuffer, serializeMessage } from '@modelcontextprotocol/sdk/shared/stdio.js';

export const serverBinary = process.env.TOLVERN_SERVER_BINARY;

// How long the server may take to exit once its input has ended, allowing
// for a loaded machine: one still running then has hung.
export const endLimit = 15000;

// Arguments of a JORV-mode run that needs no network until a tool is called.
export function jorvArgs(url = 'http://127.0.0.1:9') {
  return ['stdio', '--mode', 'jorv', '--url', url];
}

// The sanitizers' reports, which a sanitizer build of the server writes to
// its stderr.
const sanitizerReports = ['ERROR: AddressSanitizer', 'ERROR: LeakSanitizer', 'WARNING: ThreadSanitizer',
  'runtime error:'];

const openSessions = new Set();
const openFakes = new Set();

// Closes every session, then every fake service, still open; throws the
// sessions' failures once all are closed.
export async function closeAll() {
  const failures = [];
  for (const item of [...openSessions, ...openFakes]) {
    try {
      await item.close();
    } catch (err) {
      failures.push(err);
    }
  }
  if (failures.length === 1) throw failures[0];
  if (failures.length > 1) throw new AggregateError(failures, failures.map((f) => f.message).join('\n'));
}

// Hooks run in the order they are added, so this one, added on import,
// runs before the file's own; the file may close its sessions earlier.
after(closeAll);

// The SDK client's transport over the pipes of a child process.
class ChildTransport {
  constructor(child) {
    this.child = child;
    this.buffer = new ReadBuffer();
  }

  async start() {
    this.child.stdout.on('data', (chunk) => {
      try {
        this.buffer.append(chunk);
      } catch (err) {
        this.onerror?.(err);
        return;
      }
      for (;;) {
        let message;
        try {
          message = this.buffer.readMessage();
        } catch (err) {
          this.onerror?.(err);  // that line is passed
          continue;
        }
        if (message === null) break;
        this.onmessage?.(message);
      }
    });
    this.child.stdout.on('error', (err) => this.onerror?.(err));
    this.child.stdin.on('error', (err) => this.onerror?.(err));
    this.child.once('close', () => this.onclose?.());
  }

  send(message) {
    return new Promise((resolve, reject) => {
      if (!this.child.stdin.writable) {
        reject(new Error('Not connected'));
        return;
      }
      this.child.stdin.write(serializeMessage(message), (err) => (err ? reject(err) : resolve()));
    });
  }

  // Only ends the input: the harness waits for the exit.
  async close() {
    this.child.stdin.end();
  }
}

// Ends the child's input and waits at most `limit` ms for it to exit; one
// still running then is killed. Resolves to { code, signal, hung } once its
// stderr has been read to the end too (or 5 s after the exit).
async function endChild(child, exited, closed, limit) {
  child.stdin.end();
  const timer = new AbortController();
  let ending = await Promise.race([exited, sleep(limit, null, { signal: timer.signal }).catch(() => null)]);
  timer.abort();
  const hung = ending === null;
  if (hung) {
    child.kill('SIGKILL');
    ending = await exited;
  }
  await Promise.race([closed, sleep(5000, undefined, { ref: false })]);
  return { ...ending, hung };
}

// What is wrong with an ending, or nothing.
function endingFailure({ code, signal, hung }, limit) {
  if (hung) return `the server hung: it had not exited ${limit} ms after its input ended, so it was killed`;
  if (signal !== null) return `the server ended by signal ${signal}, not with status 0`;
  if (code !== 0) return `the server ended with status ${code}, not with status 0`;
  return undefined;
}

// Connects a client to a fresh server process. Returns { client, close,
// stderr, log } where log() reads the server's log file (empty if it wrote
// none). close() ends the server's input and fails when the server did not
// exit within `limit` ms (it is killed then), ended by a signal or with a
// status other than 0, or wrote a sanitizer report to its stderr; it is
// called for every session left open when the test file ends.
export async function connect({ args = jorvArgs(), env = {}, limit = endLimit } = {}) {
  if (!serverBinary) throw new Error('TOLVERN_SERVER_BINARY must name the server binary');
  const dir = mkdtempSync(join(tmpdir(), 'tolvern-sdk-'));
  const logfile = join(dir, 'server.log');
  const child = spawn(serverBinary, [...args, '--logfile', logfile], {
    env: {
      ...getDefaultEnvironment(),
      TOLVERN_JORV_PERSONAL_ACCESS_TOKEN: 'sdk-test-token',
      // A sanitizer build reports as the test run asked.
      ...Object.fromEntries(['ASAN_OPTIONS', 'TSAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']
        .filter((name) => process.env[name] !== undefined).map((name) => [name, process.env[name]])),
      ...env,
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const closed = new Promise((resolve) => child.once('close', resolve));
  try {
    await new Promise((resolve, reject) => {
      child.once('spawn', resolve);
      child.once('error', reject);
    });
  } catch (err) {
    rmSync(dir, { recursive: true, force: true });
    throw new Error(`the server did not start: ${err.message}`);
  }
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  child.on('error', (err) => { stderr += `\n[harness: ${err.message}]\n`; });

  // Ends the server and checks its ending; once.
  let ended;
  const end = () => (ended ??= (async () => {
    openSessions.delete(session);
    const ending = await endChild(child, exited, closed, limit);
    rmSync(dir, { recursive: true, force: true });
    return ending;
  })());

  const client = new Client({ name: 'tolvern-sdk-suite', version: '1.0.0' });
  let closing;
  const session = {
    client,
    stderr: () => stderr,
    // The server puts its process id into the log file's name.
    log: () => readdirSync(dir).map((f) => readFileSync(join(dir, f), 'utf8')).join(''),
    close: () => (closing ??= (async () => {
      let closeError;
      try {
        await client.close();
      } catch (err) {
        closeError = err;
      }
      const failure = endingFailure(await end(), limit);
      if (failure) throw new Error(`${failure}; stderr:\n${stderr}`);
      if (sanitizerReports.some((head) => stderr.includes(head))) {
        throw new Error(`the server's stderr holds a sanitizer report:\n${stderr}`);
      }
      if (closeError) throw closeError;
    })()),
  };
  openSessions.add(session);
  try {
    await client.connect(new ChildTransport(child));
  } catch (err) {
    await client.close().catch(() => {});
    const failure = endingFailure(await end(), limit) ?? 'the server ended with status 0';
    throw new Error(`connect failed: ${err.message}; ${failure}\nserver stderr:\n${stderr}`);
  }
  return session;
}

// A fake HTTP service on 127.0.0.1 at a free port. `route(req)` gives
// [status, body] for a request, or nothing for `fallback`; every body goes
// out as application/json. Each request is recorded in `requests` as
// { method, url, headers }. Resolves to { requests, port, close }; close()
// drops the connections still open, and is called for every fake left
// open when the test file ends.
export async function startFakeHttp(route, fallback) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, headers: req.headers });
    const [status, body] = route(req) ?? fallback;
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  let closing;
  const fake = {
    requests,
    port: server.address().port,
    close: () => (closing ??= new Promise((resolve) => {
      openFakes.delete(fake);
      server.close(() => resolve());
      server.closeAllConnections();
    })),
  };
  openFakes.add(fake);
  return fake;
}
