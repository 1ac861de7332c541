// End-to-end tests of the JORV mode: the server over stdio against a fake
// JORV server that records every request.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "tests/e2e/harness.h"

namespace e2e::jorv {
namespace {

constexpr const char* kCredential = "tok+en&1";
constexpr const char* kEscapedCredential = "tok%2Ben%261";
constexpr const char* kSession = "sess ion=1;x%41";
// On the wire the cookie is "session=sess+ion%3D1%3Bx%2541"; the fake
// server's HTTP library percent-decodes header values before recording
// them, so a "%41" that survives and a "+" for the blank show that the
// session was query-escaped (unescaped it would read "sess ion=1;xA").
constexpr const char* kCookie = "session=sess+ion=1;x%41";
constexpr const char* kSessionPath = "/rest/v1.0/sessions";

class JorvE2E : public ::testing::Test {
 protected:
  void SetUp() override { fake.On("POST", kSessionPath, Reply{200, kSession, "text/plain"}); }

  std::unique_ptr<ServerProcess> start(std::vector<std::string> extra = {}, Env env = {},
                                       std::string url = "") {
    std::vector<std::string> args = {"stdio", "--mode", "jorv", "--url", url.empty() ? fake.url() : url,
                                     "--logfile", "stderr"};
    args.insert(args.end(), extra.begin(), extra.end());
    env.emplace("TOLVERN_JORV_PERSONAL_ACCESS_TOKEN", kCredential);
    env.emplace("TOLVERN_ORLAN_MCP_LOG_LEVEL", "debug");
    return StartChecked(args, env);
  }

  // The whole log, once the server has ended (stderr read to its end).
  static std::string finalLog(ServerProcess& s) {
    return s.Finish();
  }

  // Calls a tool and returns (text, is_error).
  static std::pair<std::string, bool> call(ServerProcess& s, const std::string& tool, const std::string& args) {
    json::Value result = s.CallTool(tool, json::Parse(args).value());
    const json::Value* isError = result.find("isError");
    EXPECT_TRUE(result.find("content")) << json::Write(result);
    return {ServerProcess::ResultText(result), isError && isError->is_bool() && isError->as_bool()};
  }

  static void expectSession(const RecordedRequest& r) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, kSessionPath);
    EXPECT_EQ(r.query, std::string("token=") + kEscapedCredential);
    EXPECT_EQ(r.Header("Accept").value_or(""), "application/json");
    EXPECT_FALSE(r.Header("User-Agent").has_value());
    EXPECT_FALSE(r.Header("Cookie").has_value());
  }

  static void expectAPI(const RecordedRequest& r, const std::string& method, const std::string& path,
                        const std::string& query) {
    EXPECT_EQ(r.method, method);
    EXPECT_EQ(r.path, path);
    EXPECT_EQ(r.query, query);
    EXPECT_EQ(r.Header("User-Agent").value_or("").rfind("tolvern-orlan-mcp-server/", 0), 0u)
        << r.Header("User-Agent").value_or("<none>");
    EXPECT_EQ(r.Header("Accept").value_or(""), "application/json");
    EXPECT_EQ(r.Header("Cookie").value_or(""), kCookie);
  }

  FakeHttpServer fake;
};

const char* kProjects =
    R"({"project":[{"owner":"admin","projectName":"web-portal","projectId":"1","processCount":"2","junk":{"a":1}},)"
    R"({"projectName":"WEBSITE","projectId":"2"},{"projectName":"wbe","projectId":"3"},)"
    R"({"projectName":"a*b","projectId":"5"},{"projectName":"wab","projectId":"6"},{"projectId":"4"}]})";

