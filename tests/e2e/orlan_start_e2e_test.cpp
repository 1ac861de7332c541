// End-to-end checks of the Orlan mode's start: organization id, credential
// variable, unreadable credentials, and the diagnostics tool once it runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "tests/e2e/harness.h"
#include "tests/support/tokens.h"

namespace e2e::start {
namespace {

using e2e::Env;

// A personal access token of the platform (its fixed prefix).
const std::string kPersonalToken = "tlo_pat_e2e_0123456789";

using test_support::base64URL;

// Compares JSON by content: member order is the protocol writer's choice.
std::string canonical(const json::Value& v) {
  json::WriteOptions o;
  // Sorted keys make equal content give equal text: {"b":1,"a":2} and {"a":2,"b":1} both come out
  // as {"a":2,"b":1}. The order of array elements still counts.
  o.sort_keys = true;
  return json::Write(v, o);
}
// The literal must be valid JSON, because the parse result is dereferenced directly. Spacing in
// the literal does not matter, since it is written out again by the same writer as the value it is
// compared with.
std::string canonical(const char* text) { return canonical(*json::Parse(text)); }

// Each case starts a server that must exit with status 1 on its own, name the cause on stderr and
// write no protocol line.
TEST(OrlanStart, RefusedStarts) {
  e2e::FakeHttpServer api;
  const std::string url = api.localhost_url();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
    // Looked for as a substring of stderr, so other log text may stand around it.
    std::string message;
  } cases[] = {
      {"missing organization id", {"stdio", "--url", url}, {{"TOLVERN_PERSONAL_ACCESS_TOKEN", kPersonalToken}},
       "organization ID must be set for Orlan mode"},
      {"missing organization id is reported before the credential", {"stdio", "--url", url}, {},
       "organization ID must be set for Orlan mode"},
      {"credential variable unset", {"stdio", "--url", url, "--organization-id", "org-1"}, {},
       "credential environment variable TOLVERN_PERSONAL_ACCESS_TOKEN is not set"},
      {"credential variable empty", {"stdio", "--url", url, "--organization-id", "org-1"},
       {{"TOLVERN_PERSONAL_ACCESS_TOKEN", ""}}, "credential environment variable TOLVERN_PERSONAL_ACCESS_TOKEN is not set"},
      {"named credential variable unset",
       {"stdio", "--url", url, "--organization-id", "org-1", "--credential", "MY_ORLAN_TOKEN"},
       {{"TOLVERN_PERSONAL_ACCESS_TOKEN", kPersonalToken}},
       "credential environment variable MY_ORLAN_TOKEN is not set"},
      {"two-part credential", {"stdio", "--url", url, "--organization-id", "org-1"},
       {{"TOLVERN_PERSONAL_ACCESS_TOKEN", "abc.def"}}, "failed to decode JWT: invalid token format"},
      {"undecodable payload", {"stdio", "--url", url, "--organization-id", "org-1"},
       {{"TOLVERN_PERSONAL_ACCESS_TOKEN", "abc.%%%.def"}},
       "failed to decode JWT: error decoding token: illegal base64 data at input byte 0"},
      {"payload not JSON", {"stdio", "--url", url, "--organization-id", "org-1"},
       {{"TOLVERN_PERSONAL_ACCESS_TOKEN", "abc." + base64URL("hello") + ".def"}},
       "failed to decode JWT: error unmarshalling claims: invalid character 'h' looking for beginning of value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sending the log to stderr puts log entries and start-up errors in one text, so the search
    // for the token below covers both.
    std::vector<std::string> args = {"--logfile", "stderr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto server = e2e::ServerProcess::Start(args, c.env);
    ASSERT_NE(server, nullptr);
    server->ExpectStatus(1);
    // If a case started by mistake, the end of input would let the server finish with status 0,
    // and the check below would fail on the status.
    server->CloseStdin();
    EXPECT_EQ(server->Wait(), 1);
    std::string err = server->Stderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Read after the exit: a refused start must not have put even one line on the protocol stream.
    EXPECT_FALSE(server->ReadLine(std::chrono::milliseconds(500)).has_value());
    // The credential's value never shows.
    EXPECT_EQ(err.find(kPersonalToken), std::string::npos);
  }
  // One check after the loop is enough, since all cases share this fake API and a request from any
  // of them would still be recorded.
  EXPECT_TRUE(api.Requests().empty());
}

// Follows one session: the tool's entry in the list, a filtered call, a call with a wrong type,
// calls whose arguments are no object, then a normal exit. The order matters, since the earlier
// steps fill the log that the later calls read.
TEST(OrlanStart, PersonalTokenServesDiagnosticsTool) {
  e2e::FakeHttpServer api;
  std::string dir = e2e::TempDir();
  // The token is wrapped in two spaces and a newline, and the server must start with it all the
  // same.
  auto server = e2e::ServerProcess::Start(
      {"--logfile", dir + "/app.log", "stdio", "--url", api.localhost_url(), "--organization-id", "org-1"},
      {{"TOLVERN_PERSONAL_ACCESS_TOKEN", "  " + kPersonalToken + "\n"}});
  ASSERT_NE(server, nullptr);
  json::Value init = server->Initialize();
  ASSERT_TRUE(init.is_object()) << json::Write(init);

  json::Value list = server->Request("tools/list");
  // An error reply has no result member, so the lookup goes step by step and leaves a null pointer
  // for the assertion to report.
  const json::Value* tools = list.find("result") ? list.find("result")->find("tools") : nullptr;
  ASSERT_NE(tools, nullptr) << json::Write(list);
  // Points into `list`, which must therefore stay unchanged while the checks below use it.
  const json::Value* logTool = nullptr;
  for (const auto& t : tools->as_array()) {
    if (t.find("name") && t.find("name")->as_string() == "mcp_server_log_get") logTool = &t;
  }
  ASSERT_NE(logTool, nullptr) << json::Write(list);
  EXPECT_EQ(canonical(*logTool->find("annotations")),
            canonical(R"({"title":"Tolvern MCP Server Log - Get","readOnlyHint":true,"destructiveHint":true,)"
            R"("idempotentHint":false,"openWorldHint":true})"));
  // The raw strings need the delimiter x, because the descriptions contain a closing parenthesis
  // followed by a quote, which would end a plain raw string.
  EXPECT_EQ(canonical(*logTool->find("inputSchema")),
            canonical(R"x({"type":"object","properties":{"keyword":{"description":"Keyword to filter the log (default: none)",)x"
            R"x("type":"string"},"lines":{"description":"Number of lines to retrieve from the end of the log )x"
            R"x((default: 5)","type":"number"}}})x"));
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the description free.
  EXPECT_EQ(logTool->find("description")->as_string().rfind("Retrieve the most recent lines", 0), 0u);

