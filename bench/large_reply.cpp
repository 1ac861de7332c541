// Large-reply benchmark of a list tool in each mode (built and run by
// bench/large_reply.sh; not a test).
//
// A fake API on 127.0.0.1 answers a generated list: for Orlan's
// "actions_list" extension manifests (5,000 of them, about 4 MB, and 20,000,
// about 16 MB), for JORV's "jorv-projects-procedures-list" procedures
// (7,500, about 4 MB, and 30,000, about 16 MB). For each size, in one run:
// the fake's own answer time (a direct request on a fresh connection)
// against one tool call over stdio, medians of interleaved samples; the
// server's CPU time per call (user and system, every thread); its peak RSS
// growth during a call; and CPython's json loads plus dumps of the same
// text. Each answer's result text is written to OUT_DIR so the script can
// compare it with the saved fixture.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/e2e/harness.h"

namespace {

using bench::Clock;
using bench::kOrg;
using bench::median;
using bench::ms;

// A JORV procedure list as a large project gets it: the record's members
// in another order than it writes them, members it drops (an object among
// them), empty and null ones, and texts that need escaping.
std::string procedures(int n) {
  return bench::Generated(R"({"procedure":[)", "]}", n, [](char* buf, size_t size, int i) {
    std::snprintf(
        buf, size,
        R"({"owner":"user-%d@example.com","procedureName":"build-%06d","procedureId":"%d-%04x-4d5e",)"
        R"("projectName":"Default","createTime":"2026-%02d-%02dT%02d:%02d:%02d.%03dZ",)"
        R"("description":"Builds <target> & runs \"checks\"\nline two \u2013 \u00fcn\u00efc\u00f6d\u00e9 %d",)"
        R"("jobNameTemplate":"","lastModifiedBy":"%s","modifyTime":"2026-%02d-%02dT%02d:00:00.000Z",)"
        R"("propertySheetId":"ps-%08d","resourceName":null,"timeLimitUnits":"%s","tracked":"%s",)"
        R"("workspaceName":"ws-%d","acl":{"inheriting":"1","entries":[{"principal":"admin","read":"allow"}]}})",
        i % 97, i, i, (i * 31) & 0xffff, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60, i % 1000, i,
        i % 5 ? "admin" : "", 1 + i % 12, 1 + i % 28, i % 24, i, i % 3 ? "minutes" : "hours",
        i % 2 ? "1" : "0", i % 7);
  });
}

// The process's CPU time (user and system), ms: on a loaded machine a fairer
// measure than the wall clock.
// Field `n` (from 1, as proc(5) counts them) of /proc/PID/stat.
double statField(pid_t pid, int n) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; rest >> field; ++i)
    if (i == n) return std::atof(field.c_str());
  return 0;
}

double cpuMs(pid_t pid) {
  return (statField(pid, 14) + statField(pid, 15)) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Minor page faults: on a virtual machine each fresh page costs several
// microseconds, so they explain much of a large call's time.
double minorFaults(pid_t pid) { return statField(pid, 10); }

// CPython's json.loads plus json.dumps of the file's text, median of runs, ms
// of wall clock and of CPU time.
bool pythonJson(const std::string& path, int runs, double* wall, double* cpu) {
  std::string cmd =
      "python3 -c 'import json,sys,time\n"
      "s=open(sys.argv[1],encoding=\"utf-8\").read()\n"
      "t=[];c=[]\n"
      "for _ in range(int(sys.argv[2])):\n"
      "  a=time.perf_counter(); b=time.process_time(); json.dumps(json.loads(s))\n"
      "  t.append(time.perf_counter()-a); c.append(time.process_time()-b)\n"
      "t.sort(); c.sort(); print(t[len(t)//2]*1000, c[len(c)//2]*1000)' " +
      path + " " + std::to_string(runs);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  bool ok = std::fscanf(p, "%lf %lf", wall, cpu) == 2;
  pclose(p);
  return ok;
}

// One mode's row: its server, the call it times and the lists it answers.
struct Mode {
  const char* name;    // "Orlan", "JORV"
  const char* prefix;  // of the answer files: answer_<prefix><n>.txt
  const char* tool;
  const char* items;
  std::vector<std::string> (*args)(const std::string& url);
  e2e::Env env;
  std::string call;
  std::string (*body)(int n);
  std::vector<int> sizes;
};

std::vector<std::string> jorvArgs(const std::string& url) {
  return {"stdio", "--mode", "jorv", "--url", url, "--logfile", "stderr"};
}

std::string toolCall(const char* tool, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" + std::string(tool) +
         R"(","arguments":)" + arguments + "}}";
}

