// Tests of the JORV request path: query encoding, path escaping, headers,
// required parameters and status handling, over a recording sender.
#include "lib/services/jorv/api/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace jorv_service::api {
namespace {

// Runs client requests against a fake sender and checks what would go out on the wire. Recorder
// builds a configuration whose Send stores the request and answers with `reply`; a test makes a
// client from it, executes one operation and then looks at the stored URL, method and headers, or
// at the returned error. An empty `requests` list is the proof that a request was refused before
// the sender was reached. The sender points back at its Recorder, so the Recorder has to stay in
// place and outlive the client. The first two tests need no client and check the query encoder and
// the operation table directly.
struct Recorder {
  std::vector<http::Request> requests;
  std::vector<http::ClientOptions> options;
  http::Response reply{200, "200 OK", {}, "{}"};

  Configuration config() {
    Configuration cfg = NewConfiguration();
    cfg.Scheme = "http";
    cfg.Host = "127.0.0.1:8080";
    cfg.UserAgent = "tolvern-orlan-mcp-server/test";
    cfg.AddDefaultHeader("Accept", "application/json");
    cfg.AddDefaultHeader("Cookie", "session=abc");
    // `reply` is read when the sender runs, not when the configuration is made, so a test may
    // change it until Execute is called.
    cfg.Send = [this](const http::Request& r, const http::ClientOptions& o) -> support::Expected<http::Response> {
      requests.push_back(r);
      options.push_back(o);
      return reply;
    };
    return cfg;
  }
};

// Keys come out sorted, yet equal keys keep the order they were given in: k=2 stays ahead of k=1.
// Values are escaped byte by byte, so the two UTF-8 bytes of é become %C3%A9 and a space becomes a
// plus, while the brackets of a key such as filter[operand1] stay as they are.
TEST(EncodeQueryTest, Table) {
  using Q = std::vector<std::pair<std::string, std::string>>;
  const struct {
    Q in;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{{"request", "getReleaseFlowRuntimeMappings"}}, "request=getReleaseFlowRuntimeMappings"},
      {{{"request", "r"}, {"projectName", "p"}, {"maxResults", "5"}}, "maxResults=5&projectName=p&request=r"},
      {{{"projectName", "a b&c"}}, "projectName=a+b%26c"},
      {{{"filter[operand1]", "[x]"}}, "filter[operand1]=%5Bx%5D"},
      {{{"k", "2"}, {"k", "1"}}, "k=2&k=1"},
      {{{"k", "é/~-_."}}, "k=%C3%A9%2F~-_."},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeQuery(c.in), c.want);
}

TEST(OperationTableTest, PlaceholdersAndQuery) {
  // The order matters because callers pass path values by position: the first value fills
  // projectName, the second procedureName.
  EXPECT_EQ(Spec(Operation::GetSteps).path_params, (std::vector<std::string>{"projectName", "procedureName"}));
  EXPECT_EQ(Spec(Operation::GetReleases).method, "PUT");
  EXPECT_TRUE(Spec(Operation::GetReleases).request_required);
  EXPECT_EQ(Spec(Operation::GetPipelineRunAuditReport).key, "FlowRuntimeAPIService.GetPipelineRunAuditReport");
  EXPECT_TRUE(Spec(Operation::GetProjects).path_params.empty());
}

// Path escaping differs from query escaping: a space becomes %20 and a plus stays a plus. A slash
// inside a value must become %2F, or "a/b c+d" would reach the server as two segments. The value
// "..x" passes unchanged, since just a whole segment of "." or ".." is refused.
TEST(ExecuteTest, PathsEscapedAsOneSegment) {
  const struct {
    Operation op;
    std::vector<std::string> values;
    std::string want;
  } cases[] = {
      {Operation::GetProject, {"a/b c+d"}, "http://127.0.0.1:8080/rest/v1.0/projects/a%2Fb%20c+d"},
      {Operation::GetSteps, {"p;1", "what?now"},
       "http://127.0.0.1:8080/rest/v1.0/projects/p%3B1/procedures/what%3Fnow/procedureSteps"},
      {Operation::GetCatalogs, {"$&:=@,"}, "http://127.0.0.1:8080/rest/v1.0/projects/$&:=@%2C/catalogs"},
      {Operation::GetJobs, {}, "http://127.0.0.1:8080/rest/v1.0/jobs"},
      {Operation::GetPipelines, {"..x"}, "http://127.0.0.1:8080/rest/v1.0/projects/..x/pipelines"},
  };
  for (const auto& c : cases) {
    // A fresh Recorder per case keeps the count at one and makes index 0 this case's request.
    Recorder rec;
    APIClient client = NewAPIClient(rec.config());
    auto reply = client.NewRequest(c.op, c.values).Execute();
    ASSERT_TRUE(reply.ok()) << reply.error().Text();
    ASSERT_EQ(rec.requests.size(), 1u);
    EXPECT_EQ(rec.requests[0].url, c.want);
    EXPECT_EQ(rec.requests[0].method, "GET");
  }
}

