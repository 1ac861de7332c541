// End-to-end tests of serving against an API that never answers (until
// told): stop signals while the call queue overflows, the client has
// stopped reading or the identity service is being asked for a token, and
// calls the client cancels, also when the input ends behind them or when
// their replies wait for a client that does not read.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/support/tokens.h"

namespace e2e::serving {
namespace {

using namespace std::chrono_literals;
using e2e::ServerProcess;

// The silent API: the JORV session request is answered, every other
// request is held unanswered until AnswerAll(); the server counts the
// requests it holds, those it answered and the connections the client
// closed on it while they were held.
class SilentServer : public e2e::RawHttpServer {
 public:
  SilentServer()
      : RawHttpServer([](const std::string& raw) -> std::optional<std::string> {
          if (raw.rfind("POST /rest/v1.0/sessions", 0) != 0) return std::nullopt;
          return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\nConnection: close\r\n\r\nsess";
        }) {}
  // From now on every request, held or new, gets a 200 with "{}".
  void AnswerAll() { RawHttpServer::AnswerAll(e2e::RawJSONReply("HTTP/1.1 200 OK")); }
};

using test_support::WaitFor;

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
  ASSERT_TRUE(WaitFor(
      [&] { return Contains(server->Stderr(), "Tool call queue full, processing synchronously"); }))
      << server->Stderr();
  ASSERT_TRUE(WaitFor([&] { return api.held() >= 6; }));
  server->Kill(SIGTERM);
  EXPECT_EQ(server->Wait(), 0);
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
  EXPECT_TRUE(WaitFor([&] {
    int now = sent.load();
    bool stalled = now == last;
    last = now;
    std::this_thread::sleep_for(500ms);
    return stalled;
  }));
  EXPECT_LT(last, kChunks) << "the server took every ping";
  server->Kill(SIGTERM);
  int status = server->Wait();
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
  ASSERT_TRUE(WaitFor([&] { return api.held() == 1; }));
  server->Notify("notifications/cancelled", json::Value{{"requestId", "c1"}, {"reason", "user"}});
  json::Value pong = server->Request("ping");
  EXPECT_TRUE(pong.find("result")) << json::Write(pong);
  // A cancel handed on would close the connection within a second or so.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(api.closed(), 0);
  api.AnswerAll();
  EXPECT_TRUE(WaitFor([&] { return api.answered() == 1; }));
  server->CloseStdin();
  EXPECT_EQ(server->Wait(), 0);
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
  ASSERT_TRUE(WaitFor([&] { return api.held() == 3; })) << api.held();
  server->Notify("notifications/cancelled", json::Value{{"requestId", "c1"}, {"reason", "user"}});
  server->Notify("notifications/cancelled", json::Value{{"requestId", "c2"}, {"reason", "user"}});
  json::Value pong = server->Request("ping");
  EXPECT_TRUE(pong.find("result")) << json::Write(pong);
  EXPECT_EQ(api.closed(), 0);  // while the input goes on they run on

