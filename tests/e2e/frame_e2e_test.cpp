// End-to-end checks of the program frame: version and its pre-run, refused
// starts, help and completion, the JORV handshake with prompts, pipelined
// input, log levels, a stop while the log's backup is compressed, error
// reports to a fake endpoint, and the harness's own checks of the child.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "tests/e2e/harness.h"

namespace e2e::frame {
namespace {

using e2e::Env;
using namespace std::chrono_literals;

const char* const kJORVToken = "TOLVERN_JORV_PERSONAL_ACCESS_TOKEN";

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string canonical(const json::Value& v) {
  json::WriteOptions o;
  o.sort_keys = true;
  return json::Write(v, o);
}

// The same program built with its error-reporting endpoint taken from
// TOLVERN_TEST_SENTRY_DSN (a test-only build beside the real one).
std::string sentryTestBinary() {
  std::string main = e2e::ServerBinary();
  return main.substr(0, main.rfind('/') + 1) + "tolvern-orlan-mcp-server-sentry-test";
}

class BinaryOverride {
 public:
  explicit BinaryOverride(const std::string& path) {
    if (const char* old = std::getenv("TOLVERN_SERVER_BINARY")) saved_ = old;
    setenv("TOLVERN_SERVER_BINARY", path.c_str(), 1);
  }
  ~BinaryOverride() {
    if (saved_.empty()) unsetenv("TOLVERN_SERVER_BINARY"); else setenv("TOLVERN_SERVER_BINARY", saved_.c_str(), 1);
  }

 private:
  std::string saved_;
};

TEST(FrameVersion, PrintsSixLinesAfterThePreRun) {
  std::string dir = e2e::TempDir();
  auto p = e2e::ServerProcess::Start({"version", "--logfile", dir + "/logs/app.log"}, {});
  ASSERT_TRUE(p);
  p->CloseStdin();
  ASSERT_EQ(p->Wait(), 0);
  std::vector<std::string> lines;
  while (auto l = p->ReadLine(2s)) lines.push_back(*l);
  ASSERT_EQ(lines.size(), 6u);
  const char* labels[] = {"Tolvern MCP Branch", "Tolvern MCP Version", "Tolvern MCP Build"};
  for (int i = 0; i < 3; ++i) {
    std::string label = labels[i];
    EXPECT_EQ(lines[i].substr(0, 22), label + std::string(22 - label.size(), ' ')) << lines[i];
  }
  EXPECT_EQ(lines[4].substr(22), "linux");
  EXPECT_EQ(lines[5].substr(22), "amd64");

  // The log file carries the process id and the start line.
  std::string logPath = dir + "/logs/app-" + std::to_string(p->pid()) + ".log";
  struct stat st {};
  ASSERT_EQ(::stat(logPath.c_str(), &st), 0) << logPath;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string log = readFile(logPath);
  EXPECT_TRUE(contains(log, "level=info msg=\"Commencing logging at level info to " + logPath + "\"")) << log;
  EXPECT_TRUE(contains(log, "msg=\"Error reporting is disabled. Errors will NOT be reported to the Tolvern error "
                            "reporting service.\""))
      << log;
  EXPECT_TRUE(p->Stderr().empty()) << p->Stderr();
}

TEST(FrameStart, RefusedStarts) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
    std::string message;
    const char* after;  // what follows the "Error:" line on standard error
  } cases[] = {
      {"unknown flag", {"--bogus"}, {}, "unknown flag: --bogus", "Usage:\n  tolvern-orlan-mcp-server [command]\n"},
      {"unknown sub-command", {"bogus"}, {}, "unknown command \"bogus\" for \"tolvern-orlan-mcp-server\"",
       "Run 'tolvern-orlan-mcp-server --help' for usage.\n"},
      {"bad flag value", {"stdio", "--insecure=maybe"}, {},
       "invalid argument \"maybe\" for \"--insecure\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax",
       "Usage:\n  tolvern-orlan-mcp-server stdio [flags]\n"},
      {"missing --url", {"stdio", "--mode", "jorv", "--logfile", "stderr"}, {}, "the --url flag is required",
       "Usage:\n  tolvern-orlan-mcp-server stdio [flags]\n"},
      {"unknown mode without --url", {"stdio", "--mode", "nope", "--logfile", "stderr"}, {},
       "the --url flag is required", "Usage:"},
      {"insecure over plain HTTP", {"stdio", "--mode", "jorv", "--url", "http://jorv.example", "--insecure", "--logfile", "stderr"},
       {}, "insecure mode is only allowed for HTTPS URLs, got: http://jorv.example", "Usage:"},
      {"insecure without a scheme", {"stdio", "--mode", "jorv", "--url", "example.com", "--insecure", "--logfile", "stderr"},
       {}, "insecure mode is only allowed for HTTPS URLs, got: example.com", "Usage:"},
      {"insecure for the default address", {"stdio", "--insecure", "--logfile", "stderr"}, {},
       "insecure mode is not allowed for host: https://orlan.tolvern.com", "Usage:"},
      {"insecure for an upper-case protected host",
       {"stdio", "--mode", "jorv", "--url", "https://API.ORLAN.TOLVERN.COM:8443", "--insecure", "--logfile", "stderr"},
       {}, "insecure mode is not allowed for host: https://API.ORLAN.TOLVERN.COM:8443", "Usage:"},
      {"bad toolset item", {"stdio", "--mode", "jorv", "--url", "https://j.example", "--toolsets", "all=x", "--logfile", "stderr"},
       {}, "unknown toolset mode x", "Usage:"},
      {"unknown mode", {"stdio", "--mode", "Orlan", "--url", "https://j.example", "--logfile", "stderr"}, {},
       "invalid mode Orlan", "Usage:"},
      {"missing JORV credential", {"stdio", "--mode", "jorv", "--url", "https://j.example", "--logfile", "stderr"}, {},
       "credential environment variable TOLVERN_JORV_PERSONAL_ACCESS_TOKEN is not set", "Usage:"},
      {"empty named credential",
       {"stdio", "--mode", "jorv", "--url", "https://j.example", "--credential", "MY_TOKEN", "--logfile", "stderr"},
       {{"MY_TOKEN", ""}, {kJORVToken, "set-but-not-named"}}, "credential environment variable MY_TOKEN is not set",
       "Usage:"},
  };
  for (const auto& c : cases) {
    auto r = e2e::Run(c.args, c.env, "", 1);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    std::string errorLine = "Error: " + c.message + "\n";
    EXPECT_TRUE(contains(r.err, errorLine + c.after)) << c.name << "\n" << r.err;
    // The failure is logged (on standard error here) with its error field.
    std::string quoted = json::QuoteString(c.message, false);
    EXPECT_TRUE(contains(r.err, "level=error msg=\"Error running MCP server\" error=" + quoted + "\n"))
        << c.name << "\n" << r.err;
  }
}

