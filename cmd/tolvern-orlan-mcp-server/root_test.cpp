// Tests of the start-up steps: log path, log level, logger set-up, the
// insecure-URL check, the version text and the MCP server of a mode.
#include "cmd/tolvern-orlan-mcp-server/root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmd/tolvern-orlan-mcp-server/log_setup.h"
#include "cmd/tolvern-orlan-mcp-server/logfile.h"
#include "cmd/tolvern-orlan-mcp-server/mode_runs.h"
#include "lib/json/json.h"
#include "lib/modes.h"

namespace server_cmd {
namespace {

TEST(AddPIDToFilenameTest, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/tmp/orlan-mcp-app.log", "/tmp/orlan-mcp-app-4242.log"},
      {"mylog", "mylog-4242"},
      {"logs.d/app", "logs.d/app-4242"},
      {".log", "-4242.log"},
      {"", "-4242"},
      {"a.tar.gz", "a.tar-4242.gz"},
      {"STDERR", "STDERR-4242"},
  };
  for (const auto& c : cases) EXPECT_EQ(addPIDToFilename(c.in, 4242), c.want) << c.in;
}

class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  ~EnvGuard() {
    if (saved_) setenv(name_, saved_->c_str(), 1); else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(GetLogLevelTest, FromEnvironment) {
  EnvGuard guard(kLogLevelEnv);
  struct Case {
    const char* value;  // nullptr: unset
    logging::Level want;
  } cases[] = {
      {nullptr, logging::Level::Info}, {"", logging::Level::Info},       {"DEBUG", logging::Level::Debug},
      {"warn", logging::Level::Warning}, {"verbose", logging::Level::Info}, {" error", logging::Level::Info},
      {"Trace", logging::Level::Trace},
  };
  for (const auto& c : cases) {
    if (c.value) setenv(kLogLevelEnv, c.value, 1); else unsetenv(kLogLevelEnv);
    EXPECT_EQ(GetLogLevel(), c.want) << (c.value ? c.value : "(unset)");
  }
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ConfigureLoggingTest, StartLineNamesLevelAndPath) {
  std::string dir = ::testing::TempDir() + "/cfglog-" + std::to_string(::getpid());
  struct Case {
    logging::Level level;
    const char* want;  // nullptr: no start line
  } cases[] = {
      {logging::Level::Info, "level=info msg=\"Commencing logging at level info to "},
      {logging::Level::Warning, nullptr},
      {logging::Level::Debug, "level=info msg=\"Commencing logging at level debug to "},
      {logging::Level::Error, nullptr},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string path = dir + "/sub/log-" + std::to_string(i++) + ".log";
    configureLogging(c.level, path);
    logging::Error("marker");
    logging::SetSink(logging::StderrSink());  // closes the file
    std::string text = readAll(path);
    if (c.want) {
      EXPECT_NE(text.find(std::string(c.want) + path + "\""), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("Commencing"), std::string::npos) << text;
    }
    EXPECT_NE(text.find("msg=marker"), std::string::npos);
  }
  logging::SetLevel(logging::Level::Info);
  std::filesystem::remove_all(dir);
}

TEST(ValidateInsecureURLTest, Table) {
  struct Case {
    const char* url;
    bool insecure;
    const char* error;  // nullptr: allowed
  } cases[] = {
      {"http://orlan.tolvern.com", false, nullptr},
      {"example.com", true, "insecure mode is only allowed for HTTPS URLs, got: example.com"},
      // A password never shows, also in a URL without a scheme.
      {"bob:s3cret@h.example/x", true, "insecure mode is only allowed for HTTPS URLs, got: bob:***@h.example/x"},
      {"http://bob:s3cret@h.example", true, "insecure mode is only allowed for HTTPS URLs, got: http://bob:***@h.example"},
      {"https://bob:s3cret@api.tolvern.com", true, "insecure mode is not allowed for host: https://bob:***@api.tolvern.com"},
      {"http://10.0.0.1", true, "insecure mode is only allowed for HTTPS URLs, got: http://10.0.0.1"},
      {"https://10.0.0.1:8443/x", true, nullptr},
      {"https://[::1]:8443", true, nullptr},
      {"https://jorv.internal.example", true, nullptr},
      {"https://orlan.tolvern.com", true, "insecure mode is not allowed for host: https://orlan.tolvern.com"},
      {"https://tolvern.com", true, "insecure mode is not allowed for host: https://tolvern.com"},
      {"https://api.tolvern.com:443/p", true, "insecure mode is not allowed for host: https://api.tolvern.com:443/p"},
      {"https://API.ORLAN.TOLVERN.COM", true, "insecure mode is not allowed for host: https://API.ORLAN.TOLVERN.COM"},
      {"https://api.tolvern.com.", true, "insecure mode is not allowed for host: https://api.tolvern.com."},
      {"https://nottolvern.com", true, nullptr},
      {"https://tolvern.com.evil.example", true, nullptr},
      {"://x", true, "invalid URL: parse \"://x\": missing protocol scheme"},
  };
  for (const auto& c : cases) {
    support::Error err = validateInsecureURL(c.url, c.insecure);
    if (c.error) {
      EXPECT_EQ(err.Text(), c.error) << c.url;
    } else {
      EXPECT_FALSE(err) << c.url << ": " << err.Text();
    }
  }
}

TEST(VersionTest, SixPaddedLines) {
  std::string text = versionText();
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(lines[0].starts_with("Tolvern MCP Branch    "));
  EXPECT_TRUE(lines[1].starts_with("Tolvern MCP Version   "));
  EXPECT_TRUE(lines[2].starts_with("Tolvern MCP Build     "));
  for (const auto& l : lines) EXPECT_NE(l[21], ' ' == l[22] ? 'x' : 'y');
  EXPECT_EQ(lines[4].substr(22), "linux");
  EXPECT_EQ(lines[5].substr(22), "amd64");
}

TEST(LogfileTest, RecordedOnce) {
  // Another test may have recorded a path already; either way the first
  // one stays.
  InitLogfile("/tmp/first.log");
  std::string first = GetLogfile();
  EXPECT_FALSE(first.empty());
  InitLogfile("/tmp/second.log");
  EXPECT_EQ(GetLogfile(), first);
}

TEST(NewMCPServerTest, IdentityInstructionsAndCapabilities) {
  for (const char* key : {"orlan", "jorv"}) {
    auto mode = servers::GetServerMode(key);
    auto server = newMCPServer(*mode);
    ASSERT_TRUE(server.ok()) << server.error().Text();
    auto reply = json::Parse(*mcp::LineSession(**server).Handle(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"));
    ASSERT_TRUE(reply.ok());
    const json::Value* result = reply->find("result");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->find("serverInfo")->find("name")->as_string(), mode->Name);
    EXPECT_EQ(result->find("serverInfo")->find("version")->as_string(), "0.0.1");
    EXPECT_EQ(json::Write(*result->find("capabilities")),
              R"({"logging":{},"prompts":{"listChanged":false},"resources":{"listChanged":false,"subscribe":false}})");
    EXPECT_EQ(result->find("instructions")->as_string(),
              *mode->GetInstructions() + "\nThis tool is configured to run in " + mode->Name + " mode.\n\n");
  }
}

TEST(ModeRunTest, SetUpFailures) {
  EnvGuard orlan(kOrlanCredentialEnv);
  EnvGuard jorv(kJORVCredentialEnv);
  unsetenv(kOrlanCredentialEnv);
  setenv(kJORVCredentialEnv, "", 1);
  toolsets::Options options = *toolsets::AsToolsetOptions({"all"});
  auto jorvMode = *servers::GetServerMode("jorv");
  auto orlanMode = *servers::GetServerMode("orlan");
  EXPECT_EQ(RunJORV(jorvMode, "http://127.0.0.1:1", "", false, options, nullptr).Text(),
            "credential environment variable TOLVERN_JORV_PERSONAL_ACCESS_TOKEN is not set");
  EXPECT_EQ(RunJORV(jorvMode, "http://127.0.0.1:1", "MY_UNSET_VAR_X", false, options, nullptr).Text(),
            "credential environment variable MY_UNSET_VAR_X is not set");
  EXPECT_EQ(RunJORV(jorvMode, "", "", false, options, nullptr).Text(), "the --url flag is required for JORV mode");
  // The organization id is checked before the credential.
  EXPECT_EQ(RunOrlan(orlanMode, "https://orlan.tolvern.com", "", false, options, nullptr, "").Text(),
            "organization ID must be set for Orlan mode");
  EXPECT_EQ(RunOrlan(orlanMode, "https://orlan.tolvern.com", "", false, options, nullptr, "org-1").Text(),
            "credential environment variable TOLVERN_PERSONAL_ACCESS_TOKEN is not set");
}

}  // namespace
}  // namespace server_cmd
