// Hash flooding (built and run by bench/hash_flood.sh; not a test): the
// server's answer time for inputs whose object or mapping keys all share one
// libstdc++ std::hash value, against the same inputs with ordinary keys of
// the same count and length (random text of the same characters).
//
// Per row one server in Orlan mode against a fake API on 127.0.0.1, one
// warm-up call, then RUNS pairs of calls, ordinary then colliding; medians of
// the wall time from the request written to its answer read. A row fails
// when colliding keys take more than three times what ordinary ones take, or
// when a call does not answer within the watchdog's time.
// Usage: hash_flood [RUNS] [ROW ...]   (rows whose name holds any ROW; default
// every row, 3 runs)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/colliding_keys.h"

namespace {

constexpr double kKillMs = 300000;
constexpr double kMostRatio = 3;

enum class Input { Ping, Organizations, Validate };

// A row: which input carries the keys, how many, and of how many 16-byte
// pieces each (their length).
struct Row {
  const char* name;
  Input input;
  size_t keys;
  size_t positions;
};

const Row kRows[] = {
    {"ping-32768", Input::Ping, 32768, 28},
    {"ping-16384", Input::Ping, 16384, 28},
    {"organizations-metadata-16384", Input::Organizations, 16384, 28},
    {"validate-32768", Input::Validate, 32768, 24},
    {"validate-65536", Input::Validate, 65536, 16},
};

std::vector<std::string> ordinaryKeys(size_t count, size_t length) {
  std::mt19937_64 rng(7);
  const std::string_view alphabet = test_support::colliding::kAlphabet;
  std::vector<std::string> keys(count, std::string(length, ' '));
  for (auto& k : keys) {
    for (char& c : k) c = alphabet[rng() % alphabet.size()];
  }
  return keys;
}

// `"key":value` for every key, joined by commas.
std::string members(const std::vector<std::string>& keys, const char* value) {
  std::string out;
  for (const auto& k : keys) {
    if (!out.empty()) out += ',';
    out += '"' + k + "\":" + value;
  }
  return out;
}

std::string toolCall(int64_t id, const char* tool, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":)" + arguments + "}}";
}

// The request line of a call with `keys`, and the fake API's reply to it.
struct Exchange {
  std::string request;
  std::string reply = "{}";
};

Exchange exchange(Input input, int64_t id, const std::vector<std::string>& keys) {
  switch (input) {
    case Input::Ping:
      return {R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping","params":{)" +
              members(keys, "0") + "}}"};
    case Input::Organizations: {
      // The keys name the metadata's entries, and the last entry's free value
      // holds them again.
      std::string metadata = members(keys, "{}");
      metadata.resize(metadata.size() - 2);
      metadata += R"({"value":{)" + members(keys, "0") + "}}";
      return {toolCall(id, "organizations_list", std::string(R"({"userId":")") + bench::kOrg + R"(","nested":false})"),
              R"({"organizations":[{"id":")" + std::string(bench::kOrg) + R"(","metadata":{)" + metadata + "}}]}"};
    }
    case Input::Validate: {
      std::string yaml;
      for (const auto& k : keys) yaml += '"' + k + "\": 0\n";
      return {toolCall(id, "workflow_validate", R"({"content":)" + json::Write(json::Value(yaml)) + "}")};
    }
  }
  return {};
}

struct Timing {
  double ms = 0;
  bool answered = false;
  std::string answer;  // its start
};

Timing call(bench::PipedServer& server, bench::FakeApi& api, const Exchange& e) {
  api.body = e.reply;
  Timing t;
  const auto start = bench::Clock::now();
  server.Send(e.request);
  auto line = server.ReadLine([&] { return bench::ms(bench::Clock::now() - start) < kKillMs; });
  t.ms = bench::ms(bench::Clock::now() - start);
  if (!line) return t;
  t.answered = line->find(R"("result")") != std::string_view::npos;
  t.answer = std::string(line->substr(0, 160));
  return t;
}

bool run(const Row& row, int runs) {
  const auto colliding = test_support::CollidingKeys(row.keys, row.positions);
  const auto ordinary = ordinaryKeys(row.keys, colliding[0].size());
  bench::FakeApi api;
  bench::PipedServer server;
  if (!server.Start(e2e::ServerBinary(), bench::ServerArgs(api.http.localhost_url()), bench::kServerEnv)) std::exit(1);
  server.Send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
              R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
  server.ReadLine();
  server.Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

  int64_t id = 2;
  size_t bytes = 0;
  const Timing warm = call(server, api, exchange(row.input, id++, ordinary));
  bool answered = warm.answered;
  std::string answer = warm.answer;
  std::vector<double> plain, flood;
  for (int i = 0; i < runs && answered; ++i) {
    const Timing to = call(server, api, exchange(row.input, id++, ordinary));
    const Exchange c = exchange(row.input, id++, colliding);
    bytes = c.request.size() + c.reply.size();
    const Timing tc = call(server, api, c);
    answered = to.answered && tc.answered;
    answer = to.answered ? tc.answer : to.answer;
    plain.push_back(to.ms);
    flood.push_back(tc.ms);
  }
  const bool finished = answered && !plain.empty();
  if (finished) {
    server.Stop();
  } else {
    server.Kill();
  }
  const double p = plain.empty() ? 0 : bench::median(plain), f = flood.empty() ? 0 : bench::median(flood);
  const bool ok = finished && f <= kMostRatio * p;
  std::printf("%-30s %7zu keys of %3zu bytes, %5.1f MB: ordinary %9.3f s, colliding %9.3f s, ratio %7.2f "
              "(at most %.0f): %s\n",
              row.name, row.keys, colliding[0].size(), static_cast<double>(bytes) / 1e6, p / 1000, f / 1000,
              p > 0 ? f / p : 0.0, kMostRatio, ok ? "ok" : "FAILED");
  if (!finished) std::printf("  no answer within %.0f s, or an error: %.160s\n", kKillMs / 1000, answer.c_str());
  if (finished) std::printf("  answer: %.100s\n", answer.c_str());
  std::fflush(stdout);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  if (runs < 1) runs = 1;
  std::vector<std::string> wanted(argv + std::min(argc, 2), argv + argc);
  bool all_ok = true;
  int ran = 0;
  for (const Row& row : kRows) {
    bool selected = wanted.empty();
    for (const auto& w : wanted) selected = selected || std::strstr(row.name, w.c_str());
    if (!selected) continue;
    ++ran;
    all_ok = run(row, runs) && all_ok;
  }
  if (ran == 0) {
    std::fprintf(stderr, "no row selected\n");
    return 2;
  }
  return all_ok ? 0 : 3;
}
