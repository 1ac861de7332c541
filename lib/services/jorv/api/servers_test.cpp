// Server selection: server lists, variables, the context keys and their
// type checks, and an operation whose base URL fails.
#include <gtest/gtest.h>

#include "lib/services/jorv/api/client.h"

namespace jorv_service::api {
namespace {

// Entry 0 is a fixed relative path and entry 1 has three variables, so the result shows which
// entry was picked. Only scheme limits its values; host and version have empty lists. The highest
// valid index is 1, which the out-of-range texts below rely on.
ServerConfigurations twoServers() {
  return {
      {"/rest/v1.0", "No description provided", {}},
      {"{scheme}://{host}/rest/{version}",
       "templated",
       {{"scheme", {"", "https", {"http", "https"}}}, {"host", {"", "jorv.example", {}}}, {"version", {"", "v1.0", {}}}}},
  };
}

// Calls URL() directly, without a context, so that index checks and placeholder filling are tested
// apart from the selection. A row with an empty err expects success and compares want; otherwise
// just the error text counts.
TEST(ServersTest, URLTable) {
  const struct {
    int index;
    std::map<std::string, std::string> vars;
    std::string want;
    std::string err;
  } cases[] = {
      {0, {}, "/rest/v1.0", ""},
      {1, {}, "https://jorv.example/rest/v1.0", ""},
      {1, {{"scheme", "http"}, {"host", "h:8080"}}, "http://h:8080/rest/v1.0", ""},
      // An empty list of allowed values takes any value.
      {1, {{"version", "v2 beta"}}, "https://jorv.example/rest/v2 beta", ""},
      {1, {{"scheme", "ftp"}}, "", "the variable scheme in the server URL has invalid value ftp. Must be [http https]"},
      {2, {}, "", "index 2 out of range 1"},
      {-1, {}, "", "index -1 out of range 1"},
  };
  for (const auto& c : cases) {
    // The list is built anew for each row. The int index widens to int64_t, so -1 arrives as -1
    // and meets the sign check.
    auto url = twoServers().URL(c.index, c.vars);
    if (c.err.empty()) {
      ASSERT_TRUE(url.ok()) << url.error().Text();
      EXPECT_EQ(url.value(), c.want);
    } else {
      ASSERT_FALSE(url.ok()) << c.index;
      EXPECT_EQ(url.error().Text(), c.err);
    }
  }
  // The default list has one entry.
  EXPECT_EQ(NewConfiguration().Servers.URL(1).error().Text(), "index 1 out of range 0");
  // Called without a variables argument, which uses the empty default map.
  EXPECT_EQ(NewConfiguration().Servers.URL(0).value(), "/rest/v1.0");
  EXPECT_EQ(NewConfiguration().Servers[0].Description, "No description provided");
}

// Runs the whole selection for one operation: the index and the variables each come from an
// operation key or a general key, and each of the four keys has a row with a value of the wrong
// type. Expected URLs tell the source apart, such as host "a" from the general map against host
// "b" from the operation's map.
TEST(ServersTest, ContextKeysTable) {
  // Key of the rows meant to match; the row with "X.Y" shows that another operation's entry leaves
  // the general index in force.
  const std::string op = "JobAPIService.GetJobs";
  // WithValue is called on this constant and its result used, so the rows can all start from the
  // same empty context.
  const Context none;
  const struct {
    const char* name;
    Context ctx;
    std::string want;
    std::string err;
  } cases[] = {
      {"no values", none, "/rest/v1.0", ""},
      {"index", none.WithValue(ContextServerIndex, ValueOf(1)), "https://jorv.example/rest/v1.0", ""},
      {"index nil counts as absent", none.WithValue(ContextServerIndex, Value()), "/rest/v1.0", ""},
      {"later value hides earlier",
       none.WithValue(ContextServerIndex, ValueOf(1)).WithValue(ContextServerIndex, ValueOf(0)), "/rest/v1.0", ""},
      {"index out of range", none.WithValue(ContextServerIndex, ValueOf(5)), "", "index 5 out of range 1"},
      // A Go int is 64 bits wide: an index past 32 bits does not wrap to 1.
      {"index above 32 bits", none.WithValue(ContextServerIndex, Value::Int(4294967297)), "",
       "index 4294967297 out of range 1"},
      {"operation index above 32 bits",
       none.WithValue(ContextOperationServerIndices, Value::Map("int", {{op, Value::Int(4294967297)}})), "",
       "index 4294967297 out of range 1"},
      {"index of another type", none.WithValue(ContextServerIndex, ValueOf(std::string("1"))), "",
       "Invalid type string should be int"},
      {"index of another width", none.WithValue(ContextServerIndex, ValueOf(int64_t{1})), "",
       "Invalid type int64 should be int"},
      {"operation index wins",
       none.WithValue(ContextServerIndex, ValueOf(0))
           .WithValue(ContextOperationServerIndices, ValueOf(std::map<std::string, int>{{op, 1}})),
       "https://jorv.example/rest/v1.0", ""},
      {"operation index for another operation",
       none.WithValue(ContextServerIndex, ValueOf(1))
           .WithValue(ContextOperationServerIndices, ValueOf(std::map<std::string, int>{{"X.Y", 0}})),
       "https://jorv.example/rest/v1.0", ""},
      {"operation indices of another type",
       none.WithValue(ContextOperationServerIndices, ValueOf(std::map<std::string, std::string>{})), "",
       "Invalid type map[string]string should be map[string]int"},
      {"variables",
       none.WithValue(ContextServerIndex, ValueOf(1))
           .WithValue(ContextServerVariables, ValueOf(std::map<std::string, std::string>{{"host", "h"}})),
       "https://h/rest/v1.0", ""},
      {"variables of another type", none.WithValue(ContextServerVariables, ValueOf(std::map<std::string, int>{})),
       "", "ctx value of ContextServerVariables has invalid type map[string]int should be map[string]string"},
      {"operation variables win",
       none.WithValue(ContextServerIndex, ValueOf(1))
           .WithValue(ContextServerVariables, ValueOf(std::map<std::string, std::string>{{"host", "a"}}))
           .WithValue(ContextOperationServerVariables,
                      ValueOf(std::map<std::string, std::map<std::string, std::string>>{{op, {{"host", "b"}}}})),
       "https://b/rest/v1.0", ""},
      {"operation variables of another type",
       none.WithValue(ContextOperationServerVariables, ValueOf(std::map<std::string, std::string>{})), "",
       "ctx value of ContextOperationServerVariables has invalid type map[string]string should be "
       "map[string]map[string]string"},
      {"variable outside its values",
       none.WithValue(ContextServerIndex, ValueOf(1))
           .WithValue(ContextServerVariables, ValueOf(std::map<std::string, std::string>{{"scheme", "gopher"}})),
       "", "the variable scheme in the server URL has invalid value gopher. Must be [http https]"},
  };
  Configuration cfg = NewConfiguration();
  // Replaces the one-entry default list, so that index 1 is valid and index 5 is reported against
  // a last index of 1.
  cfg.Servers = twoServers();
  for (const auto& c : cases) {
    // The configuration has no list of its own for this operation here, so the general two-entry
    // list is searched.
    auto url = cfg.ServerURLWithContext(c.ctx, op);
    if (c.err.empty()) {
      ASSERT_TRUE(url.ok()) << c.name << ": " << url.error().Text();
      EXPECT_EQ(url.value(), c.want) << c.name;
    } else {
      ASSERT_FALSE(url.ok()) << c.name;
      EXPECT_EQ(url.error().Text(), c.err) << c.name;
    }
  }
  // The keys' printed form is fixed as well; it differs from the constants' names in word order
  // and in the "auth" prefix.
  EXPECT_EQ(ContextServerIndex.String(), "auth serverIndex");
  EXPECT_EQ(ContextOperationServerVariables.String(), "auth serverOperationVariables");
}

// An operation's list takes the place of the general one and is not appended to it. GetJobs gets
// its own URL, while GetProjects still gets the default "/rest/v1.0".
TEST(ServersTest, OperationServersReplaceTheListForTheirOperation) {
  Configuration cfg = NewConfiguration();
  cfg.OperationServers["JobAPIService.GetJobs"] = {{"http://jobs.example/api", "", {}}};
  EXPECT_EQ(cfg.ServerURLWithContext({}, "JobAPIService.GetJobs").value(), "http://jobs.example/api");
  EXPECT_EQ(cfg.ServerURLWithContext({}, "ProjectAPIService.GetProjects").value(), "/rest/v1.0");
  // The general index also applies to the operation's own list. That list has one entry, so index
  // 1 fails with a last index of 0.
  auto bad = cfg.ServerURLWithContext(Context().WithValue(ContextServerIndex, ValueOf(1)), "JobAPIService.GetJobs");
  EXPECT_EQ(bad.error().Text(), "index 1 out of range 0");
}

// A server index that cannot be resolved must end the call before anything is sent. Two operations
// are tried, so the rule is checked on more than one request path.
TEST(ServersTest, BaseURLFailureComesFirstAsGenericError) {
  // Counts calls of the replaced transport; it must still be 0 at the end.
  int sent = 0;
  Configuration cfg = NewConfiguration();
  // Answers with success, so a request that got through would make the reply ok and fail the test.
  // The lambda captures the counter by reference, which therefore has to outlive the client.
  cfg.Send = [&](const http::Request&, const http::ClientOptions&) -> support::Expected<http::Response> {
    ++sent;
    return http::Response{200, "200 OK", {}, "{}"};
  };
  APIClient client = NewAPIClient(cfg);
  // Index 1 is past the end of the default list, which has a single entry.
  Context ctx = Context().WithValue(ContextServerIndex, ValueOf(1));
  // `request` is missing too: the base URL's failure is reported first.
  for (auto reply : {client.ReleaseAPI.GetReleases(ctx).Execute(), client.FlowRuntimeAPI.GetPipelineRunAuditReport(ctx, "fr").Execute()}) {
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().Text(), "index 1 out of range 0");
    // The failure carries the generic API error type although no response exists, so its body is
    // empty and its model holds no value.
    const auto* err = reply.error().As<GenericOpenAPIError>();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Body(), "");
    EXPECT_EQ(err->Model().kind(), Value::Kind::Nil);
  }
  EXPECT_EQ(sent, 0);
}