  // The tool reads the log the server writes: its own entry is the last line.
  json::Value result = server->CallTool("mcp_server_log_get", json::Value{{"keyword", "APPLOG_GET"}, {"lines", 1}});
  std::string text = e2e::ServerProcess::ResultText(result);
  // The keyword was given as APPLOG_GET and the entry holds applog_get, so the filter has to
  // ignore case.
  EXPECT_NE(text.find("PLATFORM: TOOL 'applog_get' Invoked"), std::string::npos) << json::Write(result);
  // The single line comes back without a newline at its end.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // The text "3" is not converted to a number. The refusal arrives as a tool result marked
  // isError, not as a protocol error.
  json::Value bad = server->CallTool("mcp_server_log_get", json::Value{{"lines", "3"}});
  EXPECT_EQ(e2e::ServerProcess::ResultText(bad), "parameter lines (string) is not of type float64");
  ASSERT_NE(bad.find("isError"), nullptr);
  EXPECT_TRUE(bad.find("isError")->as_bool());
  // Arguments that are no object are no arguments: the last five lines, the
  // tool's own entry the last of them.
  for (const char* args : {R"([{"lines":1}])", R"("lines")", "1", "false"}) {
    SCOPED_TRACE(args);
    json::Value none = server->CallTool("mcp_server_log_get", json::Parse(args).value());
    ASSERT_TRUE(none.find("content")) << json::Write(none);
    EXPECT_FALSE(none.find("isError"));
    std::string lines = e2e::ServerProcess::ResultText(none);
    // Five lines joined by newlines hold four of them, with none at the end. The log must have at
    // least five entries by now for this to hold.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4) << lines;
    // The text after the last newline is the last line. Without any newline, npos + 1 wraps to 0
    // and the whole text is searched.
    EXPECT_NE(lines.substr(lines.rfind('\n') + 1).find("PLATFORM: TOOL 'applog_get' Invoked"), std::string::npos)
        << lines;
  }

