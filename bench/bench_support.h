// What the benchmark programs share: timing, medians, the server's command
// line, the fake API with the "actions_list" call the benchmarks run
// against it, generated lists, and the server run over pipes with its
// memory read from /proc.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "bench/texts.h"
#include "tests/e2e/harness.h"

namespace bench {

using Clock = std::chrono::steady_clock;
inline constexpr const char* kOrg = "0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c";

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The server's command line and environment: Orlan mode against `url`,
// logging only errors, to stderr.
inline std::vector<std::string> ServerArgs(const std::string& url) {
  return {"stdio", "--url", url, "--organization-id", kOrg, "--logfile", "stderr"};
}
inline const e2e::Env kServerEnv = {{"TOLVERN_PERSONAL_ACCESS_TOKEN", "tlo_pat_bench"},
                                    {"TOLVERN_ORLAN_MCP_LOG_LEVEL", "error"}};

// The server in Orlan mode against `api`, initialized; null (with a message
// on stderr) when it does not start.
inline std::unique_ptr<e2e::ServerProcess> StartServer(const e2e::FakeHttpServer& api) {
  auto server = e2e::ServerProcess::Start(ServerArgs(api.localhost_url()), kServerEnv);
  if (!server || !server->Initialize().find("serverInfo")) {
    std::fprintf(stderr, "server did not start\n");
    return nullptr;
  }
  return server;
}

// The API request of an "actions_list" call, and the call itself.
inline const std::string kExtensionsPath = std::string("/v1/organizations/") + kOrg + "/extensions";
inline std::string ActionsListCall(int64_t id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"actions_list","arguments":{"organizationId":")" + kOrg +
         R"("}}})";
}

// A fake API on 127.0.0.1 that answers every request with `body` (or, for a
// path in `bodies`, with its own), of `content_type`, after `delay_ms`; all
// are set while no request is under way. `served` counts the reply bytes.
struct FakeApi {
  std::string body;
  std::map<std::string, std::string> bodies;
  std::string content_type = "application/json";
  std::atomic<int> delay_ms{0};
  std::atomic<size_t> served{0};
  e2e::FakeHttpServer http;  // last: stops before what its answers read

  FakeApi() {
    http.SetFallback([this](const e2e::RecordedRequest& request) {
      auto own = bodies.find(request.path);
      e2e::Reply r{200, own == bodies.end() ? body : own->second, content_type};
      r.delay = std::chrono::milliseconds(delay_ms.load());
      served += r.body.size();
      return r;
    });
  }

  // The fake's own answer time, ms: a direct request for the extensions on
  // a fresh connection, as the server opens one per tool call. The body is
  // counted, not kept, so the reader adds as little as it can to what is
  // subtracted.
  double Direct() {
    auto start = Clock::now();
    httplib::Client c("127.0.0.1", http.port());
    size_t got = 0;
    auto res = c.Get(kExtensionsPath, [&](const char*, size_t len) {
      got += len;
      return true;
    });
    if (!res || res->status != 200 || got != body.size()) {
      std::fprintf(stderr, "direct request to the fake API failed\n");
      std::exit(1);
    }
    return ms(Clock::now() - start);
  }
};

// Items printed by `item`, separated by commas, between `head` and `tail`:
// `n` of them, or as many as keep the text within `bytes`.
inline std::string Generated(const char* head, const char* tail, int n, ItemPrinter item,
                             size_t bytes = SIZE_MAX) {
  return Text{.head = head, .tail = tail, .bytes = bytes, .printer = item, .count = n}.Make();
}

// An extension manifest as an organization with many extensions gets it:
// nested records, lists, dates, numbers, and texts that need escaping
// (quotes, line ends, HTML characters, non-ASCII, U+2028).
inline void ManifestItem(char* buf, size_t size, int i) {
  std::snprintf(
      buf, size,
      R"({"audit":{"when":"2026-%02d-%02dT%02d:%02d:%02d.%06dZ","who":"user-%d@example.com"},)"
      R"("categories":["security","ci/cd","scan-%d"],)"
      R"("contributions":[{"contributionType":"ACTION","description":"Runs the <scanner> & reports \"findings\"\n)"
      R"(line two \u2013 \u00fcn\u00efc\u00f6d\u00e9 %d \u2028 end","displayName":"Scanner %d","duplicateNameOk":false,)"
      R"("fieldLists":[]}],)"
      R"("contributionsTypes":["ACTION","CONTAINER"],)"
      R"("description":"Extension %d: scans repositories for known vulnerabilities.",)"
      R"("extensionId":"ext-%06d","id":"6a1f%04x-3b2c-4d5e-8f90-a1b2c3d4%04x",)"
      R"("manifestVersion":%d,"name":"Extension %d","orgId":"%s","public":%s,"publisher":"Tolvern Labs",)"
      R"("publisherId":"pub-%d","tags":["alpha","beta","t%d"],"targets":[{"id":"linux","version":"1.%d"}],)"
      R"("version":"1.0.%d"})",
      1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60, (i * 7919) % 1000000, i, i % 17, i, i, i, i,
      i & 0xffff, (i * 31) & 0xffff, 1 + i % 5, i, kOrg, i % 3 ? "true" : "false", i % 50, i % 9, i % 100, i);
}
inline constexpr const char* kManifestsHead = R"({"manifests":[)";
inline constexpr const char* kManifestsTail = R"(],"pagination":{"page":1,"lastPage":true}})";
// `n` manifests, or as many as fit in `bytes`.
inline std::string Manifests(int n) { return Generated(kManifestsHead, kManifestsTail, n, ManifestItem); }
inline std::string ManifestsWithin(size_t bytes) {
  return Generated(kManifestsHead, kManifestsTail, INT32_MAX, ManifestItem, bytes);
}