TEST(FrameStart, HelpAndCompletion) {
  // A persistent flag with its value may follow --help.
  for (auto args : {std::vector<std::string>{"--help"}, {"--help", "--logfile", "stderr"}}) {
    auto help = e2e::Run(args, {});
    EXPECT_EQ(help.status, 0) << args.size();
    EXPECT_TRUE(help.out.starts_with("Usage:\n  tolvern-orlan-mcp-server [command]\n\nAvailable Commands:\n")) << help.out;
    EXPECT_TRUE(contains(help.out, "  stdio       Launches the Tolvern MCP server in stdio mode\n"));
  }
  auto stdioHelp = e2e::Run({"help", "stdio", "--logfile", "stderr"}, {});
  EXPECT_EQ(stdioHelp.status, 0);
  EXPECT_TRUE(stdioHelp.out.starts_with("Launches the Tolvern MCP server in stdio mode.\n\n")) << stdioHelp.out;
  EXPECT_TRUE(contains(stdioHelp.out, "      --toolsets strings         Toolsets to enable (all=r will set everything to "
                                      "read-only) (default [all])\n"));
  auto bash = e2e::Run({"completion", "bash", "--logfile", "stderr"}, {});
  EXPECT_EQ(bash.status, 0);
  EXPECT_TRUE(contains(bash.out, "complete -o default -F __tolvern_orlan_mcp_server_complete tolvern-orlan-mcp-server"))
      << bash.out;
  for (const char* shell : {"zsh", "fish", "powershell"}) {
    auto r = e2e::Run({"completion", shell, "--logfile", "stderr"}, {});
    EXPECT_EQ(r.status, 0) << shell;
    EXPECT_TRUE(contains(r.out, "stdio")) << shell;
  }
}

class JORVSession : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = e2e::ServerProcess::Start({"stdio", "--mode", "jorv", "--url", jorv_.url(), "--logfile", "stderr"},
                                        {{kJORVToken, "jorv-token-123"}});
    ASSERT_TRUE(server_);
  }
  e2e::FakeHttpServer jorv_;
  std::unique_ptr<e2e::ServerProcess> server_;
};