  server->CloseStdin();
  EXPECT_EQ(server->Wait(), 0);
  EXPECT_TRUE(api.Requests().empty());
}

// Covers three ways to select: another toolset alone leaves the tool out, its own toolset brings
// it in, and "=n" takes it out of what "all" would include.
TEST(OrlanStart, SelectionWithoutDiagnosticsLeavesToolOut) {
  e2e::FakeHttpServer api;
  struct Case {
    const char* toolsets;
    bool listed;
  } cases[] = {
      {"users", false},
      {"mcp_server_diagnostics", true},
      {"all,mcp_server_diagnostics=n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toolsets);
    auto server = e2e::ServerProcess::Start({"--logfile", "stderr", "stdio", "--url", api.url(), "--organization-id",
                                             "org-1", "--toolsets", c.toolsets},
                                            {{"TOLVERN_PERSONAL_ACCESS_TOKEN", kPersonalToken}});
    ASSERT_NE(server, nullptr);
    server->Initialize();
    json::Value list = server->Request("tools/list");
    bool listed = false;
    if (const json::Value* result = list.find("result")) {
      for (const auto& t : result->find("tools")->as_array()) listed = listed || t.find("name")->as_string() == "mcp_server_log_get";
    }
    EXPECT_EQ(listed, c.listed) << json::Write(list);
    server->CloseStdin();
    EXPECT_EQ(server->Wait(), 0);
  }
}

// With the log on stderr there is no file to read back, so the tool explains this in its result
// text and the session goes on to a normal exit.
TEST(OrlanStart, StderrLogfileAnswersItCannotRead) {
  e2e::FakeHttpServer api;
  auto server = e2e::ServerProcess::Start(
      {"--logfile", "stderr", "stdio", "--url", api.url(), "--organization-id", "org-1"},
      {{"TOLVERN_PERSONAL_ACCESS_TOKEN", kPersonalToken}});
  ASSERT_NE(server, nullptr);
  server->Initialize();
  json::Value result = server->CallTool("mcp_server_log_get", json::Value::EmptyObject());
  EXPECT_EQ(e2e::ServerProcess::ResultText(result), "log file path is set to 'stderr', cannot read log");
  server->CloseStdin();
  EXPECT_EQ(server->Wait(), 0);
}

// What another local user may have put at the predictable log path before
// the server started: the log tool answers its opening failure (a protocol
// error, as for any failure to open) and never the file's lines, the log
// writer leaves the file as it was, and the server starts all the same.
TEST(OrlanStart, LogToolRefusesWhatOthersPutAtTheLogPath) {
  e2e::FakeHttpServer api;
  const std::string secret = "SECRET-LINE-ONE\nSECRET-LINE-TWO\n";
  // A readable file beside the log, given the log's name too by `make_link`.
  auto linkedFile = [&secret](int (*make_link)(const char*, const char*)) {
    // `make_link` is copied because the outer call has returned by the time this runs. `secret`
    // may be a reference, since it outlives the cases.
    return [&secret, make_link](const std::string& dir, const std::string& log) {
      std::string target = dir + "/private.txt";
      // The file comes first, as a hard link needs an existing target. The temporary stream closes
      // at the end of the statement, so the content is on disk before the server looks.
      std::ofstream(target) << secret;
      EXPECT_EQ(make_link(target.c_str(), log.c_str()), 0) << std::strerror(errno);
      return target;
    };
  };
  struct Case {
    const char* name;
    // Puts something at `log` (the path with the process id); returns the
    // file whose content must stay `secret` (none for a named pipe).
    std::function<std::string(const std::string& dir, const std::string& log)> place;
    // The system's or the server's own wording after "open <path>: ", expected both in the tool's
    // error and on stderr.
    std::string reason;
    bool needs_root;
  } cases[] = {
      {"symbolic link to a readable file", linkedFile(::symlink), "too many levels of symbolic links", false},
      {"hard link to a readable file", linkedFile(::link), "file has more than one link", false},
      // Opened for writing, a pipe would wait for a reader: start-up must not.
      {"named pipe",
       [&](const std::string&, const std::string& log) {
         // The empty string returned below skips the content check, because opening a pipe that
         // has no writer would block the test.
         EXPECT_EQ(::mkfifo(log.c_str(), 0600), 0) << std::strerror(errno);
         return std::string();
       },
       "not a regular file", false},
      {"regular file of another user",
       [&](const std::string&, const std::string& log) {
         std::ofstream(log) << secret;
         // Read and write for everybody, so that ownership is what remains to refuse the file for.
         EXPECT_EQ(::chmod(log.c_str(), 0666), 0);
         // This case runs only as root, user 0, so any other id makes the file foreign to the
         // server.
         EXPECT_EQ(::chown(log.c_str(), 65534, 65534), 0) << std::strerror(errno);
         return log;
       },
       "file is owned by another user", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;  // only root gives a file to another user
    std::string dir = e2e::TempDir();
    // Filled by the callback below, which alone learns the process id, and used again after the
    // server has started.
    std::string log, kept;
    auto server = e2e::ServerProcess::Start(
        {"--logfile", dir + "/app.log", "stdio", "--url", api.localhost_url(), "--organization-id", "org-1"},
        {{"TOLVERN_PERSONAL_ACCESS_TOKEN", kPersonalToken}}, false, [&](pid_t pid) {
          // The server puts its process id into the log name: app.log with process 4242 becomes
          // app-4242.log. The path is therefore known only once the process exists, and must be
          // occupied before the server opens it.
          log = dir + "/app-" + std::to_string(pid) + ".log";
          kept = c.place(dir, log);
        });
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->Initialize().is_object());
    // Asks for far more than the two secret lines, so a leak of either would show in the reply.
    json::Value reply = server->CallTool("mcp_server_log_get", json::Value{{"lines", 100}});
    const json::Value* error = reply.find("error");
    EXPECT_NE(error, nullptr) << json::Write(reply);
    if (error) {
      // The JSON-RPC code for an internal error.
      EXPECT_EQ(error->find("code")->as_double(), -32603);
      EXPECT_EQ(error->find("message")->as_string(), "open " + log + ": " + c.reason);
    }
    EXPECT_EQ(json::Write(reply).find("SECRET"), std::string::npos) << json::Write(reply);
    // The writer refused the file too, for every entry.
    const std::string refused = "Failed to write to log, open " + log + ": " + c.reason;
    server->CloseStdin();
    EXPECT_EQ(server->Wait(), 0);
    // Read after the exit, so that it includes what the server wrote while shutting down.
    std::string err = server->Stderr();
    EXPECT_NE(err.find(refused), std::string::npos) << err;
    if (!kept.empty()) {
      // Also read after the exit: a log entry appended at any time would make the content differ
      // from `secret`.
      std::ifstream in(kept, std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(content, secret);
    }
    // Takes the link, pipe or file away with the directory; rm removes a symbolic link itself and
    // does not follow it.
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  EXPECT_TRUE(api.Requests().empty());
}

}  // namespace
}  // namespace e2e::start
