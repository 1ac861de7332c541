// End-to-end test harness: runs the built server over stdio, against the
// fake HTTP services of the test support.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json/json.h"
#include "tests/support/helpers.h"
#include "tests/support/servers.h"

namespace e2e {

using namespace std::chrono_literals;
using Env = std::map<std::string, std::string>;

// Path of the server binary under test.
std::string ServerBinary();

// A running server process with pipes on stdin, stdout and stderr.
// The environment is exactly `env` plus PATH, HOME, TZ, LANG and the
// sanitizers' option variables (nothing else leaks in from the test runner),
// unless `inherit_env` is set. `before_exec`, when given, runs in the test
// process with the new process's id before that process runs the server
// (which keeps the id): for files named after it, such as the log file.
//
// When done with, the process is ended (stdin closed, killed when it does
// not end within 5 seconds) and its ending checked with gtest: it must have
// exited with status 0, unless the test took the ending into its own hands
// (a status that Wait returned, a signal sent with Kill) or the harness
// had to kill it; and in a sanitizer build its stderr must hold no
// sanitizer report.
class ServerProcess {
 public:
  static std::unique_ptr<ServerProcess> Start(const std::vector<std::string>& args, const Env& env,
                                              bool inherit_env = false,
                                              const std::function<void(pid_t)>& before_exec = {});
  ~ServerProcess();

  // Writes `line` plus "\n" to the server's stdin.
  bool Send(const std::string& line);
  // Writes raw bytes (no line end added).
  bool SendRaw(const std::string& bytes);
  // Next stdout line, or nothing on time-out / end of output.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = 10s);
  // Sends a JSON-RPC request with a fresh numeric id and waits for the reply
  // with that id (other lines are kept for ReadLine). Returns the parsed
  // reply object, or null on time-out.
  json::Value Request(const std::string& method, const json::Value& params = json::Value::EmptyObject(),
                      std::chrono::milliseconds timeout = 15s);
  void Notify(const std::string& method, const json::Value& params = json::Value::EmptyObject());
  // initialize + notifications/initialized; returns the initialize result.
  json::Value Initialize(const std::string& protocol_version = "2025-06-18");
  // tools/call; returns the "result" object (or the whole reply when it is an error reply).
  json::Value CallTool(const std::string& name, const json::Value& arguments,
                       std::chrono::milliseconds timeout = 20s);
  // The first text item of a tools/call result.
  static std::string ResultText(const json::Value& result);

  void CloseStdin();
  // The client stops reading stdout (what is already read stays); it reads
  // again only when the process is done with.
  void StopReadingStdout();
  // Waits for exit; returns the exit status (128+signal when killed), or
  // -1 on time-out. A status returned is the test's to check.
  int Wait(std::chrono::milliseconds timeout = 10s);
  // Sends `sig`: the ending is the test's to check.
  void Kill(int sig);
  // Closes stdin, waits for the end and returns all of stderr; the ending
  // is left to the harness's check.
  std::string Finish();
  pid_t pid() const { return pid_; }
  // Everything written to stderr so far.
  std::string Stderr();
  // All of stderr, once the process has closed it (or what came before the time-out).
  std::string WaitStderr(std::chrono::milliseconds timeout = 5s);

 private:
  ServerProcess() = default;
  void readerLoop(int fd, bool is_stdout);
  int waitExit(std::chrono::milliseconds timeout);
  // The harness's check of how the process ended.
  void checkEnding(bool killed_here);