// A field of /proc/PID/status ("VmRSS:", "VmHWM:"), KiB; 0 when not there.
inline long StatusKB(pid_t pid, const char* field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t len = std::strlen(field);
  while (std::getline(f, line)) {
    if (line.compare(0, len, field) == 0) return std::atol(line.c_str() + len + 1);
  }
  return 0;
}

// Sets the process's peak resident size (VmHWM) back to its resident size.
inline void ResetPeak(pid_t pid) {
  std::ofstream f("/proc/" + std::to_string(pid) + "/clear_refs");
  f << "5";
}

// The server over pipes, read directly (one reply line may be many MB), its
// stderr to `stderr_path`. Lines are read into one buffer kept from call to
// call: a fresh buffer per reply would fault its pages in (several
// microseconds each on a virtual machine), time that is the reader's, not
// the server's. The buffer grows up to `keep_at_most`; of a longer line
// only its length is kept.
struct PipedServer {
  pid_t pid = -1;
  int in = -1, out = -1;
  std::vector<char> buf = std::vector<char>(size_t{40} << 20);
  size_t begin = 0, end = 0;  // bytes read and not yet returned
  size_t keep_at_most = size_t{1} << 30;
  size_t line_bytes = 0;  // of the last line, all of it
  bool line_kept = true;  // whether the last line is all there
  std::string stderr_path = "/dev/null";

  // `address_space`, when not 0, limits the server's virtual memory.
  bool Start(const std::string& binary, std::vector<std::string> args, const e2e::Env& env,
             rlim_t address_space = 0) {
    int i[2], o[2];
    if (pipe2(i, O_CLOEXEC) || pipe2(o, O_CLOEXEC)) return false;
    args.insert(args.begin(), binary);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      dup2(i[0], 0);
      dup2(o[1], 1);
      int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      if (address_space) {
        rlimit limit{address_space, address_space};
        setrlimit(RLIMIT_AS, &limit);
      }
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    close(i[0]);
    close(o[1]);
    in = i[1];
    out = o[0];
    return pid > 0;
  }
  void Send(const std::string& line) {
    std::string s = line + "\n";
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = write(in, s.data() + off, s.size() - off);
      if (n <= 0) std::exit(1);
      off += static_cast<size_t>(n);
    }
  }
  // The next line (what is kept of it), valid until the next call. Without
  // `go_on` a closed output ends the program; with it, it is asked every
  // 5 ms while the line is not there, and nothing is returned when it says
  // to stop or the output closes.
  std::optional<std::string_view> ReadLine(const std::function<bool()>& go_on = {}) {
    if (begin == end) begin = end = 0;
    size_t scanned = begin, dropped = 0;
    while (true) {
      if (const void* nl = std::memchr(buf.data() + scanned, '\n', end - scanned)) {
        const size_t at = static_cast<size_t>(static_cast<const char*>(nl) - buf.data());
        std::string_view line(buf.data() + begin, at - begin);
        line_bytes = dropped + line.size();
        line_kept = dropped == 0;
        begin = at + 1;
        return line;
      }
      scanned = end;
      if (end == buf.size()) {
        if (begin > 0) {  // room before the line
          std::memmove(buf.data(), buf.data() + begin, end - begin);
          scanned = end = end - begin;
          begin = 0;
        } else if (buf.size() < keep_at_most) {
          buf.resize(std::min(buf.size() * 2, keep_at_most));
        } else {  // too long to keep: counted from here on
          dropped += end;
          scanned = end = 0;
        }
      }
      if (go_on) {
        pollfd p{out, POLLIN, 0};
        if (poll(&p, 1, 5) == 0) {
          if (!go_on()) return std::nullopt;
          continue;
        }
      }
      ssize_t n = read(out, buf.data() + end, buf.size() - end);
      if (n <= 0) {
        if (go_on) return std::nullopt;
        std::fprintf(stderr, "server closed its output\n");
        std::exit(1);
      }
      end += static_cast<size_t>(n);
    }
  }
  void Stop() {
    close(in);
    int st;
    waitpid(pid, &st, 0);
  }
  void Kill() {
    kill(pid, SIGKILL);
    Stop();
  }
};

}  // namespace bench
