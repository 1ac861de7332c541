// End-to-end tests of large messages: a tool answer of several megabytes and
// a huge request line are answered in bounded memory, and the memory goes
// back once the server is idle.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/support/helpers.h"

namespace e2e::large_reply {
namespace {

using test_support::Repeated;

// Sanitizer runtimes keep freed memory in quarantine: sizes mean nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif

// A field of /proc/PID/status in kB ("VmRSS:", "VmHWM:").
long StatusKB(pid_t pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

void ResetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// Waits (a loaded machine may be slow) for the resident size to fall under `kb`.
bool RssFallsUnder(pid_t pid, long kb) {
  for (int i = 0; i < 300; ++i) {
    if (StatusKB(pid, "VmRSS:") < kb) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::string Manifests(int n) {
  std::string body = R"({"manifests":[)";
  for (int i = 0; i < n; ++i) {
    if (i) body += ',';
    std::string id = std::to_string(i);
    body += R"({"audit":{"when":"2026-01-02T03:04:05.123456Z","who":"user-)" + id +
            R"(@example.com"},"categories":["security","scan-)" + id +
            R"("],"contributions":[{"contributionType":"ACTION","description":"Runs the <scanner> \"x\"\n\u2013 )" +
            id + R"("}],"extensionId":"ext-)" + id + R"(","manifestVersion":3,"name":"Extension )" + id +
            R"(","public":true,"tags":["alpha","t)" + id + R"("],"version":"1.0.)" + id + R"("})";
  }
  return body + R"(],"pagination":{"page":1,"lastPage":true}})";
}

TEST(LargeRepliesE2E, ManyMegabytesAnsweredInBoundedMemoryThatGoesBack) {
  FakeHttpServer api;
  const std::string body = Manifests(12000);  // about 4 MB
  api.SetFallback([&](const RecordedRequest&) { return Reply{200, body}; });
  std::string failure;
  auto server = StartOrlan(api, kOrg, "tlo_pat_large", {}, &failure);
  ASSERT_TRUE(server) << failure;
  const long idle = StatusKB(server->pid(), "VmRSS:");
  ResetPeak(server->pid());

  auto answer = CallToolAnswer(*server, "actions_list", json::Value{{"organizationId", kOrg}});
  ASSERT_FALSE(answer.is_error) << answer.text().substr(0, 300);
  auto list = json::Parse(answer.text());
  ASSERT_TRUE(list.ok()) << list.error().Text();
  ASSERT_EQ(list->size(), 12000u);
  const json::Value& last = list->as_array().back();
  EXPECT_EQ(last.find("name")->as_string(), "Extension 11999");
  EXPECT_EQ(last.find("contributions")->as_array()[0].find("description")->as_string(),
            "Runs the <scanner> \"x\"\n\xe2\x80\x93 11999");
  EXPECT_NE(answer.text().find(R"(\u003cscanner\u003e)"), std::string::npos);

  if (!kMemoryMeasured) return;
  // The peak stays within a few times the reply, and once calls pause the
  // freed memory goes back.
  const long reply = static_cast<long>(body.size() / 1024);
  EXPECT_LT(StatusKB(server->pid(), "VmHWM:") - idle, 10 * reply);
  EXPECT_TRUE(RssFallsUnder(server->pid(), idle + reply)) << "idle " << idle << " kB, now "
                                                          << StatusKB(server->pid(), "VmRSS:") << " kB";
}

// A YAML reply is read into the same records as its JSON form, within the
// budget of its size: 15,500 manifests of five members, 1.9 MB, are
// answered with the bytes the JSON reply gives.
TEST(LargeRepliesE2E, YAMLReplyAnsweredAsItsJSONForm) {
  std::string yaml = "manifests:\n", json_body = R"({"manifests":[)";
  for (int i = 0; i < 15500; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "6a1f%04x-3b2c-4d5e-8f90-a1b2c3d4%04x", i & 0xffff, (i * 31) & 0xffff);
    const std::string n = std::to_string(i);
    yaml += std::string("- id: ") + id + "\n  name: Extension " + n + "\n  version: 1.0." + n +
            "\n  publisher: Tolvern Labs\n  public: " + (i % 3 ? "true" : "false") + "\n";
    json_body += std::string(i ? "," : "") + R"({"id":")" + id + R"(","name":"Extension )" + n +
                 R"(","version":"1.0.)" + n + R"(","publisher":"Tolvern Labs","public":)" + (i % 3 ? "true" : "false") +
                 "}";
  }
  json_body += "]}";
  ASSERT_GT(yaml.size(), 1'900'000u);
  FakeHttpServer api;
  std::atomic<bool> as_yaml{true};
  api.SetFallback([&](const RecordedRequest&) {
    return as_yaml ? Reply{200, yaml, "application/x-yaml"} : Reply{200, json_body};
  });
  std::string failure;
  auto server = StartOrlan(api, kOrg, "tlo_pat_large", {}, &failure);
  ASSERT_TRUE(server) << failure;
  auto from_yaml = CallToolAnswer(*server, "actions_list", json::Value{{"organizationId", kOrg}});
  as_yaml = false;
  auto from_json = CallToolAnswer(*server, "actions_list", json::Value{{"organizationId", kOrg}});
  ASSERT_FALSE(from_yaml.is_error) << from_yaml.text().substr(0, 300);
  ASSERT_FALSE(from_json.is_error) << from_json.text().substr(0, 300);
  EXPECT_TRUE(from_yaml.text() == from_json.text()) << from_yaml.text().substr(0, 300);
  auto list = json::Parse(from_yaml.text());
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->size(), 15500u);
}

TEST(LargeRepliesE2E, HugeArrayLineAnsweredInBoundedMemory) {
  FakeHttpServer api;
  std::string failure;
  auto server = StartOrlan(api, kOrg, "tlo_pat_large", {}, &failure);
  ASSERT_TRUE(server) << failure;
  const long idle = StatusKB(server->pid(), "VmRSS:");
  ResetPeak(server->pid());

  std::string line = "[";
  for (int i = 0; i < 10'000'000; ++i) line += i ? ",[]" : "[]";  // 30 MB
  line += "]";
  ASSERT_TRUE(server->Send(line));
  auto reply = server->ReadLine(60s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})");
  // Still serving, and a cut-off array is a parse error.
  ASSERT_TRUE(server->Send(line.substr(0, line.size() - 1)));
  reply = server->ReadLine(60s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_FALSE(server->Request("ping").is_null());

  if (!kMemoryMeasured) return;
  // The line itself and its read buffer, not a tree of ten million values.
  const long lineKB = static_cast<long>(line.size() / 1024);
  EXPECT_LT(StatusKB(server->pid(), "VmHWM:") - idle, 4 * lineKB);
  EXPECT_TRUE(RssFallsUnder(server->pid(), idle + lineKB / 2)) << "idle " << idle << " kB, now "
                                                               << StatusKB(server->pid(), "VmRSS:") << " kB";
}

// One call's peak memory above idle stays within six times its reply and
// answer and 64 MB, however many items the reply's list holds: JORV writes
// each item as it reads it, Orlan reads a reply within a budget of its size
// and refuses one whose records would take more.
TEST(LargeRepliesE2E, PeakFollowsTheReplyAndAnswerNotTheItemCount) {
  constexpr size_t kItems = 700'000;  // 2 MB of "{}"
  const struct {
    const char* name;
    bool jorv;
    const char* tool;
    const char* arguments;
    std::string body;
    std::string want;  // the one text of the answer
    bool is_error;
  } cases[] = {
      {"JORV jobs", true, "jorv_jobs_list", "{}", Repeated(R"({"job":[)", "{}", kItems, "]}"),
       Repeated("[", R"({"combinedStatus":{}})", kItems, "]"), false},
      {"JORV search matching none", true, "jorv_projects_search", R"({"query":"web"})",
       Repeated(R"({"project":[)", "{}", kItems, "]}"), "null", false},
      {"Orlan manifests", false, "actions_list", R"({"organizationId":"0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c"})",
       Repeated(R"({"manifests":[)", "{}", kItems, "]}"), "", true},
      {"Orlan free value of numbers", false, "actions_list",
       R"({"organizationId":"0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c"})",
       Repeated(R"({"manifests":[{"contributions":[{"spec":[)", "0", 2 * kItems, "]}]}]}"), "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer api;
    api.SetFallback([&](const RecordedRequest& r) {
      if (r.method == "POST") return Reply{200, "session", "text/plain"};
      return Reply{200, c.body};
    });
    std::unique_ptr<ServerProcess> server;
    if (c.jorv) {
      server = StartChecked({"stdio", "--mode", "jorv", "--url", api.url(), "--logfile", "stderr"},
                            {{"TOLVERN_JORV_PERSONAL_ACCESS_TOKEN", "t"}, {"TOLVERN_ORLAN_MCP_LOG_LEVEL", "error"}});
    } else {
      server = StartChecked(OrlanArgs(api.localhost_url(), kOrg),
                            {{"TOLVERN_PERSONAL_ACCESS_TOKEN", "tlo_pat_large"},
                             {"TOLVERN_ORLAN_MCP_LOG_LEVEL", "error"}});
    }
    ASSERT_TRUE(server);
    const long idle = StatusKB(server->pid(), "VmRSS:");
    ResetPeak(server->pid());

    auto answer = CallToolAnswer(*server, c.tool, json::Parse(c.arguments).value());
    ASSERT_EQ(answer.texts.size(), 1u);
    EXPECT_EQ(answer.is_error, c.is_error);
    std::string want = c.want;
    if (c.is_error) {
      const size_t budget = 4 * c.body.size() + (size_t{32} << 20);
      want = "failed to get all actions: response body of " + std::to_string(c.body.size()) +
             " bytes is too large: reading it would take more than " + std::to_string(budget) + " bytes of memory";
    }
    // Compared whole, shown in part: an answer may be megabytes long.
    EXPECT_TRUE(answer.text() == want) << answer.text().substr(0, 300) << "\nwant: " << want.substr(0, 300);

    if (!kMemoryMeasured) continue;
    const long bound = static_cast<long>(6 * (c.body.size() + answer.text().size()) / 1024) + 64 * 1024;
    EXPECT_LT(StatusKB(server->pid(), "VmHWM:") - idle, bound);
  }
}

}  // namespace
}  // namespace e2e::large_reply
