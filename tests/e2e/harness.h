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

// How long the server may take to exit once its input has ended or it got
// a stop signal (SIGINT, SIGTERM), allowing for a loaded machine: one still
// running then has hung.
std::chrono::milliseconds EndLimit();
// How long, once the exit is seen, the server's stdout and stderr may stay
// open: past it they are held by a process the server left behind, the
// test fails and the harness reads no more of them.
std::chrono::milliseconds DrainLimit();
// Sets EndLimit or DrainLimit while it lives: for the harness's own tests
// of a hang.
class LimitOverride {
 public:
  enum Limit { kEnd, kDrain };
  LimitOverride(Limit which, std::chrono::milliseconds limit);
  ~LimitOverride();
  LimitOverride(const LimitOverride&) = delete;
  LimitOverride& operator=(const LimitOverride&) = delete;

 private:
  std::chrono::milliseconds& limit_;
  std::chrono::milliseconds saved_;
};

// A running server process with pipes on stdin, stdout and stderr.
// The environment is exactly `env` plus PATH, HOME, TZ, LANG and the
// sanitizers' option variables (nothing else leaks in from the test runner),
// unless `inherit_env` is set. `before_exec`, when given, runs in the test
// process with the new process's id before that process runs the server
// (which keeps the id): for files named after it, such as the log file.
//
// When done with, the process is ended and its ending checked with gtest,
// here and nowhere else: stdin is closed, and within EndLimit of that (or
// of a stop signal sent before) the process must have ended as expected:
// by default with status 0; ExpectStatus and ExpectSignal say otherwise,
// and Kill(SIGKILL) expects that death. One still running then is killed
// and the test fails: it hung. Its stdout and stderr must close within
// DrainLimit of its exit. In a sanitizer build its stderr must also hold no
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

  // The ending the test expects instead of status 0: exit with `status`,
  // or death by signal `sig`.
  void ExpectStatus(int status);
  void ExpectSignal(int sig);

  void CloseStdin();
  // The client stops reading stdout (what is already read stays); it reads
  // again at ResumeReadingStdout, or when the process is done with.
  void StopReadingStdout();
  void ResumeReadingStdout();
  // Whether the server's stdout pipe is full: its next write waits for the
  // client to read.
  bool StdoutFull();
  // Whether the server has read everything sent to its stdin.
  bool InputTaken();
  // For the harness's own tests: nothing written from now on is taken in
  // before the exit is seen, so that all of it is still in the pipes then.
  void HoldReadersUntilExit();
  // Waits at most `timeout` for the exit; returns the exit status
  // (128+signal when killed), or -1 on time-out. The ending is checked as
  // expected all the same. Once it has returned a status, Stderr holds all
  // the server wrote there and ReadLine hands out every line it wrote.
  int Wait(std::chrono::milliseconds timeout = EndLimit());
  // Sends `sig`. After SIGINT or SIGTERM the server must end within
  // EndLimit as expected (status 0 by default); SIGKILL kills it, and that
  // death is then expected.
  void Kill(int sig);
  // Closes stdin, waits for the end (killing a server that hung) and
  // returns all of stderr; what was written to stdout stays for ReadLine.
  std::string Finish();
  pid_t pid() const { return pid_; }
  // Everything written to stderr so far: all of it once Wait (or Finish)
  // has seen the end.
  std::string Stderr();
  // All of stderr, once the process has closed it (or what came before the time-out).
  std::string WaitStderr(std::chrono::milliseconds timeout = 5s);

 private:
  ServerProcess() = default;
  void readerLoop(int fd, bool is_stdout);
  int waitExit(std::chrono::milliseconds timeout);
  // Once the exit is seen, everything the process wrote is in its pipes:
  // waits until the readers have taken all of it in (stdout unless the
  // client stopped reading it), so that Stderr and ReadLine after the end
  // hand back the whole of it. Past DrainLimit the test fails and the
  // readers are stopped.
  void drain();
  // Starts the EndLimit clock, once: `cause` is what ended the serving.
  void endFrom(const std::string& cause);
  // Ends the process (see Finish); once.
  void end();
  // The harness's check of how the process ended.
  void checkEnding();

  std::string command_;
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int exit_status_ = -1;  // as Wait returns it
  int exit_code_ = -1;    // when it exited
  int exit_signal_ = 0;   // when a signal ended it
  bool exited_ = false;
  int want_status_ = 0;
  int want_signal_ = 0;
  std::optional<std::chrono::steady_clock::time_point> end_from_;
  std::string end_cause_;
  bool ended_ = false;
  bool hung_ = false;  // the harness killed it
  int64_t next_id_ = 1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  std::string out_partial_;
  std::string err_;
  bool out_closed_ = false;
  bool out_paused_ = false;
  bool err_closed_ = false;
  bool readers_held_ = false;
  bool readers_stopped_ = false;
  int out_fd_ = -1, err_fd_ = -1;  // our ends, closed by their readers
  int stop_fd_ = -1;               // an eventfd: readable once the readers are stopped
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

// Runs the server to completion with `stdin_text` as its whole input; its
// ending is checked as a ServerProcess's, to be exit with `want_status`.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};
RunResult Run(const std::vector<std::string>& args, const Env& env, const std::string& stdin_text = "",
              int want_status = 0);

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