TEST_F(JORVSession, HandshakePromptsAndHousekeeping) {
  json::Value init = server_->Initialize();
  ASSERT_TRUE(init.is_object()) << server_->Stderr();
  EXPECT_EQ(init.find("serverInfo")->find("name")->as_string(), "Tolvern JORV");
  EXPECT_EQ(init.find("serverInfo")->find("version")->as_string(), "0.0.1");
  const json::Value* caps = init.find("capabilities");
  EXPECT_EQ(canonical(*caps->find("logging")), "{}");
  EXPECT_EQ(canonical(*caps->find("prompts")), R"({"listChanged":false})");
  EXPECT_EQ(canonical(*caps->find("resources")), R"({"listChanged":false,"subscribe":false})");
  std::string instructions = init.find("instructions")->as_string();
  EXPECT_TRUE(instructions.starts_with("## Opening a web browser")) << instructions.substr(0, 80);
  EXPECT_TRUE(instructions.ends_with("\n\n\nThis tool is configured to run in Tolvern JORV mode.\n\n"));
  EXPECT_TRUE(contains(instructions, "Try whatever you can."));

  json::Value list = server_->Request("prompts/list");
  EXPECT_EQ(canonical(*list.find("result")),
            R"({"prompts":[{"arguments":[{"description":"The pull-request URL","name":"pullRequestURL","required":true}],)"
            R"("description":"This prompt is used to analyze the failure of a test case.\n","name":"analyse-failure"}]})");

  json::Value got = server_->Request(
      "prompts/get", json::Value{{"name", "analyse-failure"},
                                 {"arguments", json::Value{{"pullRequestURL", "https://github.com/o/r/pull/7"}}}});
  const json::Value* result = got.find("result");
  ASSERT_NE(result, nullptr) << json::Write(got);
  EXPECT_EQ(result->find("description")->as_string(), "This prompt is used to analyze the failure of a test case.\n");
  const json::Array& messages = result->find("messages")->as_array();
  ASSERT_EQ(messages.size(), 2u);
  // The file's "system" role goes out as "user", which clients accept.
  EXPECT_EQ(messages[0].find("role")->as_string(), "user");
  EXPECT_EQ(messages[1].find("role")->as_string(), "user");
  EXPECT_EQ(messages[1].find("content")->find("type")->as_string(), "text");
  EXPECT_TRUE(contains(messages[1].find("content")->find("text")->as_string(),
                       "\"https://github.com/o/r/pull/7\" failed with the following error message:\n"));

  json::Value empty = server_->Request(
      "prompts/get", json::Value{{"name", "analyse-failure"}, {"arguments", json::Value{{"pullRequestURL", ""}}}});
  ASSERT_NE(empty.find("result"), nullptr) << json::Write(empty);
  EXPECT_TRUE(contains(json::Write(empty), R"(\"\" failed with the following error message:)"));

  json::Value missing = server_->Request("prompts/get", json::Value{{"name", "analyse-failure"}});
  ASSERT_NE(missing.find("error"), nullptr) << json::Write(missing);
  EXPECT_EQ(missing.find("error")->find("message")->as_string(),
            "error creating mcp prompt result: error getting argument pullRequestURL");

  EXPECT_EQ(canonical(*server_->Request("ping").find("result")), "{}");
  EXPECT_EQ(canonical(*server_->Request("logging/setLevel", json::Value{{"level", "debug"}}).find("result")), "{}");
  EXPECT_EQ(canonical(*server_->Request("resources/list").find("result")), R"({"resources":[]})");
  EXPECT_EQ(canonical(*server_->Request("resources/templates/list").find("result")), R"({"resourceTemplates":[]})");

  server_->CloseStdin();
  EXPECT_EQ(server_->Wait(), 0);
  std::string log = server_->Stderr();
  EXPECT_TRUE(contains(log, "msg=\"Starting Tolvern MCP in stdio mode: " + jorv_.url() + "\"")) << log;
  EXPECT_TRUE(contains(log, "msg=\"Replacing argument pullRequestURL with value https://github.com/o/r/pull/7\""));
  EXPECT_FALSE(contains(log, "Server error")) << log;
}