// Each tool with a realistic reply, then with an empty or absent list.
TEST_F(JorvE2E, EveryToolSendsItsRequestAndAnswersItsRecords) {
  const struct {
    std::string tool;
    std::string args;
    std::string method;
    std::string path;
    std::string query;
    std::string reply;
    std::string want;
  } cases[] = {
      {"jorv_projects_search", R"({"query":"Web"})", "GET", "/rest/v1.0/projects", "", kProjects,
       R"([{"projectId":"1","projectName":"web-portal"},{"projectId":"2","projectName":"WEBSITE"}])"},
      {"jorv_projects_search", R"({"query":"Web"})", "GET", "/rest/v1.0/projects", "", R"({"project":[]})", "null"},
      {"jorv_projects_search", R"({"query":"zzz"})", "GET", "/rest/v1.0/projects", "", kProjects, "null"},
      {"jorv_projects_list", "{}", "GET", "/rest/v1.0/projects", "", kProjects,
       R"([{"id":"1","name":"web-portal"},{"id":"2","name":"WEBSITE"},{"id":"3","name":"wbe"},)"
       R"({"id":"5","name":"a*b"},{"id":"6","name":"wab"},{"id":"4","name":""}])"},
      {"jorv_projects_list", "{}", "GET", "/rest/v1.0/projects", "", "{}", "[]"},
      {"jorv-projects-get", R"({"projectName":"my proj/1+x"})", "GET", "/rest/v1.0/projects/my%20proj%2F1+x", "",
       R"({"project":{"tracked":"true","description":"a <b> & c","projectName":"my proj/1+x","projectId":"9",)"
       R"("stageCount":"3","unknown":"dropped"}})",
       R"({"projectId":"9","projectName":"my proj/1+x","description":"a \u003cb\u003e \u0026 c","stageCount":"3",)"
       R"("tracked":"true"})"},
      {"jorv-projects-get", R"({"projectName":"p"})", "GET", "/rest/v1.0/projects/p", "", R"({"other":1})", "{}"},
      {"jorv_jobs_list", "{}", "GET", "/rest/v1.0/jobs", "",
       R"({"job":[{"status":"completed","jobName":"job_1","jobId":"11","outcome":"success",)"
       R"("combinedStatus":{"status":"success","message":"ok"},"x":"y"},{"jobId":"12"}]})",
       R"([{"jobId":"11","status":"completed","jobName":"job_1","combinedStatus":{"message":"ok","status":"success"},)"
       R"("outcome":"success"},{"jobId":"12","combinedStatus":{}}])"},
      {"jorv_jobs_list", "{}", "GET", "/rest/v1.0/jobs", "", "{}", "null"},
      {"jorv-projects-procedures-list", R"({"projectName":"Default"})", "GET", "/rest/v1.0/projects/Default/procedures",
       "", R"({"procedure":[{"procedureName":"build","procedureId":"p1","projectName":"Default","owner":"me"}]})",
       R"([{"procedureId":"p1","procedureName":"build","projectName":"Default","owner":"me"}])"},
      {"jorv-projects-procedures-list", R"({"projectName":"Default"})", "GET",
       "/rest/v1.0/projects/Default/procedures", "", R"({"procedure":[]})", "[]"},
      {"jorv_project_procedure_steps_list", R"({"projectName":"Default","procedureName":"build?all"})", "GET",
       "/rest/v1.0/projects/Default/procedures/build%3Fall/procedureSteps", "",
       R"({"step":[{"procedureName":"step1","timeLimitUnits":"minutes","command":"make"}]})",
       R"([{"procedureName":"step1","timeLimitUnits":"minutes"}])"},
      {"jorv_project_procedure_steps_list", R"({"projectName":"Default","procedureName":"b"})", "GET",
       "/rest/v1.0/projects/Default/procedures/b/procedureSteps", "", "{}", "null"},
      {"jorv_pipelines_list", R"({"projectName":"Default"})", "GET", "/rest/v1.0/projects/Default/pipelines", "",
       R"({"pipeline":[{"pipelineName":"deploy","pipelineId":"pl1","stageCount":"4","stages":[1,2]}]})",
       R"([{"pipelineId":"pl1","pipelineName":"deploy","stageCount":"4"}])"},
      {"jorv_pipelines_list", R"({"projectName":"Default"})", "GET", "/rest/v1.0/projects/Default/pipelines", "",
       "{}", "null"},
      {"jorv_catalogs_list", R"({"projectName":"Default"})", "GET", "/rest/v1.0/projects/Default/catalogs", "",
       R"({"catalog":[{"projectName":"Default","description":"Catalog","catalogName":"c1"}]})",
       R"([{"projectName":"Default","description":"Catalog"}])"},
      {"jorv_catalogs_list", R"({"projectName":"Default"})", "GET", "/rest/v1.0/projects/Default/catalogs", "",
       R"({"catalog":null})", "null"},
      {"jorv_releases_list", R"({"projectName":"Default Project"})", "PUT",
       "/rest/v1.0/releases/_request/getReleaseFlowRuntimeMappings",
       "projectName=Default+Project&request=getReleaseFlowRuntimeMappings",
       R"({"release":[{"releaseStatus":"running","releaseName":"r1","releaseId":"1","flowRuntime":{}}]})",
       R"([{"releaseId":"1","releaseName":"r1","releaseStatus":"running"}])"},
      {"jorv_releases_list", "{}", "PUT", "/rest/v1.0/releases/_request/getReleaseFlowRuntimeMappings",
       "request=getReleaseFlowRuntimeMappings", R"({"release":[]})", "[]"},
      {"jorv_releases_list", R"({"projectName":""})", "PUT",
       "/rest/v1.0/releases/_request/getReleaseFlowRuntimeMappings", "request=getReleaseFlowRuntimeMappings", "{}",
       "null"},
      {"jorv_flow_runtime_get", R"({"flow_runtime_id":"fr 1"})", "GET",
       "/rest/v1.0/flowRuntimes/fr%201/_request/getPipelineRunAuditReport", "request=getPipelineRunAuditReport",
       R"({"project":[{"projectName":"Default","projectId":"7","owner":"x"}],"flowRuntime":{"id":"fr 1"}})",
       R"([{"id":"7","name":"Default"}])"},
      {"jorv_flow_runtime_get", R"({"flow_runtime_id":"fr1"})", "GET",
       "/rest/v1.0/flowRuntimes/fr1/_request/getPipelineRunAuditReport", "request=getPipelineRunAuditReport",
       R"({"auditReport":{"entries":[]}})", "[]"},
  };
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args + " -> " + c.reply);
    fake.ClearRequests();
    fake.On(c.method, c.path, Reply{200, c.reply});
    auto [text, isError] = call(*server, c.tool, c.args);
    EXPECT_FALSE(isError) << text;
    EXPECT_EQ(text, c.want);
    auto reqs = fake.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    expectSession(reqs[0]);
    expectAPI(reqs[1], c.method, c.path, c.query);
  }
}

