// The peak memory of the server while "workflow_validate" reads a text whose
// aliases would copy one long anchored scalar many times over (built and run
// by bench/yaml_aliases.sh; not a test): `name: &a "<N characters>"` and
// `env: [*a,*a,...]` with 10,000 aliases, and beside it the same text with
// plain entries in place of the aliases. One fresh server per text; its peak
// resident size (VmHWM) after start-up and after the call.
// Usage: yaml_aliases [CHARACTERS ...]   (default: 100000 300000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

constexpr int kAliases = 10000;

// The peak resident size of process `pid` so far, in KiB.
long peakKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// `entry` 10,000 times after the long scalar.
std::string documentText(size_t characters, const std::string& entry) {
  std::string text = "name: &a \"" + std::string(characters, 'x') + "\"\nenv: [" + entry;
  for (int i = 1; i < kAliases; ++i) text += "," + entry;
  return text + "]\n";
}

// Runs "workflow_validate" on the text with `entry` on a fresh server and
// prints what it cost; false when the server does not start.
bool measure(const e2e::FakeHttpServer& api, size_t characters, const char* entry) {
  const std::string content = documentText(characters, entry);
  auto server = bench::StartServer(api);
  if (!server) return false;
  const long before = peakKiB(server->pid());
  auto start = bench::Clock::now();
  json::Value result = server->CallTool("workflow_validate", json::Value{{"content", content}}, std::chrono::minutes(5));
  const double took = bench::ms(bench::Clock::now() - start);
  const long after = peakKiB(server->pid());
  std::string answer;
  if (const json::Value* items = result.find("content"); items && items->is_array() && !items->as_array().empty()) {
    if (const json::Value* t = items->as_array()[0].find("text"); t && t->is_string()) answer = t->as_string();
  }
  answer = answer.substr(0, answer.find('\n'));  // its first line is enough
  std::printf("%zu KB text, %zu-character scalar, %d %s: peak %.1f MB (%.1f MB after start-up; %.1fx the text above "
              "it), %.0f ms: %s\n",
              content.size() / 1000, characters, kAliases, entry[0] == '*' ? "aliases" : "plain entries",
              after / 1024.0, before / 1024.0, (after - before) * 1024.0 / static_cast<double>(content.size()), took,
              answer.c_str());
  server->CloseStdin();
  server->Wait();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {100000, 300000};
  e2e::FakeHttpServer api;  // never called: the tool reads the text alone
  for (size_t characters : sizes) {
    for (const char* entry : {"*a", "ab"}) {
      if (!measure(api, characters, entry)) return 1;
    }
  }
  return 0;
}