TEST_F(JORVSession, TerminateSignalEndsServingWithStatusZero) {
  ASSERT_TRUE(server_->Initialize().is_object());
  server_->Kill(SIGTERM);
  EXPECT_EQ(server_->Wait(), 0);
  EXPECT_TRUE(contains(server_->Stderr(), "level=error msg=\"Server error: context canceled\" error=\"context canceled\"\n"))
      << server_->Stderr();
}

TEST(FrameStart, PlatformModeIsOrlanWithTheDefaultAddress) {
  auto r = e2e::Run({"stdio", "--mode", "platform", "--logfile", "stderr"}, {}, "", 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "level=warning msg=\"The 'platform' mode is deprecated, please use 'orlan' instead.\"\n"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "msg=\"Starting Tolvern MCP in stdio mode: https://orlan.tolvern.com\"\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "Error: organization ID must be set for Orlan mode\n")) << r.err;
}

TEST(FrameLogging, NoLogLineShowsAPasswordInAURL) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> present;
  } cases[] = {
      {"refused insecure host",
       {"stdio", "--mode", "jorv", "--url", "https://bob:s3cret@api.tolvern.com/x", "--insecure"},
       {"msg=\"Starting Tolvern MCP in stdio mode: https://bob:***@api.tolvern.com/x\"",
        "Error: insecure mode is not allowed for host: https://bob:***@api.tolvern.com/x\n"}},
      {"refused plain HTTP", {"stdio", "--mode", "jorv", "--url", "http://bob:s3cret@h.example", "--insecure"},
       {"Error: insecure mode is only allowed for HTTPS URLs, got: http://bob:***@h.example\n"}},
      // Without a scheme the Orlan mode reads the text as an https URL.
      {"Orlan URL without a scheme", {"-v", "stdio", "--url", "bob:s3cret@127.0.0.1:1"},
       {"msg=\"Starting Tolvern MCP in stdio mode: bob:***@127.0.0.1:1\"",
        "msg=\"Creating Orlan config for bob:***@127.0.0.1:1 with organization ID \"",
        "Error: organization ID must be set for Orlan mode\n"}},
      {"insecure without a scheme", {"stdio", "--mode", "jorv", "--url", "bob:s3cret@h.example", "--insecure"},
       {"Error: insecure mode is only allowed for HTTPS URLs, got: bob:***@h.example\n"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--logfile", "stderr"});
    auto r = e2e::Run(args, {}, "", 1);
    EXPECT_EQ(r.status, 1) << c.name;
    for (const auto& p : c.present) EXPECT_TRUE(contains(r.err, p)) << c.name << ": " << p << "\n" << r.err;
    EXPECT_FALSE(contains(r.err, "s3cret")) << c.name << "\n" << r.err;
  }
}

TEST(FramePipelined, EveryReplyArrivesAfterInputEnds) {
  e2e::FakeHttpServer jorv;
  std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n";
  for (int id = 2; id <= 9; ++id) {
    const char* method = id % 3 == 0 ? "ping" : id % 3 == 1 ? "prompts/list" : "tools/list";
    input += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + "\"}\n";
  }
  input += R"({"jsonrpc":"2.0","id":"last","method":"prompts/get","params":{"name":"analyse-failure","arguments":{"pullRequestURL":"u"}}})"
           "\n";
  auto r = e2e::Run({"stdio", "--mode", "jorv", "--url", jorv.url(), "--logfile", "stderr"}, {{kJORVToken, "t"}}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> ids;
  std::stringstream ss(r.out);
  for (std::string line; std::getline(ss, line);) {
    auto v = json::Parse(line);
    ASSERT_TRUE(v.ok()) << line;
    ids.push_back(json::Write(*v->find("id")));
  }
  std::vector<std::string> want = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "\"last\""};
  EXPECT_EQ(ids, want) << r.out;
}

TEST(FrameLogging, LevelFromEnvironmentAndVerbose) {
  struct Case {
    const char* name;
    Env env;
    std::vector<std::string> extra;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"default info", {}, {}, {"msg=\"Commencing logging at level info to stderr\""}, {"level=debug"}},
      {"DEBUG from the environment", {{"TOLVERN_ORLAN_MCP_LOG_LEVEL", "DEBUG"}}, {},
       {"msg=\"Commencing logging at level debug to stderr\"",
        "level=debug msg=\"Configuring error reporting\" Environment=development"},
       {}},
      {"unknown name falls back to info", {{"TOLVERN_ORLAN_MCP_LOG_LEVEL", "verbose"}}, {},
       {"msg=\"Commencing logging at level info to stderr\""}, {"level=debug", "verbose"}},
      {"error hides the start line", {{"TOLVERN_ORLAN_MCP_LOG_LEVEL", "error"}}, {}, {}, {"Commencing"}},
      {"--verbose wins over the environment", {{"TOLVERN_ORLAN_MCP_LOG_LEVEL", "error"}}, {"-v"},
       {"msg=\"Commencing logging at level debug to stderr\"", "msg=\"Error reporting initialized successfully\""},
       {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"version", "--logfile", "stderr"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = e2e::Run(args, c.env);
    EXPECT_EQ(r.status, 0) << c.name;
    for (const auto& p : c.present) EXPECT_TRUE(contains(r.err, p)) << c.name << ": " << p << "\n" << r.err;
    for (const auto& a : c.absent) EXPECT_FALSE(contains(r.err, a)) << c.name << ": " << a << "\n" << r.err;
  }
}

// Bytes that gzip cannot shrink, the same on every run, made block by
// block: a log of the full size limit without holding it in memory.
class Incompressible {
 public:
  void Fill(char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      x_ ^= x_ << 13;
      x_ ^= x_ >> 17;
      x_ ^= x_ << 5;
      p[i] = static_cast<char>(x_);
    }
  }

 private:
  uint32_t x_ = 2463534242u;
};

// Whether `read` (bytes into the buffer; 0 at the end, negative on a
// failure) gives exactly the first `size` bytes of Incompressible.
bool givesIncompressible(const std::function<long(char*, size_t)>& read, size_t size) {
  Incompressible want;
  std::vector<char> got(1 << 20), expected(1 << 20);
  size_t total = 0;
  for (;;) {
    long n = read(got.data(), got.size());
    if (n <= 0) return n == 0 && total == size;
    total += static_cast<size_t>(n);
    if (total > size) return false;
    want.Fill(expected.data(), static_cast<size_t>(n));
    if (std::memcmp(got.data(), expected.data(), static_cast<size_t>(n)) != 0) return false;
  }
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += n + " ";
  return out;
}

// A log that has reached its size limit when the server starts is moved
// aside and compressed on a background thread. However the process ends
// while that runs, the backup stays whole (as it was, or wholly
// compressed) and no partial file is left beside it.
TEST(FrameLogging, EndDuringCompressionLeavesNoPartialFile) {
  constexpr size_t kLimit = 100u * 1024 * 1024;  // the log's size limit
  e2e::FakeHttpServer jorv;
  struct Case {
    const char* name;
    // Ends the serving process; none: the command fails by itself.
    std::function<void(e2e::ServerProcess&)> end;
  } cases[] = {
      {"terminate signal", [](e2e::ServerProcess& p) { p.Kill(SIGTERM); }},
      {"interrupt signal", [](e2e::ServerProcess& p) { p.Kill(SIGINT); }},
      {"end of input", [](e2e::ServerProcess& p) { p.CloseStdin(); }},
      {"failed command", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = e2e::TempDir();
    struct Removal {
      std::string dir;
      ~Removal() { std::filesystem::remove_all(dir); }
    } removal{dir};
    {
      // Moved into the log's place once its name (with the process id) is known.
      std::ofstream out(dir + "/full.log", std::ios::binary);
      Incompressible bytes;
      std::vector<char> block(1 << 20);
      for (size_t done = 0; done < kLimit; done += block.size()) {
        bytes.Fill(block.data(), block.size());
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
      ASSERT_TRUE(out.good());
    }
    Env env;
    if (c.end) env[kJORVToken] = "jorv-token-123";  // without it the command fails
    std::string prefix;
    auto server = e2e::ServerProcess::Start(
        {"stdio", "--mode", "jorv", "--url", jorv.url(), "--logfile", dir + "/app.log"}, env, false, [&](pid_t pid) {
          prefix = "app-" + std::to_string(pid);
          EXPECT_EQ(::rename((dir + "/full.log").c_str(), (dir + "/" + prefix + ".log").c_str()), 0);
        });
    ASSERT_NE(server, nullptr);
    if (!c.end) server->ExpectStatus(1);
    if (c.end) {
      ASSERT_TRUE(server->Initialize().is_object()) << server->Stderr();
      // The stop comes while a part of the compressed backup is written.
      auto compressing = [&] {
        for (const auto& n : namesIn(dir)) {
          std::error_code ec;
          if (n.ends_with(".gz.tmp") && std::filesystem::file_size(dir + "/" + n, ec) > 0 && !ec) return true;
        }
        return false;
      };
      ASSERT_TRUE(test_support::WaitFor(compressing, 30s)) << joined(namesIn(dir));
      c.end(*server);
    }
    EXPECT_EQ(server->Wait(), c.end ? 0 : 1) << server->Stderr();

    // The new log, and the backup whole under one of its two names.
    std::vector<std::string> names = namesIn(dir);
    ASSERT_EQ(names.size(), 2u) << joined(names);
    auto log = std::find(names.begin(), names.end(), prefix + ".log");
    ASSERT_NE(log, names.end()) << joined(names);
    names.erase(log);
    const std::string backup = names[0];
    EXPECT_TRUE(backup.starts_with(prefix + "-")) << backup;
    const std::string path = dir + "/" + backup;
    if (backup.ends_with(".log.gz")) {
      gzFile gz = gzopen(path.c_str(), "rb");
      ASSERT_NE(gz, nullptr);
      EXPECT_TRUE(givesIncompressible(
          [gz](char* p, size_t n) { return static_cast<long>(gzread(gz, p, static_cast<unsigned>(n))); }, kLimit))
          << "not the whole backup, compressed";
      gzclose(gz);
    } else {
      ASSERT_TRUE(backup.ends_with(".log")) << backup;
      std::ifstream in(path, std::ios::binary);
      EXPECT_TRUE(givesIncompressible(
          [&in](char* p, size_t n) {
            in.read(p, static_cast<std::streamsize>(n));
            return in.bad() ? -1L : static_cast<long>(in.gcount());
          },
          kLimit))
          << "not the whole backup";
    }
  }
}

TEST(FrameErrorReporting, FailedStartSendsOneEvent) {
  e2e::FakeHttpServer sentry;
  sentry.On("POST", "/api/42/envelope/", e2e::Reply{200, "{}", "application/json", {}, 0ms});
  std::string dsn = "http://publickey@127.0.0.1:" + std::to_string(sentry.port()) + "/42";
  BinaryOverride binary(sentryTestBinary());
  ASSERT_EQ(::access(sentryTestBinary().c_str(), X_OK), 0) << "not built: " << sentryTestBinary();

  auto r = e2e::Run({"--error-reporting", "stdio", "--mode", "jorv", "--logfile", "stderr"},
                    {{"TOLVERN_TEST_SENTRY_DSN", dsn}}, "", 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "Error reporting is enabled. Errors will be reported to the Tolvern error reporting "
                              "service."))
      << r.err;
  auto reqs = sentry.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  auto auth = reqs[0].Header("X-Sentry-Auth");
  ASSERT_TRUE(auth);
  EXPECT_TRUE(contains(*auth, "sentry_key=publickey")) << *auth;
  EXPECT_TRUE(contains(reqs[0].body, "\"value\":\"the --url flag is required\"")) << reqs[0].body;
  EXPECT_TRUE(contains(reqs[0].body, "\"environment\":\"development\"")) << reqs[0].body;

  // Reporting not asked for: the event is dropped, with a debug note.
  sentry.ClearRequests();
  auto off = e2e::Run({"-v", "stdio", "--mode", "jorv", "--logfile", "stderr"}, {{"TOLVERN_TEST_SENTRY_DSN", dsn}},
                      "", 1);
  EXPECT_EQ(off.status, 1);
  EXPECT_TRUE(contains(off.err, "msg=\"Error reporting suppressed for: &{EventID:")) << off.err;
  EXPECT_TRUE(sentry.Requests().empty());

  // A successful command sends nothing.
  auto version = e2e::Run({"--error-reporting", "version", "--logfile", "stderr"}, {{"TOLVERN_TEST_SENTRY_DSN", dsn}});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(sentry.Requests().empty());
}

TEST(FrameErrorReporting, FlushGivesUpAfterTwoSeconds) {
  e2e::FakeHttpServer sentry;
  sentry.On("POST", "/api/42/envelope/", e2e::Reply{200, "{}", "application/json", {}, 30s});
  BinaryOverride binary(sentryTestBinary());
  auto start = std::chrono::steady_clock::now();
  auto r = e2e::Run({"--error-reporting", "stdio", "--mode", "jorv", "--logfile", "stderr"},
                    {{"TOLVERN_TEST_SENTRY_DSN", "http://k@127.0.0.1:" + std::to_string(sentry.port()) + "/42"}}, "", 1);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1);
  ASSERT_TRUE(sentry.WaitForRequests(1));
  // The endpoint holds its answer for 30 s; the program ends after its 2 s flush.
  EXPECT_LT(elapsed, 20s);
}

TEST(FrameErrorReporting, ProgramWithoutEndpointIgnoresTheTestSetting) {
  e2e::FakeHttpServer sentry;
  auto r = e2e::Run({"--error-reporting", "stdio", "--mode", "jorv", "--logfile", "stderr"},
                    {{"TOLVERN_TEST_SENTRY_DSN", "http://k@127.0.0.1:" + std::to_string(sentry.port()) + "/42"}}, "", 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "level=warning msg=\"Sentry DSN is not set. Error reporting will NOT be reported.\""))
      << r.err;
  EXPECT_TRUE(contains(r.err, "Error reporting is disabled. Errors will NOT be reported"));
  EXPECT_TRUE(sentry.Requests().empty());
}

}  // namespace