// Percent-escaping can't help here, because dots are legal in a segment and need no escape. The
// bad value is put second, after a valid "p", so the error has to name the parameter at fault and
// not simply the first one.
TEST(ExecuteTest, DotSegmentsRefusedBeforeSending) {
  for (const char* v : {".", ".."}) {
    Recorder rec;
    APIClient client = NewAPIClient(rec.config());
    auto reply = client.NewRequest(Operation::GetSteps, {"p", v}).Execute();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().Text(),
              "path parameter procedureName must not be \"" + std::string(v) + "\": it would change the request path");
    EXPECT_TRUE(rec.requests.empty());
  }
}

TEST(ExecuteTest, HeadersInOrder) {
  Recorder rec;
  APIClient client = NewAPIClient(rec.config());
  ASSERT_TRUE(client.NewRequest(Operation::GetProjects).Execute().ok());
  // User-Agent leads, followed by the default headers in the order config() added them. The whole
  // list is compared, so an additional header fails the test too.
  http::Headers want = {{"User-Agent", "tolvern-orlan-mcp-server/test"},
                        {"Accept", "application/json"},
                        {"Cookie", "session=abc"}};
  EXPECT_EQ(rec.requests[0].headers, want);
}

TEST(ExecuteTest, RequiredRequestParameter) {
  for (Operation op : {Operation::GetReleases, Operation::GetPipelineRunAuditReport}) {
    Recorder rec;
    APIClient client = NewAPIClient(rec.config());
    std::vector<std::string> values;
    // The audit report also has a path placeholder. Filling it leaves the absent request parameter
    // as the one thing that can stop the call.
    if (op == Operation::GetPipelineRunAuditReport) values = {"fr-1"};
    auto reply = client.NewRequest(op, values).Execute();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().Text(), "request is required and must be specified");
    EXPECT_TRUE(rec.requests.empty());
  }
}

// Although the method is PUT, the parameters travel in the URL. In the second call projectName is
// set after request but is written before it, which shows that sorting and not call order decides.
TEST(ExecuteTest, ReleasesQuerySorted) {
  Recorder rec;
  APIClient client = NewAPIClient(rec.config());
  ASSERT_TRUE(client.NewRequest(Operation::GetReleases).Set("request", "getReleaseFlowRuntimeMappings").Execute().ok());
  ASSERT_TRUE(client.NewRequest(Operation::GetReleases)
                  .Set("request", "getReleaseFlowRuntimeMappings")
                  .Set("projectName", "Default Project")
                  .Execute()
                  .ok());
  ASSERT_EQ(rec.requests.size(), 2u);
  EXPECT_EQ(rec.requests[0].method, "PUT");
  EXPECT_EQ(rec.requests[0].url,
            "http://127.0.0.1:8080/rest/v1.0/releases/_request/getReleaseFlowRuntimeMappings"
            "?request=getReleaseFlowRuntimeMappings");
  EXPECT_EQ(rec.requests[1].url,
            "http://127.0.0.1:8080/rest/v1.0/releases/_request/getReleaseFlowRuntimeMappings"
            "?projectName=Default+Project&request=getReleaseFlowRuntimeMappings");
}

// Set returns the request for chaining and has no way to report a failure itself, so the fault is
// kept and comes back from Execute.
TEST(ExecuteTest, UndeclaredQueryParameterIsAFault) {
  Recorder rec;
  APIClient client = NewAPIClient(rec.config());
  auto reply = client.NewRequest(Operation::GetProjects).Set("projectName", "x").Execute();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().Text(), "unknown query parameter projectName of ProjectAPIService.GetProjects");
  EXPECT_TRUE(rec.requests.empty());
}

