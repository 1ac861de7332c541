// Tests of the log-reading diagnostics tool.
#include "cmd/tolvern-orlan-mcp-server/diagnostics.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "cmd/tolvern-orlan-mcp-server/logfile.h"
#include "lib/logging/logging.h"

namespace server_cmd {
namespace {

// Appends log entries to a file, as the program's log file does.
class AppendSink : public logging::Sink {
 public:
  // Opened and closed again within one call, so the entry is in the file by the time the logger
  // returns; readLog logs before it opens the file and so finds its own entry there.
  explicit AppendSink(std::string path) : path_(std::move(path)) {}
  void Write(std::string_view line) override {
    std::ofstream out(path_, std::ios::app | std::ios::binary);
    out << line;
  }

 private:
  std::string path_;
};

// Gives each test a directory of its own and swaps the logger's sink for one in memory. The
// handler logs an entry on every call; with this sink that entry stays out of the log file under
// test, so a file's content is just what writeFile put there.
class LogGetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/tolvern_diag_XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/app.log";
    oldSink_ = logging::GetSink();
    logging::SetSink(std::make_shared<logging::MemorySink>());
  }
  void TearDown() override {
    logging::SetSink(oldSink_);
    // rmdir removes only an empty directory, so the log goes first; a test that puts further files
    // in dir_ has to delete them itself.
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  // Replaces the whole content. The stream closes on return, so a following call reads all of it;
  // binary mode keeps "\r\n" and a missing last line end as given.
  void writeFile(const std::string& content) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << content;
  }
  // Runs the tool from JSON arguments to result through the handler. The path is a parameter apart
  // from path_, so that "stderr", an empty path or a foreign file can be tried as well.
  support::Expected<mcp::CallToolResult> call(const std::string& argumentsJSON, const std::string& path) {
    auto [tool, handler] = CreateMcpServerLogGetTool(path, translations::NoopTranslationHelper);
    mcp::CallToolRequest req;
    req.name = tool.name;
    // The parse result is dereferenced unchecked, so the text must be valid JSON, though not
    // necessarily an object: the table below also passes an array.
    req.arguments = *json::Parse(argumentsJSON);
    return handler(mcp::RequestContext(), req);
  }
  std::string dir_, path_;
  std::shared_ptr<logging::Sink> oldSink_;
};

// The translation function returns its key and the first 12 characters of the default text, which
// shows that the description went through it with both.
TEST_F(LogGetTest, Definition) {
  auto [tool, handler] = CreateMcpServerLogGetTool("/x", [](const std::string& key, const std::string& def) {
    return key + "|" + def.substr(0, 12);
  });
  EXPECT_EQ(tool.name, "mcp_server_log_get");
  EXPECT_EQ(tool.description, "TOOL_MCP_SERVER_LOG_GET|Retrieve the");
  // Only the title and the read-only hint are set by the tool; the other hints are what the
  // annotations hold when nothing sets them.
  EXPECT_EQ(json::Write(tool.annotations),
            R"({"title":"Tolvern MCP Server Log - Get","readOnlyHint":true,"destructiveHint":true,)"
            R"("idempotentHint":false,"openWorldHint":true})");
  // No "required" list appears, as both parameters are optional. "keyword" comes before "lines"
  // although the tool adds them the other way round.
  EXPECT_EQ(json::Write(tool.input_schema),
            R"x({"type":"object","properties":{"keyword":{"description":"Keyword to filter the log (default: none)",)x"
            R"x("type":"string"},"lines":{"description":"Number of lines to retrieve from the end of the log )x"
            R"x((default: 5)","type":"number"}}})x");
}

// With the log file as the logger's sink, the handler's own entry becomes the seventh line before
// the read starts. The default of 5 then drops "one" and "two" and leaves four written lines plus
// that entry.
TEST_F(LogGetTest, DefaultEndsWithOwnLogLine) {
  writeFile("one\ntwo\nthree\nfour\nfive\nsix\n");
  logging::SetSink(std::make_shared<AppendSink>(path_));
  auto r = call("{}", path_);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  ASSERT_FALSE(r->is_error);
  std::string text = r->content.at(0).text;
  // Text() puts no line end after the last line, so the last '\n' is the one that separates the
  // handler's entry from the four lines before it.
  EXPECT_EQ(text.substr(0, text.rfind('\n')), "three\nfour\nfive\nsix");
  EXPECT_NE(text.substr(text.rfind('\n') + 1).find("msg=\"PLATFORM: TOOL 'applog_get' Invoked\""), std::string::npos)
      << text;
}

