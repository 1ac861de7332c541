// End-to-end tests of serving against an API that never answers (until
// told): stop signals while the call queue overflows, the client has
// stopped reading or the identity service is being asked for a token, and
// calls the client cancels, also when the input ends behind them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

#include "lib/support/base64.h"
#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;
using e2e::ServerProcess;

// An HTTP server on 127.0.0.1 that answers the JORV session request and
// holds every other request unanswered until AnswerAll(); it counts the
// requests it holds, those it answered and the connections the client
// closed on it while they were held.
class SilentServer {
 public:
  SilentServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_fd_, 1024), 0);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  ~SilentServer() {
    stop_ = true;
    thread_.join();
    for (const auto& c : conns_) ::close(c.fd);
    ::close(listen_fd_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string localhost_url() const { return "http://localhost:" + std::to_string(port_); }
  int held() const { return held_.load(); }
  int closed() const { return closed_.load(); }
  int answered() const { return answered_.load(); }
  // From now on every request, held or new, gets a 200 with "{}".
  void AnswerAll() { answer_ = true; }

  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  struct Conn {
    int fd;
    std::string in;
    bool holding = false;
  };

  void Loop() {
    while (!stop_) {
      if (answer_) {
        for (auto& c : conns_) {
          if (!c.holding) continue;
          const std::string reply =
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
              "Connection: close\r\n\r\n{}";
          ssize_t w = ::write(c.fd, reply.data(), reply.size());
          (void)w;
          c.holding = false;
          ++answered_;
        }
      }
      std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
      for (const auto& c : conns_) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) conns_.push_back({fd, "", false});
      }
      for (size_t i = fds.size() - 1; i >= 1; --i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Conn& c = conns_[i - 1];
        char buf[4096];
        ssize_t n = ::read(c.fd, buf, sizeof buf);
        if (n <= 0) {
          if (c.holding) ++closed_;
          ::close(c.fd);
          conns_.erase(conns_.begin() + static_cast<long>(i - 1));
          continue;
        }
        c.in.append(buf, static_cast<size_t>(n));
        if (c.holding || c.in.find("\r\n\r\n") == std::string::npos) continue;
        if (c.in.rfind("POST /rest/v1.0/sessions", 0) == 0) {
          const std::string reply =
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\nConnection: close\r\n\r\nsess";
          ssize_t w = ::write(c.fd, reply.data(), reply.size());
          (void)w;
          continue;
        }
        c.holding = true;
        ++held_;
      }
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> held_{0};
  std::atomic<int> closed_{0};
  std::atomic<int> answered_{0};
  std::atomic<bool> answer_{false};
  std::vector<Conn> conns_;  // the loop's own
  std::thread thread_;
};

// A tool call: the tool and its arguments' JSON text.
struct ToolCall {
  const char* tool;
  const char* arguments;
};

// One row per mode: how to start the server (an HTTP time-out far beyond
// every bound here) and calls of its tools: one through the generated API
// client, one whose API request is a POST or PUT of its own.
struct Mode {
  const char* name;
  std::vector<std::string> args;  // before --url
  bool localhost;                 // Orlan derives the API host from the --url host
  e2e::Env env;
  ToolCall call;
  ToolCall post;
};

const Mode kModes[] = {
    {"orlan",
     {"stdio", "--organization-id", "0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c"},
     true,
     {{"TOLVERN_PERSONAL_ACCESS_TOKEN", "tlo_pat_e2e-token"}, {"TOLVERN_ORLAN_MCP_TIMEOUT", "10m"}},
     {"actions_list", R"({"organizationId":"0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c"})"},
     {"report_drilldown_get", R"({"reportId":"r","organizationId":"0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c",)"
                              R"("controllerId":"0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c"})"}},
    {"jorv",
     {"stdio", "--mode", "jorv"},
     false,
     {{"TOLVERN_JORV_PERSONAL_ACCESS_TOKEN", "tok"}, {"TOLVERN_ORLAN_MCP_TIMEOUT", "10m"}},
     {"jorv_jobs_list", "{}"},
     {"jorv_releases_list", R"({"projectName":"p"})"}},
};

// Test names and failures name the mode.
void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

std::string CallLine(const std::string& id, const ToolCall& call) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + call.tool +
         R"(","arguments":)" + call.arguments + "}}";
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The server of the mode, initialized, against the silent API.
class ServingE2E : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override { Start(); }

  // (Re)starts the server with the mode's environment and `overrides`.
  void Start(const e2e::Env& overrides = {}) {
    const Mode& mode = GetParam();
    std::vector<std::string> args = mode.args;
    args.insert(args.end(), {"--url", mode.localhost ? api.localhost_url() : api.url(), "--logfile", "stderr"});
    e2e::Env env = mode.env;
    for (const auto& [k, v] : overrides) env[k] = v;
    server.reset();
    std::string failure;
    server = e2e::StartInitialized(args, env, &failure);
    ASSERT_TRUE(server && failure.empty()) << failure;
  }

  SilentServer api;
  std::unique_ptr<ServerProcess> server;
};