// The cases sit on both sides of the success range: 299 still succeeds and 300 already fails. The
// error text is the sender's status line word for word, while the response body is reached through
// the typed error.
TEST(ExecuteTest, StatusTable) {
  const struct {
    int status;
    const char* text;
    bool ok;
  } cases[] = {
      {200, "200 OK", true},      {204, "204 No Content", true},
      {299, "299 status code 299", true},  {300, "300 Multiple Choices", false},
      {401, "401 Unauthorized", false},    {500, "500 Internal Server Error", false},
  };
  for (const auto& c : cases) {
    Recorder rec;
    rec.reply = http::Response{c.status, c.text, {}, "{\"message\":\"nope\"}"};
    APIClient client = NewAPIClient(rec.config());
    auto reply = client.NewRequest(Operation::GetJobs).Execute();
    EXPECT_EQ(reply.ok(), c.ok) << c.status;
    if (!c.ok) {
      EXPECT_EQ(reply.error().Text(), c.text);
      // As gives a null pointer when the error is of another type, so the assertion must come
      // before Body is read.
      const auto* api = reply.error().As<GenericOpenAPIError>();
      ASSERT_NE(api, nullptr);
      EXPECT_EQ(api->Body(), "{\"message\":\"nope\"}");
    } else {
      EXPECT_EQ(reply->body, "{\"message\":\"nope\"}");
    }
  }
}

TEST(ExecuteTest, TransportFailureUnchanged) {
  Recorder rec;
  Configuration cfg = rec.config();
  // Replacing Send after config() takes the Recorder out of the path. The expected text equals the
  // sender's own, so the client may not wrap or prefix a transport error.
  cfg.Send = [](const http::Request&, const http::ClientOptions&) -> support::Expected<http::Response> {
    return support::Error::New("Get \"http://127.0.0.1:1/rest/v1.0/jobs\": dial tcp 127.0.0.1:1: connect: connection refused");
  };
  auto reply = NewAPIClient(cfg).NewRequest(Operation::GetJobs).Execute();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().Text(),
            "Get \"http://127.0.0.1:1/rest/v1.0/jobs\": dial tcp 127.0.0.1:1: connect: connection refused");
}

TEST(ExecuteTest, CancelledContextSendsNothing) {
  Recorder rec;
  // The flag is already true when the request is built, so the call is cancelled from the start.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  APIClient client = NewAPIClient(rec.config());
  // The required parameter is set so that cancellation is the sole reason to stop. The error
  // quotes the full URL with its query, which means the URL has to be built even though nothing is
  // sent.
  auto reply = client.NewRequest(Operation::GetPipelineRunAuditReport, {"fr"}, mcp::RequestContext(flag))
                   .Set("request", "getPipelineRunAuditReport")
                   .Execute();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().Text(),
            "Get \"http://127.0.0.1:8080/rest/v1.0/flowRuntimes/fr/_request/getPipelineRunAuditReport"
            "?request=getPipelineRunAuditReport\": context canceled");
  EXPECT_TRUE(rec.requests.empty());
}

TEST(ExecuteTest, RequestUnderWayFollowsTheCallsCancellation) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  Configuration cfg;
  cfg.Scheme = "http";
  cfg.Host = "127.0.0.1:8080";
  bool sawCancel = false;
  // The order inside the sender is the point: `cancelled` must be present and false, then the flag
  // flips, then the same function must return true. A client that copied the flag's value at the
  // start would still report false at the second look.
  cfg.Send = [&](const http::Request&, const http::ClientOptions& o) -> support::Expected<http::Response> {
    // The call is cancelled while its request is under way.
    if (!o.cancelled || o.cancelled()) return support::Error::New("cancelled too early");
    flag->store(true);
    sawCancel = o.cancelled();
    return support::Error::New("context canceled");
  };
  auto reply = NewAPIClient(cfg)
                   .NewRequest(Operation::GetPipelineRunAuditReport, {"fr"}, mcp::RequestContext(flag))
                   .Set("request", "getPipelineRunAuditReport")
                   .Execute();
  ASSERT_FALSE(reply.ok());
  // When the sender leaves early, sawCancel stays false and the printed error text tells which
  // step failed.
  EXPECT_TRUE(sawCancel) << reply.error().Text();
}

}  // namespace
}  // namespace jorv_service::api