  std::string command_;
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int exit_status_ = -1;
  bool exited_ = false;
  bool ending_taken_ = false;  // by the test: see Wait and Kill
  int64_t next_id_ = 1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  std::string out_partial_;
  std::string err_;
  bool out_closed_ = false;
  bool out_paused_ = false;
  bool err_closed_ = false;
  std::thread out_thread_, err_thread_;
};

// Starts the server with `args` and `env` and runs the initialize handshake.
// Nothing when the process could not be started; when the handshake gave no
// "serverInfo", `*failure` (if given) holds the reply and the server's
// stderr, and the process is returned all the same.
std::unique_ptr<ServerProcess> StartInitialized(const std::vector<std::string>& args, const Env& env,
                                                std::string* failure = nullptr);
// StartInitialized, checked with gtest: a server that did not start or gave
// no "serverInfo" fails the test with the reply and the server's stderr.
std::unique_ptr<ServerProcess> StartChecked(const std::vector<std::string>& args, const Env& env);

// Runs the server to completion with `stdin_text` as its whole input.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};
RunResult Run(const std::vector<std::string>& args, const Env& env, const std::string& stdin_text = "",
              std::chrono::milliseconds timeout = 20s);

// The fake services and helpers of the shared test support, under the
// names the end-to-end tests use.
using test_support::ClosedPort;
using test_support::FakeHttpServer;
using test_support::RawHttpServer;
using test_support::RawJSONReply;
using test_support::RecordedRequest;
using test_support::Reply;
using test_support::RequestLine;
using test_support::TempDir;

// Orlan-mode helpers ----------------------------------------------------------

// The organization the Orlan-mode tests start the server for.
inline constexpr const char* kOrg = "0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c";

// The Orlan-mode command line: the platform at `url`, `organization_id`,
// the log to `logfile`, then `extra` arguments.
std::vector<std::string> OrlanArgs(const std::string& url, const std::string& organization_id,
                                   const std::vector<std::string>& extra = {}, const std::string& logfile = "stderr");

// The server in Orlan mode for `organization_id` against `api` (through its
// localhost URL, so the API host is api.localhost), the credential in
// TOLVERN_PERSONAL_ACCESS_TOKEN, the log on stderr, then `extra` arguments.
std::unique_ptr<ServerProcess> StartOrlan(const FakeHttpServer& api, const std::string& organization_id,
                                          const std::string& credential, const std::vector<std::string>& extra = {},
                                          std::string* failure = nullptr);

// The definitions that tools/list answers (checked with gtest to be a
// list), and one of them by name.
std::vector<json::Value> ListTools(ServerProcess& server);
const json::Value* FindTool(const std::vector<json::Value>& tools, const std::string& name);

// Whether the server's stderr holds `text` within `timeout`: stderr is read
// apart from stdout, so a log line may arrive after the reply it preceded.
bool StderrHas(ServerProcess& server, const std::string& text, std::chrono::milliseconds timeout = 10s);

// Each named tool is there and its definition equals `want` (JSON text;
// member order does not count). Checked with gtest.
struct DefinitionCase {
  const char* name;
  const char* want;
};
void CheckDefinitions(const std::vector<json::Value>& tools, const std::vector<DefinitionCase>& cases);

// A tools/call answer: the text of every content item, in order, and isError.
struct ToolAnswer {
  std::vector<std::string> texts;
  bool is_error = false;
  // The one text of a single-item answer ("" otherwise).
  std::string text() const { return texts.size() == 1 ? texts[0] : ""; }
};
ToolAnswer CallToolAnswer(ServerProcess& server, const std::string& tool, const json::Value& arguments);
// The text and isError of a tools/call answer checked with gtest to hold
// exactly one content item.
std::pair<std::string, bool> CallToolText(ServerProcess& server, const std::string& tool,
                                          const json::Value& arguments);

// One row of a table of API replies and the answers they give.
struct AnswerCase {
  const char* name;
  Reply reply;
  std::string want;  // the one text item
  bool is_error;
};
// Per case: the API answers `method` on the path of `target` with the
// case's reply, the tool is called with `arguments`, and its answer and
// exactly one request (that method, the raw `target` with its query) are
// checked with gtest. Returns the requests.
std::vector<RecordedRequest> CheckAnswers(ServerProcess& server, FakeHttpServer& api, const std::string& tool,
                                          const json::Value& arguments, const std::string& method,
                                          const std::string& target, const std::vector<AnswerCase>& cases);

// The local date of now in zone `tz`, as YYYY-MM-DD, `days_back` days earlier.
std::string LocalDate(const char* tz, int days_back);

// The fixture of the Orlan-mode tool tests: a recording fake API, the server
// for kOrg against it with a personal token, and the checks most tool
// tests make of calls and requests.
class OrlanTest : public ::testing::Test {
 protected:
  // With `accept_json`, every request is checked for "Accept: application/json" too.
  explicit OrlanTest(std::string token = "tlo_pat_e2e-token", bool accept_json = false)
      : token(std::move(token)), accept_json_(accept_json) {}

  // The server with the token, checked to start: OrlanArgs for `api` and
  // kOrg with `extra`, and `env` beside the token.
  std::unique_ptr<ServerProcess> start(const std::vector<std::string>& extra = {}, Env env = {});
  // The same with another credential.
  std::unique_ptr<ServerProcess> startAs(const std::string& credential, const std::vector<std::string>& extra = {});
  // The same against the platform at `url`, for the tools that answer from
  // the configuration.
  std::unique_ptr<ServerProcess> startAt(const std::string& url, Env env = {});

  static ToolAnswer call(ServerProcess& s, const std::string& tool, const json::Value& args) {
    return CallToolAnswer(s, tool, args);
  }
  static std::pair<std::string, bool> callText(ServerProcess& s, const std::string& tool, const json::Value& args) {
    return CallToolText(s, tool, args);
  }

  // The listed definitions by name, each as sorted JSON text.
  static std::map<std::string, std::string> listedTools(ServerProcess& s);
  // A definition, or one written as JSON text, in the sorted form
  // listedTools gives.
  static std::string sorted(const json::Value& definition) { return json::Write(definition, {.sort_keys = true}); }
  static std::string sorted(const char* definition);

  // What every request to the API carries: the token, the User-Agent and,
  // with `accept_json`, the Accept header.
  void expectSigned(const RecordedRequest& r) const;
  void expectSigned(const std::vector<RecordedRequest>& requests) const {
    for (const auto& r : requests) expectSigned(r);
  }
  // The one request since the last ClearRequests, checked with expectSigned.
  RecordedRequest onlyRequest() const;

  // Arguments a tool refuses with the text given, before anything is sent.
  struct Refusal {
    std::string tool;
    std::string args;
    std::string want;
  };
  void expectRefusals(ServerProcess& s, const std::vector<Refusal>& cases);

  // Per case: the API answers `method` on the path of `target` with the
  // case's reply, the tool is called with `args`, and exactly one request
  // goes to `target` (path and query), checked with expectSigned.
  void expectAnswers(ServerProcess& s, const std::string& tool, const json::Value& args, const std::string& method,
                     const std::string& target, const std::vector<AnswerCase>& cases);

  // Whether the server logged `text`; the log pipe is read on its own
  // thread, so a line may arrive after the reply: wait for it a while.
  static bool logged(ServerProcess& s, const std::string& text) { return StderrHas(s, text); }

  FakeHttpServer api;
  const std::string token;

 private:
  bool accept_json_;
};

}  // namespace e2e