// 200 calls overflow the queue of 100 behind 5 workers, so the reader itself
// runs a call (one of the second hundred, whose request the tool sends
// itself); a stop signal still ends serving at once, long before the HTTP
// time-out.
TEST_P(ServingE2E, TerminateSignalWhileTheQueueOverflows) {
  const Mode& mode = GetParam();
  // A ping behind a full queue's worth of calls is answered at once.
  std::string lines;
  for (int id = 1; id <= 100; ++id) lines += CallLine(std::to_string(id), mode.call) + "\n";
  ASSERT_TRUE(server->SendRaw(lines + R"({"jsonrpc":"2.0","id":"p1","method":"ping"})" + "\n"));
  auto pong = server->ReadLine(10s);
  ASSERT_TRUE(pong && Contains(*pong, "\"p1\"")) << pong.value_or("no reply");
  lines.clear();
  for (int id = 101; id <= 200; ++id) lines += CallLine(std::to_string(id), mode.post) + "\n";
  ASSERT_TRUE(server->SendRaw(lines));
  ASSERT_TRUE(SilentServer::WaitFor(
      [&] { return Contains(server->Stderr(), "Tool call queue full, processing synchronously"); }))
      << server->Stderr();
  ASSERT_TRUE(SilentServer::WaitFor([&] { return api.held() >= 6; }));
  server->Kill(SIGTERM);
  EXPECT_EQ(server->Wait(20s), 0);
  EXPECT_TRUE(Contains(server->WaitStderr(), "msg=\"Server error: context canceled\""));
}

// The client has stopped reading: thousands of ping replies fill its pipe
// and the reader waits to write; a stop signal still ends serving at once.
TEST_P(ServingE2E, TerminateSignalWhileTheClientDoesNotRead) {
  // Writes to the server's input fail, not kill the test, once it is gone.
  std::signal(SIGPIPE, SIG_IGN);
  server->StopReadingStdout();
  constexpr int kChunks = 100, kPingsPerChunk = 100;
  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (int c = 0; c < kChunks; ++c) {
      std::string pings;
      for (int i = 0; i < kPingsPerChunk; ++i) {
        pings += R"({"jsonrpc":"2.0","id":)" + std::to_string(c * kPingsPerChunk + i + 100) +
                 R"(,"method":"ping"})" + "\n";
      }
      if (!server->SendRaw(pings)) return;
      ++sent;
    }
  });
  // The server has stopped taking input once nothing more goes in for a while.
  int last = -1;
  EXPECT_TRUE(SilentServer::WaitFor([&] {
    int now = sent.load();
    bool stalled = now == last;
    last = now;
    std::this_thread::sleep_for(500ms);
    return stalled;
  }));
  EXPECT_LT(last, kChunks) << "the server took every ping";
  server->Kill(SIGTERM);
  int status = server->Wait(20s);
  EXPECT_EQ(status, 0);
  if (status < 0) {
    server->Kill(SIGKILL);
    server->Wait(5s);
  }
  sender.join();
  EXPECT_TRUE(Contains(server->WaitStderr(), "msg=\"Server error: context canceled\""));
}

// The client cancels a call under way: no reply comes for it, but its API
// request is not ended: it runs to its end, and the server goes on serving.
TEST_P(ServingE2E, CancelledCallRunsOnWithoutReply) {
  const Mode& mode = GetParam();
  ASSERT_TRUE(server->Send(CallLine("\"c1\"", mode.call)));
  ASSERT_TRUE(SilentServer::WaitFor([&] { return api.held() == 1; }));
  server->Notify("notifications/cancelled", json::Value{{"requestId", "c1"}, {"reason", "user"}});
  json::Value pong = server->Request("ping");
  EXPECT_TRUE(pong.find("result")) << json::Write(pong);
  // A cancel handed on would close the connection within a second or so.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(api.closed(), 0);
  api.AnswerAll();
  EXPECT_TRUE(SilentServer::WaitFor([&] { return api.answered() == 1; }));
  server->CloseStdin();
  EXPECT_EQ(server->Wait(20s), 0);
  EXPECT_EQ(api.closed(), 0);
  while (auto line = server->ReadLine(500ms)) EXPECT_FALSE(Contains(*line, "\"c1\"")) << *line;
}