// The server gets the sanitizers' options of the test run (so that a
// sanitizer build of it reports as asked), and nothing else of the runner's.
TEST(Harness, ChildEnvironment) {
  const std::vector<std::string> passed = {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};
  std::map<std::string, std::optional<std::string>> saved;
  for (const auto& name : std::vector<std::string>{"TOLVERN_SERVER_BINARY", "TOLVERN_HARNESS_UNSEEN"}) {
    const char* v = std::getenv(name.c_str());
    saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::string> want;
  for (const auto& name : passed) {
    // A sanitizer reads its options at start: changing them now is harmless.
    const char* v = std::getenv(name.c_str());
    if (!v) {
      saved[name] = std::nullopt;
      setenv(name.c_str(), "verbosity=0", 1);
    }
    want[name] = std::getenv(name.c_str());
  }
  setenv("TOLVERN_SERVER_BINARY", "/usr/bin/env", 1);
  setenv("TOLVERN_HARNESS_UNSEEN", "1", 1);
  auto r = e2e::Run({}, {{"GIVEN", "yes"}});
  for (const auto& [name, v] : saved) {
    if (v) setenv(name.c_str(), v->c_str(), 1); else unsetenv(name.c_str());
  }
  EXPECT_EQ(r.status, 0);
  for (const auto& [name, value] : want) EXPECT_TRUE(contains(r.out, name + "=" + value + "\n")) << name << "\n" << r.out;
  EXPECT_TRUE(contains(r.out, "GIVEN=yes\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "TOLVERN_HARNESS_UNSEEN")) << r.out;
}

// Every bad ending of the server fails the test that started it, and a good
// one does not: the probe server, told to end badly once serving is over,
// stands in for it, and the failures are caught here instead of failing
// this test.
TEST(Harness, FailsEveryBadEnding) {
  using e2e::ServerProcess;
  const BinaryOverride probe(TOLVERN_PROBE_SERVER);
  auto none = [](ServerProcess&) {};
  struct Case {
    const char* name;
    const char* ending;  // TOLVERN_PROBE_ENDING
    // What the test does before it is done with the process; none: Run.
    std::function<void(ServerProcess&)> act;
    int run_status;    // what Run expects
    const char* want;  // in the one failure; "" for none
  } cases[] = {
      {"clean end of input", "", none, 0, ""},
      {"abort after the end of input", "abort", none, 0, "the server ended by signal SIGABRT, not with status 0"},
      {"hang at the end of input", "hang", none, 0, "the server hung: it had not exited 1000 ms after its input ended"},
      {"status 3 at the end of input", "exit3", none, 0, "the server ended with status 3, not with status 0"},
      {"status 3 waited for, not checked", "exit3", [](ServerProcess& p) {
         p.CloseStdin();
         p.Wait();
       }, 0, "the server ended with status 3, not with status 0"},
      {"status 3 expected", "exit3", [](ServerProcess& p) { p.ExpectStatus(3); }, 0, ""},
      {"status 1 expected, 0 given", "", [](ServerProcess& p) { p.ExpectStatus(1); }, 0,
       "the server ended with status 0, not with status 1"},
      // Once it answers, the server watches the stop signals.
      {"stop signal", "", [](ServerProcess& p) {
         p.Initialize();
         p.Kill(SIGTERM);
       }, 0, ""},
      {"hang after a stop signal", "hang", [](ServerProcess& p) {
         p.Initialize();
         p.Kill(SIGINT);
       }, 0, "the server hung: it had not exited 1000 ms after SIGINT"},
      {"killed by the test", "hang", [](ServerProcess& p) { p.Kill(SIGKILL); }, 0, ""},
      {"Run, clean", "", nullptr, 0, ""},
      {"Run, abort", "abort", nullptr, 0, "the server ended by signal SIGABRT, not with status 0"},
      {"Run, hang", "hang", nullptr, 0, "the server hung: it had not exited 1000 ms after its input ended"},
      {"Run, status 3", "exit3", nullptr, 0, "the server ended with status 3, not with status 0"},
      {"Run, status 3 expected", "exit3", nullptr, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The hung ones are killed sooner; the others have the usual time.
    std::optional<e2e::LimitOverride> limit;
    if (std::string(c.ending) == "hang") limit.emplace(e2e::LimitOverride::kEnd, 1s);
    Env env;
    if (*c.ending) env["TOLVERN_PROBE_ENDING"] = c.ending;
    std::unique_ptr<ServerProcess> server;
    if (c.act) {
      server = ServerProcess::Start({}, env);
      ASSERT_NE(server, nullptr);
    }
    testing::TestPartResultArray failures;
    {
      testing::ScopedFakeTestPartResultReporter spy(testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                    &failures);
      if (server) {
        c.act(*server);
        server.reset();
      } else {
        e2e::Run({}, env, "", c.run_status);
      }
    }
    std::string seen;
    for (int i = 0; i < failures.size(); ++i) seen += std::string(failures.GetTestPartResult(i).message()) + "\n";
    EXPECT_EQ(failures.size(), *c.want ? 1 : 0) << seen;
    if (*c.want) {
      EXPECT_TRUE(contains(seen, c.want)) << seen;
    }
  }
}

// Once Wait has seen the end, the harness hands back all the server wrote:
// its readers are held until then, so that all of it is still in the pipes.
TEST(Harness, HandsBackAllOutputOnceTheEndIsSeen) {
  const BinaryOverride probe(TOLVERN_PROBE_SERVER);
  auto server = e2e::ServerProcess::Start({}, {{"TOLVERN_PROBE_ENDING", "farewell"}});
  ASSERT_NE(server, nullptr);
  server->HoldReadersUntilExit();
  server->CloseStdin();
  ASSERT_EQ(server->Wait(), 0);
  std::vector<std::string> want;
  for (int i = 0; i < 100; ++i) want.push_back("farewell " + std::to_string(i));
  std::string err;
  for (const auto& line : want) err += line + "\n";
  EXPECT_EQ(server->Stderr(), err);
  want.push_back("no line end");
  std::vector<std::string> out;
  while (auto line = server->ReadLine(0ms)) out.push_back(*line);
  EXPECT_EQ(out, want);
}

// A pipe that a process the server left behind holds open past the exit
// fails the test, naming the pipe and that process, and holds up the
// harness no longer than DrainLimit.
TEST(Harness, FailsOutputHeldOpenPastTheExit) {
  const BinaryOverride probe(TOLVERN_PROBE_SERVER);
  const e2e::LimitOverride limit(e2e::LimitOverride::kDrain, 2s);
  auto server = e2e::ServerProcess::Start({}, {{"TOLVERN_PROBE_ENDING", "orphan"}});
  ASSERT_NE(server, nullptr);
  testing::TestPartResultArray failures;
  int status = -1;
  {
    testing::ScopedFakeTestPartResultReporter spy(testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                  &failures);
    server->CloseStdin();
    status = server->Wait();
  }
  EXPECT_EQ(status, 0);
  const std::string err = server->Stderr();
  const std::string mark = "left behind ";
  const size_t at = err.find(mark);
  ASSERT_NE(at, std::string::npos) << err;
  const pid_t orphan = std::atoi(err.c_str() + at + mark.size());
  ASSERT_GT(orphan, 0) << err;
  server.reset();
  // The harness is done with the server while the process left behind still
  // holds the pipe: it did not wait for it.
  EXPECT_EQ(kill(orphan, 0), 0);
  kill(orphan, SIGKILL);
  std::string seen;
  for (int i = 0; i < failures.size(); ++i) seen += std::string(failures.GetTestPartResult(i).message()) + "\n";
  ASSERT_EQ(failures.size(), 1) << seen;
  EXPECT_TRUE(contains(seen, "the server's stdout (held by a process the server left behind: pid " +
                                 std::to_string(orphan) + ": " + TOLVERN_PROBE_SERVER + ") was still open 2000 ms"))
      << seen;
}

}  // namespace e2e::frame