TEST_F(LogGetTest, Table) {
  // The first line ends in "\r\n", whose '\r' must not show up in the results, and the last has no
  // line end, so it is taken only once the file is at its end.
  const std::string log =
      "a ERROR one\r\nb info\nc Error two\nd info\ne error three\nf last without line end";
  struct Case {
    const char* name;
    const char* arguments;
    std::string want;
    bool is_error;
  } cases[] = {
      {"lines 0 is the default", R"({"lines":0})", "b info\nc Error two\nd info\ne error three\nf last without line end",
       false},
      {"fraction truncated", R"({"lines":2.9})", "e error three\nf last without line end", false},
      // A value (not absent, not 0) truncated: 0 lines; a negative value
      // before truncation: none.
      {"below one gives nothing", R"({"lines":0.5})", "", false},
      {"negative fraction gives nothing", R"({"lines":-0.5})", "", false},
      {"tiny negative gives nothing", R"({"lines":-1e-9})", "", false},
      {"negative gives nothing", R"({"lines":-3})", "", false},
      {"huge gives all", R"({"lines":1e300})",
       "a ERROR one\nb info\nc Error two\nd info\ne error three\nf last without line end", false},
      {"keyword without case", R"({"keyword":"ERROR"})", "a ERROR one\nc Error two\ne error three", false},
      {"keyword and lines", R"({"keyword":"error","lines":1})", "e error three", false},
      {"empty keyword is no filter", R"({"keyword":"","lines":1})", "f last without line end", false},
      {"lines as text", R"({"lines":"3"})", "parameter lines (string) is not of type float64", true},
      {"keyword as number", R"({"keyword":3})", "parameter keyword (float64) is not of type string", true},
      {"arguments not an object", R"([1])", "b info\nc Error two\nd info\ne error three\nf last without line end",
       false},
  };
  // One file serves all cases: the tool only reads it, and its log entries go to the memory sink.
  writeFile(log);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call(c.arguments, path_);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    // A result without lines still carries one content item, with empty text.
    ASSERT_EQ(r->content.size(), 1u);
    EXPECT_EQ(r->content[0].text, c.want);
    EXPECT_EQ(r->is_error, c.is_error);
  }
}

// Tells three outcomes apart: a text result, a result marked as an error, and an error returned by
// the handler itself. The last comes from opening the file; a bad path setting or an overlong line
// gives an error result.
TEST_F(LogGetTest, PathsAndFiles) {
  struct Case {
    const char* name;
    std::string content;  // written to the log first
    // Empty stands for the fixture's path_, except in the case "not configured", which passes the
    // empty path on.
    std::string path;
    std::string want;
    bool is_error;
    // When set, the handler's error text is compared with `want` and is_error is not looked at.
    bool protocol_error;
  } cases[] = {
      {"stderr", "", "stderr", "log file path is set to 'stderr', cannot read log", true, false},
      {"not configured", "", "", "log file path is not configured", true, false},
      {"missing file", "", "/nonexistent/dir/app.log", "open /nonexistent/dir/app.log: no such file or directory", false,
       true},
      {"directory", "", "/tmp", "open /tmp: not a regular file", false, true},
      {"empty file", "", "", "", false, false},
      {"fewer lines than asked", "x\ny\n", "", "x\ny", false, false},
      {"longest line taken", std::string(65535, 'a') + "\nz\n", "", std::string(65535, 'a') + "\nz", false, false},
      {"too long line", "ok\n" + std::string(65536, 'a') + "\nz\n", "",
       "error reading log file: bufio.Scanner: token too long", true, false},
      {"too long last line", std::string(65536, 'a'), "", "error reading log file: bufio.Scanner: token too long",
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(c.content);
    std::string path = c.path;
    if (path.empty() && std::string(c.name) != "not configured") path = path_;
    // The keyword matches no line, yet the read must still fail: the length is checked while a
    // line is being collected, before the filter sees it. The limit counts the line end, so 65535
    // characters pass and the 65536th ends the read.
    auto r = call(std::string(c.name) == "too long line" ? R"({"keyword":"zzz"})" : "{}", path);
    if (c.protocol_error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), c.want);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->content.at(0).text, c.want);
    EXPECT_EQ(r->is_error, c.is_error);
  }
}