// Follows the chosen server through to the URL handed to the transport, for one operation with an
// index of its own and one without.
TEST(ServersTest, OperationSentToItsServerEntry) {
  std::vector<std::string> urls;
  Configuration cfg = NewConfiguration();
  cfg.Servers = twoServers();
  // Records the final URL, after the path parameter has been escaped.
  cfg.Send = [&](const http::Request& r, const http::ClientOptions&) -> support::Expected<http::Response> {
    urls.push_back(r.url);
    return http::Response{200, "200 OK", {}, "{}"};
  };
  APIClient client = NewAPIClient(cfg);
  // Names GetProject alone, so GetProjects finds no entry, has no general index either and uses
  // server 0.
  auto ctx = Context().WithValue(ContextOperationServerIndices,
                                 ValueOf(std::map<std::string, int>{{"ProjectAPIService.GetProject", 1}}));
  ASSERT_TRUE(client.ProjectAPI.GetProject(ctx, "p q").Execute().ok());
  ASSERT_TRUE(client.ProjectAPI.GetProjects(ctx).Execute().ok());
  // "p q" becomes "p%20q" in the path. The second URL stays relative because server 0 has neither
  // scheme nor host.
  EXPECT_EQ(urls, (std::vector<std::string>{"https://jorv.example/rest/v1.0/projects/p%20q", "/rest/v1.0/projects"}));
}

}  // namespace
}  // namespace jorv_service::api
