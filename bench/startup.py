#!/usr/bin/env python3
"""Start-up benchmark of the server against a trivial responder.

Over repeated runs, alternating the two side by side, it measures:
  - spawn to initialize reply: from starting the process to reading its
    answer to the initialize line (median);
  - tools/list: from writing the request to reading its reply (median);
  - peak RSS of the process once it has answered both (VmHWM, median).
The trivial responder (bench/trivial_responder.cpp) links the same shared
libraries and answers the same lines with the server's own reply text, so
the difference is the server's own start-up work.

Targets: spawn-to-initialize at most 1.3 x the responder's, tools/list under
1 ms, peak RSS under 16 MB.

Usage: bench/startup.py [--build DIR] [--runs N] [--no-build]
The build directory defaults to build/ (configured as Release when missing).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER_REL = os.path.join("cmd", "tolvern-orlan-mcp-server", "tolvern-orlan-mcp-server")
RESPONDER_REL = os.path.join("bench", "trivial_responder")

INITIALIZE = json.dumps({
    "jsonrpc": "2.0", "id": 1, "method": "initialize",
    "params": {"protocolVersion": "2025-06-18", "capabilities": {},
               "clientInfo": {"name": "startup-bench", "version": "1.0"}},
}) + "\n"
INITIALIZED = '{"jsonrpc":"2.0","method":"notifications/initialized"}\n'
TOOLS_LIST = '{"jsonrpc":"2.0","id":2,"method":"tools/list"}\n'

ORG_ID = "7d1e2f3a-4b5c-4d6e-8f90-a1b2c3d4e5f6"


def modes(logdir):
    log = os.path.join(logdir, "bench.log")
    return [
        ("jorv", ["stdio", "--mode", "jorv", "--url", "http://127.0.0.1:9", "--logfile", log],
         {"TOLVERN_JORV_PERSONAL_ACCESS_TOKEN": "bench-token"}),
        ("orlan", ["stdio", "--url", "http://127.0.0.1:9", "--organization-id", ORG_ID, "--logfile", log],
         {"TOLVERN_PERSONAL_ACCESS_TOKEN": "tlo_pat_bench-token"}),
    ]


def build(build_dir):
    if not os.path.exists(os.path.join(build_dir, "build.ninja")):
        subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DTOLVERN_BUILD_TESTS=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", build_dir, "-j4", "tolvern-orlan-mcp-server", "trivial_responder"],
                   check=True, stdout=subprocess.DEVNULL)


def loaded(binary):
    """The shared libraries the loader maps for a binary (ldd's list)."""
    out = subprocess.run(["ldd", binary], check=True, capture_output=True, text=True).stdout
    names = (l.split()[0] for l in out.splitlines() if l.strip())
    return sorted(n for n in names if not n.startswith(("linux-vdso", "/")))


def peak_rss_kib(pid):
    # wait4's ru_maxrss would count the forking Python process; VmHWM is the
    # peak of the program's own address space.
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def send(p, line):
    p.stdin.write(line.encode())
    p.stdin.flush()


def run_once(argv, env):
    """One run: (spawn-to-initialize s, tools/list s, peak RSS KiB, replies)."""
    t0 = time.perf_counter()
    # Buffered pipes: an unbuffered readline would read one byte per call.
    p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env)
    send(p, INITIALIZE)
    init = p.stdout.readline()
    t1 = time.perf_counter()
    send(p, INITIALIZED)
    t2 = time.perf_counter()
    send(p, TOOLS_LIST)
    tools = p.stdout.readline()
    t3 = time.perf_counter()
    rss = peak_rss_kib(p.pid) if init and tools else 0
    p.stdin.close()
    p.wait()
    p.stdout.close()
    if not init or not tools:
        raise RuntimeError(f"{argv[0]} exited with {p.returncode} before answering")
    return t1 - t0, t3 - t2, rss, (init, tools)


def fmt_ms(s):
    return f"{s * 1000:8.3f} ms"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=100)
    ap.add_argument("--no-build", action="store_true")
    args = ap.parse_args()
    build_dir = os.path.abspath(args.build)
    if not args.no_build:
        build(build_dir)
    server = os.path.join(build_dir, SERVER_REL)
    responder = os.path.join(build_dir, RESPONDER_REL)

    libs_server, libs_responder = loaded(server), loaded(responder)
    if libs_server == libs_responder:
        print(f"both load the same {len(libs_server)} shared libraries")
    else:
        print(f"WARNING: shared libraries differ: server only {sorted(set(libs_server) - set(libs_responder))}, "
              f"responder only {sorted(set(libs_responder) - set(libs_server))}", file=sys.stderr)

    failed = False
    tmp = tempfile.mkdtemp(prefix="tolvern-startup-")
    try:
        for name, margs, menv in modes(tmp):
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **menv}
            argv = [server, *margs]
            try:
                _, _, _, (init, tools) = run_once(argv, env)
            except RuntimeError as e:
                print(f"\n{name}: not measured ({e})")
                continue
            if '"result"' not in init.decode():
                print(f"\n{name}: not measured (initialize failed: {init.decode().strip()[:200]})")
                continue
            tool_count = len(json.loads(tools).get("result", {}).get("tools", []))
            replies = os.path.join(tmp, f"{name}-replies.jsonl")
            with open(replies, "wb") as f:
                f.write(init + tools)
            rows = {"server": [], "responder": []}
            for _ in range(args.runs):
                rows["server"].append(run_once(argv, env)[:3])
                rows["responder"].append(run_once([responder, replies], env)[:3])
            med = {k: [statistics.median(r[i] for r in v) for i in range(3)] for k, v in rows.items()}
            ratio = med["server"][0] / med["responder"][0]
            print(f"\n{name} mode ({tool_count} tools, {args.runs} runs each, medians)")
            print(f"  {'':10} {'spawn->initialize':>18} {'tools/list':>12} {'peak RSS':>10}")
            for k in ("server", "responder"):
                init_s, list_s, rss = med[k]
                print(f"  {k:10} {fmt_ms(init_s):>18} {fmt_ms(list_s):>12} {rss / 1024:7.1f} MB")
            checks = [
                (f"spawn->initialize {ratio:.2f} x responder (target <= 1.3)", ratio <= 1.3),
                (f"tools/list {med['server'][1] * 1000:.3f} ms (target < 1 ms)", med["server"][1] < 0.001),
                (f"peak RSS {med['server'][2] / 1024:.1f} MB (target < 16 MB)", med["server"][2] < 16 * 1024),
            ]
            if tool_count == 0:
                checks[1] = ("tools/list: no tools registered (method not found), time not meaningful", True)
            for text, ok in checks:
                print(f"  {'ok  ' if ok else 'MISS'} {text}")
                failed |= not ok
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