// What may stand in the log's place: the tool never reads through a
// symbolic link or a hard link, nor anything but a regular file of its own
// user, and fails as when the file cannot be opened (the handler's error).
TEST_F(LogGetTest, ReadsOnlyItsOwnRegularFile) {
  // Placed beside the log, hence on the same file system, which the hard link case needs.
  const std::string secret = dir_ + "/secret.txt";
  { std::ofstream(secret) << "SECRET\n"; }
  struct Case {
    const char* name;
    // An ASSERT in here leaves only the lambda: a failed placement is recorded, and the loop still
    // goes on to the call.
    std::function<void()> place;  // puts something at path_
    std::string reason;
    bool needs_root;
  } cases[] = {
      {"symbolic link to a readable file", [&] { ASSERT_EQ(::symlink(secret.c_str(), path_.c_str()), 0); },
       "too many levels of symbolic links", false},
      {"dangling symbolic link", [&] { ASSERT_EQ(::symlink((dir_ + "/none").c_str(), path_.c_str()), 0); },
       "too many levels of symbolic links", false},
      {"hard link to a readable file", [&] { ASSERT_EQ(::link(secret.c_str(), path_.c_str()), 0); },
       "file has more than one link", false},
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); }, "not a regular file", false},
      {"another user's file",
       [&] {
         // The process is root here and could read the file whoever owns it, so the refusal has to
         // come from the ownership check.
         writeFile("SECRET\n");
         ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
       },
       "file is owned by another user", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;  // only root gives a file to another user
    // symlink, link and mkfifo fail when the name exists, and writeFile would write through a link
    // left by the case before. Removing a link leaves its target alone.
    std::remove(path_.c_str());
    c.place();
    // Opening a pipe for reading may wait for a writer: an alarm after a
    // while interrupts such a wait (and so fails the case).
    struct sigaction wake {}, old {};
    // By default SIGALRM ends the process; an empty handler merely makes the blocked call return
    // with EINTR.
    wake.sa_handler = [](int) {};
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = 0;  // no restart
    // The previous action is kept in `old` and put back only after the alarm is cancelled, so that
    // a late signal cannot meet the default action.
    ASSERT_EQ(::sigaction(SIGALRM, &wake, &old), 0);
    ::alarm(5);
    auto r = call("{}", path_);
    ::alarm(0);
    ::sigaction(SIGALRM, &old, nullptr);
    // Shows what was read and goes on, so one failing case does not hide the others.
    if (r.ok()) {
      ADD_FAILURE() << "answered " << (r->content.empty() ? "" : r->content.at(0).text);
      continue;
    }
    EXPECT_EQ(r.error().Text(), "open " + path_ + ": " + c.reason);
  }
  std::remove(path_.c_str());
  // Must go before TearDown, whose rmdir needs an empty directory.
  std::remove(secret.c_str());
}

// The case without a log path comes first, since InitLogfile records the path for the whole
// process. EXPECT_EXIT runs its block in a child process, so the exit with code 2 does not end the
// test run.
TEST(InitDiagnosticsTools, Registers) {
  EXPECT_EXIT(
      {
        toolsets::ToolsetGroup g = toolsets::NewToolsetGroup("mcp_server", "d");
        (void)InitDiagnosticsTools(g, translations::NoopTranslationHelper);
      },
      testing::ExitedWithCode(2), "logfile not initialized");
  // The file need not exist: registering only hands the path to the handler, which opens it on
  // each call.
  InitLogfile("/tmp/some.log");
  toolsets::ToolsetGroup g = toolsets::NewToolsetGroup("mcp_server", "d");
  EXPECT_TRUE(InitDiagnosticsTools(g, translations::NoopTranslationHelper).ok());
  ASSERT_EQ(g.ToolsetsByName.count("mcp_server_diagnostics"), 1u);
  const auto& ts = g.ToolsetsByName.at("mcp_server_diagnostics");
  EXPECT_EQ(ts.Description, "Tolvern MCP server Info and Diagnostics Tools");
  ASSERT_EQ(ts.ReadTools().size(), 1u);
  EXPECT_TRUE(ts.WriteTools().empty());
  EXPECT_EQ(ts.ReadTools()[0].tool.name, "mcp_server_log_get");
}

}  // namespace
}  // namespace server_cmd