// The input ends with three calls under way, the API silent and no HTTP
// time-out: the two the client cancelled are not waited for (their
// requests, one through the generated client and one the tool sends itself,
// end at once), the third still answers once the API does, and the process
// then ends with status 0 and no "Server error".
TEST_P(ServingE2E, EndOfInputDoesNotWaitForCancelledCalls) {
  const Mode& mode = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start({{"TOLVERN_ORLAN_MCP_TIMEOUT", "0"}}));
  ASSERT_TRUE(server->Send(CallLine("\"c1\"", mode.call)));
  ASSERT_TRUE(server->Send(CallLine("\"c2\"", mode.post)));
  ASSERT_TRUE(server->Send(CallLine("\"k3\"", mode.call)));
  ASSERT_TRUE(SilentServer::WaitFor([&] { return api.held() == 3; })) << api.held();
  server->Notify("notifications/cancelled", json::Value{{"requestId", "c1"}, {"reason", "user"}});
  server->Notify("notifications/cancelled", json::Value{{"requestId", "c2"}, {"reason", "user"}});
  json::Value pong = server->Request("ping");
  EXPECT_TRUE(pong.find("result")) << json::Write(pong);
  EXPECT_EQ(api.closed(), 0);  // while the input goes on they run on

  server->CloseStdin();
  EXPECT_TRUE(SilentServer::WaitFor([&] { return api.closed() == 2; }, 5s)) << api.closed();
  // The call whose reply is awaited holds the process.
  EXPECT_EQ(server->Wait(500ms), -1);
  api.AnswerAll();
  EXPECT_TRUE(SilentServer::WaitFor([&] { return api.answered() == 1; }));
  EXPECT_EQ(server->Wait(10s), 0);
  std::vector<std::string> replies;
  while (auto line = server->ReadLine(500ms)) replies.push_back(*line);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(Contains(replies[0], "\"k3\"")) << replies[0];
  EXPECT_FALSE(Contains(server->WaitStderr(), "Server error")) << server->Stderr();
}

INSTANTIATE_TEST_SUITE_P(Modes, ServingE2E, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

// The one tool that hands the client's cancel on: cancelling
// "jorv_flow_runtime_get" ends its API request, and no reply comes for it.
TEST(ServingJORV, CancelledFlowRuntimeLookupEndsItsRequest) {
  SilentServer api;
  std::string failure;
  auto server = e2e::StartInitialized({"stdio", "--mode", "jorv", "--url", api.url(), "--logfile", "stderr"},
                                      kModes[1].env, &failure);
  ASSERT_TRUE(server && failure.empty()) << failure;
  ASSERT_TRUE(server->Send(CallLine("\"f1\"", {"jorv_flow_runtime_get", R"({"flow_runtime_id":"f"})"})));
  ASSERT_TRUE(SilentServer::WaitFor([&] { return api.held() == 1; }));
  server->Notify("notifications/cancelled", json::Value{{"requestId", "f1"}, {"reason", "user"}});
  EXPECT_TRUE(SilentServer::WaitFor([&] { return api.closed() == 1; }));
  json::Value pong = server->Request("ping");
  EXPECT_TRUE(pong.find("result")) << json::Write(pong);
  server->CloseStdin();
  EXPECT_EQ(server->Wait(20s), 0);
  while (auto line = server->ReadLine(500ms)) EXPECT_FALSE(Contains(*line, "\"f1\"")) << *line;
}

// A stop while the identity service is asked for an access token (a refresh
// token as credential) ends that exchange with every other: the call
// answers with the cancellation within the grace period, and the process
// ends with status 0.
TEST(ServingOrlan, StopEndsTheTokenExchange) {
  SilentServer identity;  // holds the token request
  auto part = [](const std::string& s) { return support::Base64Encode(s, support::Base64Encoding::RawURL); };
  int64_t exp = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count() + 3600;
  std::string refresh = part(R"({"alg":"RS256","typ":"JWT"})") + "." +
                        part("{\"exp\":" + std::to_string(exp) + "}") + ".c2ln";
  std::string failure;
  auto server = e2e::StartInitialized(
      {"stdio", "--organization-id", "0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c", "--url", identity.localhost_url(),
       "--logfile", "stderr"},
      {{"TOLVERN_PERSONAL_ACCESS_TOKEN", refresh}}, &failure);
  ASSERT_TRUE(server && failure.empty()) << failure;
  ASSERT_TRUE(server->Send(CallLine("\"w1\"", {"user_whoami", "{}"})));
  ASSERT_TRUE(SilentServer::WaitFor([&] { return identity.held() == 1; }));
  server->Kill(SIGTERM);
  std::optional<std::string> reply = server->ReadLine(5s);
  ASSERT_TRUE(reply) << server->Stderr();
  EXPECT_TRUE(Contains(*reply, "\"w1\"")) << *reply;
  // The identity service's host is "id." and the --url host.
  const std::string token_url = "http://id." + identity.localhost_url().substr(std::strlen("http://")) +
                                "/realms/tolvern/protocol/openid-connect/token";
  EXPECT_TRUE(Contains(*reply, "failed to retrieve user info: Post \\\"" + token_url + "\\\": context canceled"))
      << *reply;
  EXPECT_EQ(server->Wait(10s), 0);
  EXPECT_EQ(identity.closed(), 1);
  EXPECT_TRUE(Contains(server->WaitStderr(), "msg=\"Server error: context canceled\""));
}

}  // namespace
