// End-to-end tests of serving against an API that never answers: stop
// signals while the call queue overflows, and calls the client cancels.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;
using e2e::ServerProcess;

// An HTTP server on 127.0.0.1 that answers the JORV session request and
// holds every other request unanswered; it counts the requests it holds
// and the connections the client closed on it.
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
  std::vector<Conn> conns_;  // the loop's own
  std::thread thread_;
};

// One row per mode: how to start the server and a call of one of its tools.
struct Mode {
  const char* name;
  std::vector<std::string> args;  // before --url
  bool localhost;                 // Orlan derives the API host from the --url host
  e2e::Env env;
  const char* tool;
  const char* arguments;
};

const Mode kModes[] = {
    {"orlan", {"stdio", "--organization-id", "0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c"}, true,
     {{"TOLVERN_PERSONAL_ACCESS_TOKEN", "tlo_pat_e2e-token"}}, "actions_list",
     R"({"organizationId":"0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c"})"},
    {"jorv", {"stdio", "--mode", "jorv"}, false, {{"TOLVERN_JORV_PERSONAL_ACCESS_TOKEN", "tok"}}, "jorv_jobs_list",
     "{}"},
};

// Test names and failures name the mode.
void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

std::string CallLine(const std::string& id, const Mode& mode) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + mode.tool +
         R"(","arguments":)" + mode.arguments + "}}";
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The server of the mode, initialized, against the silent API.
class ServingE2E : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    const Mode& mode = GetParam();
    std::vector<std::string> args = mode.args;
    args.insert(args.end(), {"--url", mode.localhost ? api.localhost_url() : api.url(), "--logfile", "stderr"});
    std::string failure;
    server = e2e::StartInitialized(args, mode.env, &failure);
    ASSERT_TRUE(server && failure.empty()) << failure;
  }

  SilentServer api;
  std::unique_ptr<ServerProcess> server;
};

// 200 calls overflow the queue of 100 behind 5 workers, so the reader itself
// runs calls; a stop signal still ends serving at once.
TEST_P(ServingE2E, TerminateSignalWhileTheQueueOverflows) {
  const Mode& mode = GetParam();
  // A ping behind a full queue's worth of calls is answered at once.
  std::string lines;
  for (int id = 1; id <= 100; ++id) lines += CallLine(std::to_string(id), mode) + "\n";
  ASSERT_TRUE(server->SendRaw(lines + R"({"jsonrpc":"2.0","id":"p1","method":"ping"})" + "\n"));
  auto pong = server->ReadLine(10s);
  ASSERT_TRUE(pong && Contains(*pong, "\"p1\"")) << pong.value_or("no reply");
  lines.clear();
  for (int id = 101; id <= 200; ++id) lines += CallLine(std::to_string(id), mode) + "\n";
  ASSERT_TRUE(server->SendRaw(lines));
  ASSERT_TRUE(SilentServer::WaitFor(
      [&] { return Contains(server->Stderr(), "Tool call queue full, processing synchronously"); }))
      << server->Stderr();
  ASSERT_TRUE(SilentServer::WaitFor([&] { return api.held() >= 6; }));
  server->Kill(SIGTERM);
  EXPECT_EQ(server->Wait(20s), 0);
  EXPECT_TRUE(Contains(server->WaitStderr(), "msg=\"Server error: context canceled\""));
}

// The client cancels a call under way: its request ends, no reply comes
// for it, and the server goes on serving.
TEST_P(ServingE2E, CancelledCallEndsItsRequest) {
  const Mode& mode = GetParam();
  ASSERT_TRUE(server->Send(CallLine("\"c1\"", mode)));
  ASSERT_TRUE(SilentServer::WaitFor([&] { return api.held() == 1; }));
  server->Notify("notifications/cancelled", json::Value{{"requestId", "c1"}, {"reason", "user"}});
  EXPECT_TRUE(SilentServer::WaitFor([&] { return api.closed() == 1; }));
  json::Value pong = server->Request("ping");
  EXPECT_TRUE(pong.find("result")) << json::Write(pong);
  server->CloseStdin();
  EXPECT_EQ(server->Wait(20s), 0);
  while (auto line = server->ReadLine(500ms)) EXPECT_FALSE(Contains(*line, "\"c1\"")) << *line;
}

INSTANTIATE_TEST_SUITE_P(Modes, ServingE2E, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace
