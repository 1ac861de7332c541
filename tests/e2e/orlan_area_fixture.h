// What the end-to-end tests of the organization, reporting, flag and
// security tools share: an Orlan server against a recording fake API, tool
// answers as (texts, isError), and the definition of a listed tool.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {

inline constexpr const char* kAreaToken = "tlo_pat_e2e-token";
inline constexpr const char* kAreaOrg = "0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c";

// The local date of now in zone `tz`, as YYYY-MM-DD, `days_back` days earlier.
inline std::string LocalDate(const char* tz, int days_back) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", tz, 1);
  tzset();
  time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  t.tm_mday -= days_back;
  t.tm_hour = 12;  // away from any daylight-saving change
  mktime(&t);
  char buf[16];
  strftime(buf, sizeof buf, "%Y-%m-%d", &t);
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  return buf;
}

class OrlanAreaTest : public ::testing::Test {
 protected:
  // The server for kAreaOrg with the personal token; `env` is added.
  std::unique_ptr<ServerProcess> start(std::vector<std::string> extra = {}, Env env = {}) {
    std::vector<std::string> args = {"stdio", "--url", api.localhost_url(), "--organization-id", kAreaOrg,
                                     "--logfile", "stderr"};
    args.insert(args.end(), extra.begin(), extra.end());
    env.emplace("TOLVERN_PERSONAL_ACCESS_TOKEN", kAreaToken);
    std::string failure;
    auto server = StartInitialized(args, env, &failure);
    EXPECT_TRUE(server && failure.empty()) << failure;
    return server;
  }

  static ToolAnswer call(ServerProcess& s, const std::string& tool, const json::Value& args) {
    return CallToolAnswer(s, tool, args);
  }

  // The listed definitions by name, each as sorted JSON text.
  static std::map<std::string, std::string> listedTools(ServerProcess& s) {
    json::Value reply = s.Request("tools/list");
    const json::Value* tools = reply.find("result") ? reply.find("result")->find("tools") : nullptr;
    EXPECT_TRUE(tools && tools->is_array()) << json::Write(reply);
    std::map<std::string, std::string> out;
    if (!tools || !tools->is_array()) return out;
    for (const auto& t : tools->as_array()) {
      const json::Value* name = t.find("name");
      out[name && name->is_string() ? name->as_string() : ""] = json::Write(t, {.sort_keys = true});
    }
    return out;
  }

  // A definition written as JSON text, in the sorted form listedTools gives.
  static std::string sorted(const char* definition) {
    auto v = json::Parse(definition);
    EXPECT_TRUE(v.ok()) << definition;
    return v.ok() ? json::Write(*v, {.sort_keys = true}) : "";
  }

  // The one request of a call, checked for the token and User-Agent.
  RecordedRequest onlyRequest() const {
    auto reqs = api.Requests();
    EXPECT_EQ(reqs.size(), 1u);
    if (reqs.empty()) return {};
    EXPECT_EQ(reqs[0].Header("Authorization").value_or(""), std::string("Bearer ") + kAreaToken);
    EXPECT_EQ(reqs[0].Header("User-Agent").value_or("").rfind("tolvern-orlan-mcp-server/", 0), 0u);
    return reqs[0];
  }

  // Arguments a tool refuses with the text given, before anything is sent.
  struct Refusal {
    std::string tool;
    std::string args;
    std::string want;
  };
  void expectRefusals(ServerProcess& s, const std::vector<Refusal>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.tool + " " + c.args);
      auto a = call(s, c.tool, json::Parse(c.args).value());
      EXPECT_EQ(a.text(), c.want);
      EXPECT_TRUE(a.is_error);
    }
    EXPECT_TRUE(api.Requests().empty());
  }

  // One reply of the fake API and the answer it must give.
  struct Answer {
    std::string name;
    Reply reply;
    std::string want;
    bool is_error;
  };
  // Per case: `method path` answers the reply, the tool is called with
  // `args`, and exactly one request goes to `target` (path and query).
  void expectAnswers(ServerProcess& s, const std::string& tool, const json::Value& args, const std::string& method,
                     const std::string& path, const std::string& target, const std::vector<Answer>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(tool + ": " + c.name);
      api.ClearRequests();
      api.On(method, path, c.reply);
      auto a = call(s, tool, args);
      EXPECT_EQ(a.text(), c.want);
      EXPECT_EQ(a.is_error, c.is_error);
      RecordedRequest r = onlyRequest();
      EXPECT_EQ(r.method, method);
      EXPECT_EQ(r.target, target);
    }
  }

  // Whether the server logged `text`; the log pipe is read on its own
  // thread, so a line may arrive after the reply: wait for it a while.
  static bool logged(ServerProcess& s, const std::string& text) { return StderrHas(s, text); }

  FakeHttpServer api;
};

}  // namespace e2e
