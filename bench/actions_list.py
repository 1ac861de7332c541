#!/usr/bin/env python3
"""Round-trip benchmark of the "actions_list" tool against a local fake API.

Measures, in one run:
  1. the fake API's own answer time (a direct request on a fresh connection,
     as the server opens one per tool call), median of N;
  2. one "actions_list" call over stdio, median of N; the difference is what
     the server adds per call (target: under 1 ms);
  3. with the fake answering after 20 ms: one call, and five calls sent at
     once (target: the five finish in under 1.2 times the time of one).

Usage: bench/actions_list.py [--server PATH] [--calls N]
"""
import argparse
import http.client
import json
import os
import statistics
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ORG = "0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c"
BODY = json.dumps({
    "manifests": [{"id": "m%d" % i, "name": "Action %d" % i, "version": "1.0.%d" % i} for i in range(5)],
    "pagination": {"page": 1},
}).encode()


class FakeAPI(BaseHTTPRequestHandler):
    delay = 0.0
    protocol_version = "HTTP/1.1"

    def do_GET(self):  # noqa: N802
        if FakeAPI.delay:
            time.sleep(FakeAPI.delay)
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)

    def log_message(self, *args):
        pass


class Server:
    """The MCP server over stdio; replies are matched by id."""

    def __init__(self, binary, port):
        env = {"PATH": os.environ.get("PATH", ""), "HOME": os.environ.get("HOME", "/tmp"),
               "TOLVERN_PERSONAL_ACCESS_TOKEN": "tlo_pat_bench", "TOLVERN_ORLAN_MCP_LOG_LEVEL": "error"}
        self.proc = subprocess.Popen(
            [binary, "stdio", "--url", "http://localhost:%d" % port, "--organization-id", ORG,
             "--logfile", "stderr"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, bufsize=0)
        self.next_id = 1
        self.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                    "clientInfo": {"name": "bench", "version": "1"}})
        self.send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def send(self, msg):
        self.proc.stdin.write((json.dumps(msg) + "\n").encode())

    def read(self):
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("server closed its output")
        return json.loads(line)

    def request(self, method, params):
        rid = self.next_id
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": rid, "method": method, "params": params})
        while True:
            reply = self.read()
            if reply.get("id") == rid:
                return reply

    def call_many(self, n):
        ids = []
        for _ in range(n):
            ids.append(self.next_id)
            self.send({"jsonrpc": "2.0", "id": self.next_id, "method": "tools/call",
                       "params": {"name": "actions_list", "arguments": {"organizationId": ORG}}})
            self.next_id += 1
        pending = set(ids)
        while pending:
            reply = self.read()
            if reply.get("result", {}).get("isError"):
                raise RuntimeError("tool error: %s" % reply)
            pending.discard(reply.get("id"))

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def direct_ms(port):
    start = time.perf_counter()
    conn = http.client.HTTPConnection("127.0.0.1", port)
    conn.request("GET", "/v1/organizations/%s/extensions" % ORG, headers={"Accept": "application/json"})
    conn.getresponse().read()
    conn.close()
    return (time.perf_counter() - start) * 1000


def timed_ms(fn):
    start = time.perf_counter()
    fn()
    return (time.perf_counter() - start) * 1000


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "build", "cmd", "tolvern-orlan-mcp-server", "tolvern-orlan-mcp-server")
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", default=os.environ.get("TOLVERN_SERVER_BINARY", default))
    ap.add_argument("--calls", type=int, default=200)
    args = ap.parse_args()

    api = ThreadingHTTPServer(("127.0.0.1", 0), FakeAPI)
    api.daemon_threads = True
    threading.Thread(target=api.serve_forever, daemon=True).start()
    port = api.server_address[1]
    server = Server(args.server, port)
    try:
        for _ in range(10):  # warm up both paths
            direct_ms(port)
            server.call_many(1)
        direct, tool = [], []
        for _ in range(args.calls):  # interleaved, so both see the same machine load
            direct.append(direct_ms(port))
            tool.append(timed_ms(lambda: server.call_many(1)))
        d, t = statistics.median(direct), statistics.median(tool)
        print("fake API direct request, median of %d: %.3f ms" % (args.calls, d))
        print("actions_list round trip, median of %d: %.3f ms" % (args.calls, t))
        print("server adds per call: %.3f ms (target < 1 ms): %s" % (t - d, "ok" if t - d < 1 else "MISSED"))

        FakeAPI.delay = 0.020
        rounds = 10
        one = statistics.median(timed_ms(lambda: server.call_many(1)) for _ in range(rounds))
        five = statistics.median(timed_ms(lambda: server.call_many(5)) for _ in range(rounds))
        print("with a 20 ms API: one call %.3f ms, five concurrent calls %.3f ms (median of %d)" % (one, five, rounds))
        print("ratio five/one: %.3f (target < 1.2): %s" % (five / one, "ok" if five / one < 1.2 else "MISSED"))
    finally:
        server.close()
        api.shutdown()


if __name__ == "__main__":
    main()
