// The time "workflow_validate" takes on large workflows, this build's server
// against an older one's, side by side (built and run by bench/yaml_speed.sh;
// not a test). Both servers are pinned to one CPU and serve the whole run;
// each text is validated once by each to warm up, then once by each per
// round, in turns that alternate which goes first. Per text: the median
// wall time of a call (request sent to answer read) of each, and their
// ratio. A text with a target fails the run when the ratio is above it, or
// when either server does not answer "success".
// Usage: yaml_speed OLD_SERVER CPU [ROUNDS]   (this build's server:
// TOLVERN_SERVER_BINARY; default 5 rounds)
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "lib/json/json.h"

namespace {

constexpr double kMB = 1e6;

struct Input {
  const char* name;
  bench::Text text;
  double target;  // most new/old time; 0: shown for information
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> all = {
      {"workflow-5mb", bench::OrdinaryWorkflow(5000000), 0.6},
      {"workflow-aliases-5mb", bench::OrdinaryWorkflow(5000000, true), 0.6},
      {"workflow-7mb", bench::OrdinaryWorkflow(7000000), 0},
      {"flow-list-1mb", bench::FlowListAfter("x: [", 1000000), 0},
  };
  return all;
}

void pin(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) {
    std::perror("sched_setaffinity");
    std::exit(1);
  }
}

// Every CPU but `cpu`, so that the benchmark's own work runs beside the
// servers rather than in their time.
void avoid(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  for (int i = 0; i < cpus; ++i) {
    if (i != cpu) CPU_SET(i, &set);
  }
  if (CPU_COUNT(&set) > 0) sched_setaffinity(0, sizeof set, &set);
}

// A server in Orlan mode, initialized, on `cpu` (it takes the affinity the
// program has when it forks).
struct Server {
  bench::PipedServer io;
  int next_id = 2;

  bool Start(const std::string& binary, const std::string& api_url, int cpu) {
    pin(cpu);
    const bool started = io.Start(binary, bench::ServerArgs(api_url), bench::kServerEnv);
    avoid(cpu);
    if (!started) return false;
    io.Send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
            R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
    io.ReadLine();
    io.Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    return true;
  }

  // One call on `content` (JSON text): its time, ms, and the first line of
  // its answer's text.
  double Validate(const std::string& content, std::string& answer) {
    const std::string request = R"({"jsonrpc":"2.0","id":)" + std::to_string(next_id++) +
                                R"(,"method":"tools/call","params":{"name":"workflow_validate","arguments":{"content":)" +
                                content + "}}}";
    const auto start = bench::Clock::now();
    io.Send(request);
    const std::string_view line = *io.ReadLine();
    const double took = bench::ms(bench::Clock::now() - start);
    answer = "no tool result";
    auto reply = json::Parse(line);
    const json::Value* result = reply.ok() ? reply->find("result") : nullptr;
    const json::Value* items = result ? result->find("content") : nullptr;
    if (items && items->is_array() && !items->as_array().empty()) {
      if (const json::Value* t = items->as_array()[0].find("text"); t && t->is_string()) {
        answer = t->as_string().substr(0, t->as_string().find('\n'));
      }
    }
    return took;
  }

  ~Server() {
    if (io.pid > 0) io.Stop();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: yaml_speed OLD_SERVER CPU [ROUNDS]\n");
    return 2;
  }
  const std::string old_binary = argv[1];
  const int cpu = std::atoi(argv[2]);
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  e2e::FakeHttpServer api;  // never called: the tool reads the text alone
  Server servers[2];        // the old one, then this build's
  if (!servers[0].Start(old_binary, api.localhost_url(), cpu) ||
      !servers[1].Start(e2e::ServerBinary(), api.localhost_url(), cpu)) {
    std::fprintf(stderr, "a server did not start\n");
    return 1;
  }
  std::printf("workflow_validate, both servers on CPU %d, medians of %d rounds\n", cpu, rounds);
  std::printf("%-22s %8s %10s %10s %8s %7s %-4s %s\n", "text", "MB", "old ms", "new ms", "new/old", "target", "ok",
              "answers (old / new)");
  bool all_ok = true;
  for (const Input& input : inputs()) {
    const std::string text = input.text.Make();
    const std::string content = json::Write(json::Value(text));
    std::string answers[2];
    std::vector<double> times[2];
    for (int s = 0; s < 2; ++s) servers[s].Validate(content, answers[s]);
    for (int round = 0; round < rounds; ++round) {
      for (int turn = 0; turn < 2; ++turn) {
        const int s = turn ^ (round & 1);
        times[s].push_back(servers[s].Validate(content, answers[s]));
      }
    }
    const double old_ms = bench::median(times[0]), new_ms = bench::median(times[1]);
    const double ratio = new_ms / old_ms;
    const bool answered = answers[0] == "success" && answers[1] == "success";
    const bool ok = !input.target || (ratio <= input.target && answered);
    all_ok = all_ok && ok;
    char target[16] = "-";
    if (input.target) std::snprintf(target, sizeof target, "%.2f", input.target);
    const std::string shown = answers[0] == answers[1] ? answers[0] : answers[0] + " / " + answers[1];
    std::printf("%-22s %8.2f %10.1f %10.1f %8.2f %7s %-4s %s\n", input.name, static_cast<double>(text.size()) / kMB,
                old_ms, new_ms, ratio, target, !input.target ? "-" : ok ? "yes" : "NO", shown.substr(0, 120).c_str());
    std::fflush(stdout);
  }
  return all_ok ? 0 : 3;
}