TEST_F(JorvE2E, SearchTable) {
  const struct {
    std::string query;
    std::string want;
  } cases[] = {
      {"web", R"([{"projectId":"1","projectName":"web-portal"},{"projectId":"2","projectName":"WEBSITE"}])"},
      {"w?b", R"([{"projectId":"1","projectName":"web-portal"},{"projectId":"2","projectName":"WEBSITE"},)"
              R"({"projectId":"6","projectName":"wab"}])"},
      {"w[a-b]", R"([{"projectId":"3","projectName":"wbe"},{"projectId":"6","projectName":"wab"}])"},
      {"w[!a]b", R"([{"projectId":"1","projectName":"web-portal"},{"projectId":"2","projectName":"WEBSITE"}])"},
      {"{portal,site}", R"([{"projectId":"1","projectName":"web-portal"},{"projectId":"2","projectName":"WEBSITE"}])"},
      {"a\\*b", R"([{"projectId":"5","projectName":"a*b"}])"},
      {"a*b", R"([{"projectId":"5","projectName":"a*b"},{"projectId":"6","projectName":"wab"}])"},
      {"-", R"([{"projectId":"1","projectName":"web-portal"}])"},
      {"nothing", "null"},
  };
  fake.On("GET", "/rest/v1.0/projects", Reply{200, kProjects});
  auto server = start();
  for (const auto& c : cases) {
    auto [text, isError] = call(*server, "jorv_projects_search", json::Write(json::Value{{"query", c.query}}));
    EXPECT_FALSE(isError) << c.query;
    EXPECT_EQ(text, c.want) << c.query;
  }
  // An invalid pattern fails after both requests were made.
  fake.ClearRequests();
  auto [text, isError] = call(*server, "jorv_projects_search", R"({"query":"[ab"})");
  EXPECT_TRUE(isError);
  EXPECT_EQ(text, "invalid glob pattern \"*[ab*\": unclosed \"[\"");
  EXPECT_EQ(fake.Requests().size(), 2u);
  // Every project was tested, logged at debug level.
  EXPECT_NE(finalLog(*server).find("Matching project WEBSITE with glob *web*"), std::string::npos);
}

TEST_F(JorvE2E, ParameterFailuresSendNothing) {
  const struct {
    std::string tool;
    std::string args;
    std::string want;
  } cases[] = {
      {"jorv_projects_search", "{}", "missing required parameter: query"},
      {"jorv-projects-get", "{}", "missing required parameter: projectName"},
      {"jorv-projects-get", R"({"projectName":""})", "missing required parameter: projectName"},
      {"jorv-projects-get", R"({"projectName":7})", "parameter projectName is not of type string"},
      {"jorv-projects-get", R"({"projectName":".."})",
       "path parameter projectName must not be \"..\": it would change the request path"},
      {"jorv-projects-procedures-list", R"({"projectName":"."})",
       "path parameter projectName must not be \".\": it would change the request path"},
      {"jorv_project_procedure_steps_list", R"({"projectName":"p"})", "missing required parameter: procedureName"},
      {"jorv_project_procedure_steps_list", R"({"procedureName":"s"})", "missing required parameter: projectName"},
      {"jorv_pipelines_list", R"({"projectName":null})", "parameter projectName is not of type string"},
      {"jorv_catalogs_list", R"({"projectName":["a"]})", "parameter projectName is not of type string"},
      {"jorv_releases_list", R"({"projectName":5})", "parameter projectName (float64) is not of type string"},
      {"jorv_flow_runtime_get", "{}", "flow_runtime_id is required"},
      {"jorv_flow_runtime_get", R"({"flow_runtime_id":""})", "flow_runtime_id is required"},
      {"jorv_flow_runtime_get", R"({"flow_runtime_id":1})", "flow_runtime_id is required"},
      {"jorv_flow_runtime_get", R"({"flow_runtime_id":".."})",
       "path parameter flow_runtime_id must not be \"..\": it would change the request path"},
  };
  auto server = start();
  for (const auto& c : cases) {
    auto [text, isError] = call(*server, c.tool, c.args);
    EXPECT_TRUE(isError) << c.tool << " " << c.args;
    EXPECT_EQ(text, c.want) << c.tool << " " << c.args;
  }
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(JorvE2E, APIFailures) {
  const struct {
    Reply reply;
    std::string want;
  } cases[] = {
      // The status line as the server sends it.
      {Reply{300, R"({"message":"pick one"})"}, "300 Multiple Choice"},
      {Reply{404, R"({"message":"no such project"})"}, "404 Not Found"},
      {Reply{500, "boom", "text/plain"}, "500 Internal Server Error"},
      {Reply{200, "<html><body>Login</body></html>", "text/html"},
       "invalid character '<' looking for beginning of value"},
      {Reply{200, R"({"project":{"projectName":"p","processCount":3}})"},
       "json: cannot unmarshal number into Go struct field Project.project.processCount of type string"},
      {Reply{200, R"({"project":[]})"},
       "json: cannot unmarshal array into Go struct field ApiProjectGet.project of type jorv_service.Project"},
      // A key given twice fails on its value of the wrong kind in either order.
      {Reply{200, R"({"project":{"projectName":5,"projectName":"b"}})"},
       "json: cannot unmarshal number into Go struct field Project.project.projectName of type string"},
      {Reply{200, R"({"project":{"projectName":"b","projectName":5}})"},
       "json: cannot unmarshal number into Go struct field Project.project.projectName of type string"},
      {Reply{200, R"({"project":{"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}}"},
       "exceeded max depth"},
  };
  auto server = start();
  for (const auto& c : cases) {
    fake.On("GET", "/rest/v1.0/projects/p", c.reply);
    auto [text, isError] = call(*server, "jorv-projects-get", R"({"projectName":"p"})");
    EXPECT_TRUE(isError) << c.want;
    EXPECT_EQ(text, c.want);
  }
  // The server is still serving after all of them.
  fake.On("GET", "/rest/v1.0/projects/p", Reply{200, R"({"project":{"projectName":"p"}})"});
  EXPECT_EQ(call(*server, "jorv-projects-get", R"({"projectName":"p"})").first, R"({"projectName":"p"})");
}

TEST_F(JorvE2E, SessionFailures) {
  fake.On("POST", kSessionPath, Reply{401, "bad token", "text/plain"});
  auto server = start();
  auto [text, isError] = call(*server, "jorv_jobs_list", "{}");
  EXPECT_TRUE(isError);
  EXPECT_EQ(text, "failed to retrieve session for " + fake.url() + ": bad response: 401 Unauthorized");
  ASSERT_EQ(fake.Requests().size(), 1u);

  fake.On("POST", kSessionPath, Reply{201, "s"});
  std::tie(text, isError) = call(*server, "jorv_jobs_list", "{}");
  EXPECT_EQ(text, "failed to retrieve session for " + fake.url() + ": bad response: 201 Created");
}

// Status lines that the fake's HTTP library never sends: the texts carry the
// code and the phrase as the server sent them, no phrase filled in.
TEST_F(JorvE2E, StatusTextsAsSent) {
  const struct {
    const char* session;
    const char* api;
    std::string want;  // after the URL for a session failure
  } cases[] = {
      {"HTTP/1.1 401", "", ": bad response: 401"},
      {"HTTP/1.1 401 Who Are You", "", ": bad response: 401 Who Are You"},
      {"HTTP/1.1 201 ", "", ": bad response: 201 "},
      {"HTTP/1.1 200", "HTTP/1.1 404", "404"},
      {"HTTP/1.1 200 OK", "HTTP/1.1 404 ", "404 "},
      {"HTTP/1.1 200 OK", "HTTP/1.1 500 Kaput, try later", "500 Kaput, try later"},
      {"HTTP/1.1 200 OK", "HTTP/1.0 302", "302"},
  };
  std::atomic<size_t> at{0};
  RawHttpServer raw([&](const std::string& request) {
    const auto& c = cases[at.load()];
    bool session = RequestLine(request).rfind(std::string("POST ") + kSessionPath + "?", 0) == 0;
    return RawJSONReply(session ? c.session : c.api);
  });
  auto server = start({}, {}, raw.url());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].want);
    at = i;
    auto [text, isError] = call(*server, "jorv-projects-get", R"({"projectName":"p"})");
    EXPECT_TRUE(isError);
    const bool sessionFails = *cases[i].api == '\0';
    EXPECT_EQ(text, (sessionFails ? "failed to retrieve session for " + raw.url() : "") + cases[i].want);
  }
}