  server->CloseStdin();
  EXPECT_TRUE(api.WaitForClosed(2)) << api.closed();
  EXPECT_EQ(api.closed(), 2);
  // The call whose reply is awaited holds the process.
  EXPECT_EQ(server->Wait(500ms), -1);
  api.AnswerAll();
  EXPECT_TRUE(WaitFor([&] { return api.answered() == 1; }));
  EXPECT_EQ(server->Wait(), 0);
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
  ASSERT_TRUE(WaitFor([&] { return api.held() == 1; }));
  server->Notify("notifications/cancelled", json::Value{{"requestId", "f1"}, {"reason", "user"}});
  EXPECT_TRUE(api.WaitForClosed(1));
  EXPECT_EQ(api.closed(), 1);
  json::Value pong = server->Request("ping");
  EXPECT_TRUE(pong.find("result")) << json::Write(pong);
  server->CloseStdin();
  EXPECT_EQ(server->Wait(), 0);
  while (auto line = server->ReadLine(500ms)) EXPECT_FALSE(Contains(*line, "\"f1\"")) << *line;
}

// A stop while the identity service is asked for an access token (a refresh
// token as credential) ends that exchange with every other: the call
// answers with the cancellation within the grace period, and the process
// ends with status 0.
TEST(ServingOrlan, StopEndsTheTokenExchange) {
  e2e::RawHttpServer identity;  // holds the token request
  int64_t exp = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count() + 3600;
  std::string refresh = test_support::MakeJWT("{\"exp\":" + std::to_string(exp) + "}");
  std::string failure;
  auto server = e2e::StartInitialized(
      {"stdio", "--organization-id", "0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c", "--url", identity.localhost_url(),
       "--logfile", "stderr"},
      {{"TOLVERN_PERSONAL_ACCESS_TOKEN", refresh}}, &failure);
  ASSERT_TRUE(server && failure.empty()) << failure;
  ASSERT_TRUE(server->Send(CallLine("\"w1\"", {"user_whoami", "{}"})));
  ASSERT_TRUE(WaitFor([&] { return identity.held() == 1; }));
  server->Kill(SIGTERM);
  std::optional<std::string> reply = server->ReadLine(e2e::EndLimit());
  ASSERT_TRUE(reply) << server->Stderr();
  EXPECT_TRUE(Contains(*reply, "\"w1\"")) << *reply;
  // The identity service's host is "id." and the --url host.
  const std::string token_url = "http://id." + identity.localhost_url().substr(std::strlen("http://")) +
                                "/realms/tolvern/protocol/openid-connect/token";
  EXPECT_TRUE(Contains(*reply, "failed to retrieve user info: Post \\\"" + token_url + "\\\": context canceled"))
      << *reply;
  EXPECT_EQ(server->Wait(), 0);
  EXPECT_TRUE(identity.WaitForClosed(1));
  EXPECT_EQ(identity.closed(), 1);
  EXPECT_TRUE(Contains(server->WaitStderr(), "msg=\"Server error: context canceled\""));
}

// The client does not read while a large answer fills its pipe: a quick
// call's reply waits behind it for the output, and the client cancels that
// call, then pings. Once it reads again, the large answer and the ping's
// come, the cancelled call's never does.
TEST(ServingOrlan, CancelledReplyWaitingForTheOutputIsNotWritten) {
  std::string yaml = "manifests:\n";  // a 3.4 MB answer
  for (int i = 0; i < 15000; ++i) yaml += "- {id: x}\n";
  e2e::FakeHttpServer api;
  api.SetFallback([&](const e2e::RecordedRequest&) { return e2e::Reply{200, yaml, "application/x-yaml"}; });
  std::string failure;
  auto server = e2e::StartOrlan(api, e2e::kOrg, "tlo_pat_e2e-token", {}, &failure);
  ASSERT_TRUE(server && failure.empty()) << failure;
  server->StopReadingStdout();
  ASSERT_TRUE(server->Send(CallLine("1", kModes[0].call)));
  // The large answer has begun and holds the output.
  ASSERT_TRUE(WaitFor([&] { return server->StdoutFull(); }));
  ASSERT_TRUE(server->Send(CallLine("2", {"workflow_validate", R"({"content":"a: 1\n"})"})));
  // Time for its reply to be made and to wait for the output; on a slower
  // machine the cancel comes sooner and is seen as the call ends.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(server->Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})"));
  // The server reads on only once it has handled the lines it has read: the
  // ping taken in means the cancel was handled.
  ASSERT_TRUE(WaitFor([&] { return server->InputTaken(); }));
  ASSERT_TRUE(server->Send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})"));
  ASSERT_TRUE(WaitFor([&] { return server->InputTaken(); }));
  server->ResumeReadingStdout();
  server->CloseStdin();
  EXPECT_EQ(server->Wait(), 0);
  std::vector<std::string> ids;
  while (auto line = server->ReadLine(0ms)) {
    auto reply = json::Parse(*line);
    const json::Value* id = reply.ok() ? reply->find("id") : nullptr;
    ids.push_back(id ? json::Write(*id) : line->substr(0, 300));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "3"}));
}

}  // namespace
}  // namespace e2e::serving