// Runs one mode against its own fake API; false when a target is missed.
bool runMode(const Mode& mode, const std::string& outDir, int runs) {
  bench::FakeApi api;
  api.http.On("POST", "/rest/v1.0/sessions", e2e::Reply{200, "bench-session", "text/plain"});
  std::string& body = api.body;
  bench::PipedServer server;
  if (!server.Start(e2e::ServerBinary(), mode.args(api.http.localhost_url()), mode.env)) std::exit(1);
  server.Send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
              R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
  server.ReadLine();  // the initialize reply
  server.Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

  bool allOk = true;
  for (int n : mode.sizes) {
    body = mode.body(n);
    const std::string tag = mode.prefix + std::to_string(n);
    std::string bodyPath = outDir + "/reply_" + tag + ".json";
    std::ofstream(bodyPath, std::ios::binary) << body;
    std::string answer;
    long growthKB = 0;
    std::vector<double> faults;
    double cpuTotal = 0;
    auto one = [&] {
      bench::ResetPeak(server.pid);
      long before = bench::StatusKB(server.pid, "VmRSS:");
      double cpuBefore = cpuMs(server.pid), faultsBefore = minorFaults(server.pid);
      auto start = Clock::now();
      server.Send(mode.call);
      std::string_view line = *server.ReadLine();
      double t = ms(Clock::now() - start);
      answer.assign(line);
      cpuTotal += cpuMs(server.pid) - cpuBefore;
      faults.push_back(minorFaults(server.pid) - faultsBefore);
      growthKB = std::max(growthKB, bench::StatusKB(server.pid, "VmHWM:") - before);
      return t;
    };
    api.Direct();
    one();  // warm up both paths
    if (answer.find("\"isError\":true") != std::string::npos || answer.find("\"result\"") == std::string::npos) {
      std::fprintf(stderr, "%s: tool call failed: %.300s\n", mode.tool, answer.c_str());
      std::exit(1);
    }
    cpuTotal = 0;
    faults.clear();
    std::vector<double> d, t;
    for (int i = 0; i < runs; ++i) {
      d.push_back(api.Direct());
      t.push_back(one());
    }
    std::ofstream(outDir + "/answer_" + tag + ".txt", std::ios::binary) << answer;
    double py = -1, pyCpu = -1;
    if (!pythonJson(bodyPath, runs, &py, &pyCpu)) std::fprintf(stderr, "python3 json timing failed\n");
    double dm = median(d), tm = median(t), added = tm - dm, cpuCall = cpuTotal / runs;
    double mb = static_cast<double>(body.size()) / 1e6;
    double growth = static_cast<double>(growthKB) * 1024 / static_cast<double>(body.size());
    bool fast = added <= 0.2 * py, frugal = cpuCall <= 0.3 * pyCpu, small = growth <= 6;
    allOk = allOk && fast && frugal && small;
    std::printf("%s, %d %s, reply %.1f MB:\n", mode.name, n, mode.items, mb);
    std::printf("  fake API direct request, median of %d: %.2f ms\n", runs, dm);
    std::printf("  %s round trip, median of %d: %.2f ms\n", mode.tool, runs, tm);
    std::printf("  server adds per call: %.2f ms (%.0f MB/s)\n", added, mb / (added / 1000));
    std::printf("  CPython json loads+dumps, median of %d: %.2f ms\n", runs, py);
    std::printf("  ratio server/CPython: %.3f (target <= 0.2): %s\n", added / py, fast ? "ok" : "MISSED");
    std::printf("  CPU time: server per call %.2f ms (whole process, every thread: HTTP, records, reply; "
                "all %d calls over %d), CPython %.2f ms, ratio %.3f (target <= 0.3): %s\n",
                cpuCall, runs, runs, pyCpu, cpuCall / pyCpu, frugal ? "ok" : "MISSED");
    std::printf("  minor page faults per call, median: %.0f (%.1f MB of fresh pages)\n", median(faults),
                median(faults) * 4096 / 1e6);
    std::printf("  peak RSS growth during a call: %.1f MB = %.2f x the reply (target <= 6): %s\n",
                static_cast<double>(growthKB) / 1024, growth, small ? "ok" : "MISSED");
  }
  server.Stop();
  return allOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: large_reply OUT_DIR [RUNS] (the server: TOLVERN_SERVER_BINARY)\n");
    return 2;
  }
  std::string outDir = argv[1];
  int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  e2e::Env jorvEnv = {{"TOLVERN_JORV_PERSONAL_ACCESS_TOKEN", "bench"}, {"TOLVERN_ORLAN_MCP_LOG_LEVEL", "error"}};
  const Mode modes[] = {
      {"Orlan", "", "actions_list", "manifests", bench::ServerArgs, bench::kServerEnv, bench::ActionsListCall(7),
       bench::Manifests, {5000, 20000}},
      {"JORV", "jorv_", "jorv-projects-procedures-list", "procedures",
       jorvArgs, jorvEnv,
       toolCall("jorv-projects-procedures-list", R"({"projectName":"Default"})"), procedures, {7500, 30000}},
  };
  bool allOk = true;
  for (const Mode& mode : modes) allOk = runMode(mode, outDir, runs) && allOk;
  return allOk ? 0 : 3;
}