TEST_F(JorvE2E, ConnectionRefusedNamesNoCredential) {
  const ClosedPort closed;
  const std::string url = closed.url();
  auto server = start({}, {}, url);
  auto [text, isError] = call(*server, "jorv_projects_list", "{}");
  EXPECT_TRUE(isError);
  EXPECT_EQ(text, "failed to retrieve session for " + url + ": Post \"" + url +
                      "/rest/v1.0/sessions\": dial tcp " + url.substr(7) + ": connect: connection refused");
  const std::string log = finalLog(*server);
  EXPECT_EQ(log.find("tok+en"), std::string::npos);
  EXPECT_EQ(log.find(kEscapedCredential), std::string::npos);
}

TEST_F(JorvE2E, PasswordInURLIsMasked) {
  fake.On("POST", kSessionPath, Reply{401, ""});
  const std::string url = "http://admin:hunter2@127.0.0.1:" + std::to_string(fake.port());
  auto server = start({}, {}, url);
  auto [text, isError] = call(*server, "jorv_jobs_list", "{}");
  EXPECT_EQ(text, "failed to retrieve session for http://admin:***@127.0.0.1:" + std::to_string(fake.port()) +
                      ": bad response: 401 Unauthorized");
  EXPECT_EQ(finalLog(*server).find("hunter2"), std::string::npos);
}

TEST_F(JorvE2E, SessionHasItsOwnFiveSecondLimit) {
  // Held far beyond the limit (a hold ends when the client gives up).
  fake.On("POST", kSessionPath, Reply{200, "late", "text/plain", {}, std::chrono::seconds(30)});
  auto server = start({}, {{"TOLVERN_ORLAN_MCP_TIMEOUT", "30s"}});
  auto t0 = std::chrono::steady_clock::now();
  auto [text, isError] = call(*server, "jorv_jobs_list", "{}");
  auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(isError);
  EXPECT_EQ(text, "failed to retrieve session for " + fake.url() + ": Post \"" + fake.url() +
                      "/rest/v1.0/sessions\": context deadline exceeded (Client.Timeout exceeded while awaiting "
                      "headers)");
  EXPECT_LT(elapsed, std::chrono::seconds(20));
}

TEST_F(JorvE2E, TimeoutReadAnewOnEveryCall) {
  fake.On("GET", "/rest/v1.0/jobs", Reply{200, "{}", "application/json", {}, std::chrono::seconds(30)});
  auto server = start({}, {{"TOLVERN_ORLAN_MCP_TIMEOUT", "1s"}});
  auto [text, isError] = call(*server, "jorv_jobs_list", "{}");
  EXPECT_TRUE(isError);
  EXPECT_EQ(text, "Get \"" + fake.url() +
                      "/rest/v1.0/jobs\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
  fake.On("GET", "/rest/v1.0/jobs", Reply{200, "{}"});
  EXPECT_EQ(call(*server, "jorv_jobs_list", "{}").first, "null");
  // Two calls, two readings of the variable.
  const std::string log = finalLog(*server);
  const std::string line = "Timeout set from TOLVERN_ORLAN_MCP_TIMEOUT environment: 1s";
  size_t n = 0;
  for (size_t i = log.find(line); i != std::string::npos; i = log.find(line, i + 1)) ++n;
  EXPECT_EQ(n, 2u) << log;
  // Two calls, two sessions.
  size_t sessions = 0;
  for (const auto& r : fake.Requests()) sessions += r.path == kSessionPath;
  EXPECT_EQ(sessions, 2u);
}

// The session request goes to --url as given; the API requests to its
// scheme, host and port only.
TEST_F(JorvE2E, URLPathReachesOnlyTheSessionRequest) {
  const struct {
    std::string suffix;
    std::string session_path;
  } cases[] = {
      {"/base", "/base/rest/v1.0/sessions"},
      {"/", "//rest/v1.0/sessions"},
      // The path is sent as the parsed URL writes it.
      {"/a b", "/a%20b/rest/v1.0/sessions"},
      {"/a%20b/x\"y(z)", "/a%20b/x%22y%28z%29/rest/v1.0/sessions"},
  };
  fake.On("GET", "/rest/v1.0/jobs", Reply{200, R"({"job":[]})"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    fake.ClearRequests();
    fake.On("POST", c.session_path, Reply{200, kSession, "text/plain"});
    auto server = start({}, {}, fake.url() + c.suffix);
    auto [text, isError] = call(*server, "jorv_jobs_list", "{}");
    EXPECT_FALSE(isError) << text;
    EXPECT_EQ(text, "[]");
    auto reqs = fake.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, c.session_path);
    EXPECT_EQ(reqs[0].query, std::string("token=") + kEscapedCredential);
    expectAPI(reqs[1], "GET", "/rest/v1.0/jobs", "");
  }
}

// The tools' own log lines and the client's lines (insecure mode needs an
// HTTPS URL, which the fake does not serve).
TEST_F(JorvE2E, LogLines) {
  fake.On("GET", "/rest/v1.0/projects/p", Reply{200, R"({"project":{"projectName":"p"}})"});
  fake.On("GET", "/rest/v1.0/projects/p/procedures/b/procedureSteps", Reply{200, R"({"step":[]})"});
  const std::string url = fake.url();
  const struct {
    std::vector<std::string> extra;
    std::string tool;
    std::string args;
    std::vector<std::string> present;
    std::string absent;
  } cases[] = {
      {{}, "jorv-projects-get", R"({"projectName":"p"})",
       {"level=debug msg=\"Retrieving session token for " + url + "\"",
        "level=debug msg=\"Using secure TLS verification for JORV API client to " + url + "\"",
        R"(level=info msg="Project response: {\"project\":{\"projectName\":\"p\"}}")"},
       "Skipping TLS verification"},
      {{}, "jorv_project_procedure_steps_list", R"({"projectName":"p","procedureName":"b"})",
       {R"(level=info msg="JORV: Steps response body: {\"step\":[]}")"}, "Project response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    auto server = start(c.extra);
    auto [text, isError] = call(*server, c.tool, c.args);
    EXPECT_FALSE(isError) << text;
    const std::string log = finalLog(*server);
    for (const auto& line : c.present) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find(c.absent), std::string::npos) << log;
  }
}

// API redirects: at most 10, and the session cookie never goes to another host.
TEST_F(JorvE2E, Redirects) {
  FakeHttpServer other;
  const std::string jobs = "/rest/v1.0/jobs";
  const Reply found{200, R"({"job":[]})"};
  fake.On("GET", "/moved", found);
  other.On("GET", "/moved", found);
  fake.On("GET", "/loop", Reply{302, "", "text/plain", {{"Location", "/loop"}}});
  const struct {
    std::string location;
    FakeHttpServer* target;
    std::string want;
    bool cookie;
  } cases[] = {
      {fake.url() + "/moved", &fake, "[]", true},
      {other.localhost_url() + "/moved", &other, "[]", false},
      {"/loop", &fake, "Get \"" + fake.url() + "/loop\": stopped after 10 redirects", true},
  };
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    fake.ClearRequests();
    other.ClearRequests();
    fake.On("GET", jobs, Reply{302, "", "text/plain", {{"Location", c.location}}});
    auto [text, isError] = call(*server, "jorv_jobs_list", "{}");
    EXPECT_EQ(isError, c.want != "[]") << text;
    EXPECT_EQ(text, c.want);
    auto reqs = c.target->Requests();
    ASSERT_FALSE(reqs.empty());
    const RecordedRequest& last = reqs.back();
    EXPECT_EQ(last.Header("Cookie").has_value(), c.cookie) << last.target;
    EXPECT_EQ(last.Header("Accept").value_or(""), "application/json");
  }
  // The loop: the session request, then ten API requests.
  EXPECT_EQ(fake.Requests().size(), 11u);
}

std::vector<std::string> toolNames(ServerProcess& s) {
  json::Value reply = s.Request("tools/list");
  std::vector<std::string> names;
  const json::Value* result = reply.find("result");
  const json::Value* tools = result ? result->find("tools") : nullptr;
  if (!tools || !tools->is_array()) return names;
  for (const auto& t : tools->as_array()) names.push_back(t.find("name")->as_string());
  return names;
}

TEST_F(JorvE2E, ToolsetSelection) {
  const std::vector<std::string> all = {
      "jorv-projects-get",  "jorv-projects-procedures-list", "jorv_catalogs_list",
      "jorv_flow_runtime_get", "jorv_jobs_list",             "jorv_pipelines_list",
      "jorv_project_procedure_steps_list", "jorv_projects_list", "jorv_projects_search",
      "jorv_releases_list"};
  {
    auto server = start({"--toolsets", "projects=n"});
    EXPECT_TRUE(toolNames(*server).empty());
  }
  {
    auto server = start({"--toolsets", "all=r"});
    EXPECT_EQ(toolNames(*server), all);
  }
  {
    auto server = start();
    EXPECT_EQ(toolNames(*server), all);
  }
}

TEST_F(JorvE2E, JobsListAnnotations) {
  auto server = start();
  json::Value reply = server->Request("tools/list");
  for (const auto& t : reply.find("result")->find("tools")->as_array()) {
    if (t.find("name")->as_string() != "jorv_jobs_list") continue;
    const json::Value* a = t.find("annotations");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->find("title")->as_string(), "JORV - List Jobs");
    EXPECT_TRUE(a->find("readOnlyHint")->as_bool());
  }
}

// The fake holds every API request until all five have arrived, so the
// calls can only succeed when they run side by side.
TEST_F(JorvE2E, FiveConcurrentCalls) {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
  };
  auto gate = std::make_shared<Gate>();
  fake.On("GET", "/rest/v1.0/jobs", [gate](const RecordedRequest&) {
    std::unique_lock<std::mutex> lock(gate->mu);
    ++gate->arrived;
    gate->cv.notify_all();
    bool all = gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->arrived >= 5; });
    return Reply{200, all ? R"({"job":[{"jobId":"1"}]})" : R"({"job":"late"})"};
  });
  auto server = start();
  for (int i = 0; i < 5; ++i) {
    json::Value msg{{"jsonrpc", "2.0"},
                    {"id", 900 + i},
                    {"method", "tools/call"},
                    {"params", json::Value{{"name", "jorv_jobs_list"}, {"arguments", json::Value::EmptyObject()}}}};
    ASSERT_TRUE(server->Send(json::Write(msg)));
  }
  std::set<int64_t> ids;
  while (ids.size() < 5) {
    auto line = server->ReadLine(std::chrono::seconds(20));
    ASSERT_TRUE(line.has_value()) << "replies: " << ids.size();
    json::Value reply = json::Parse(*line).value();
    const json::Value* id = reply.find("id");
    if (!id) continue;
    ids.insert(std::stoll(id->number_text()));
    const json::Value* result = reply.find("result");
    ASSERT_TRUE(result) << *line;
    EXPECT_EQ(ServerProcess::ResultText(*result), R"([{"jobId":"1","combinedStatus":{}}])");
  }
  EXPECT_EQ(ids, (std::set<int64_t>{900, 901, 902, 903, 904}));
}

}  // namespace
}  // namespace e2e::jorv
