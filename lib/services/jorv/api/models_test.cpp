// The query models (map, JSON, reading) and the typed query setters of the
// operations, as far as the request they send.
#include "lib/services/jorv/api/models.h"

#include <gtest/gtest.h>

#include "lib/services/jorv/api/client.h"

namespace jorv_service::api {
namespace {

// Checks the query models in each form they take, then the typed setters that put them on a
// request. A model is filled through chained setters and compared as JSON text, as flattened query
// entries and, after reading, as a record again. The setter tests use Sent, whose client stores
// outgoing requests instead of sending them, and compare the final URLs. Which setters and
// operations a type offers is checked at compile time through concepts.
TEST(FilterTest, Accessors) {
  Filter f;
  EXPECT_FALSE(f.HasOperand1());
  // The plain getter returns empty text for an unset member, so it can't tell unset from set to
  // empty; GetOperand1Ok and HasOperand1 can.
  EXPECT_EQ(f.GetOperand1(), "");
  EXPECT_EQ(f.GetOperand1Ok(), nullptr);
  f.SetOperand1("x");
  ASSERT_NE(f.GetOperand1Ok(), nullptr);
  EXPECT_EQ(*f.GetOperand1Ok(), "x");
  EXPECT_TRUE(f.HasOperand1());
  EXPECT_FALSE(f.HasFilter());
  // Setting an empty list counts as setting the member: HasFilter turns true although the list
  // holds nothing.
  f.SetFilter({});
  EXPECT_TRUE(f.HasFilter());
  EXPECT_TRUE(f.GetFilter().empty());

  ReleaseFlowRuntimeMapping m;
  EXPECT_EQ(m.GetReleaseId(), "");
  // A required member has no unset state, so even a new record gives a pointer to its empty text.
  ASSERT_NE(m.GetReleaseIdOk(), nullptr);
  EXPECT_FALSE(m.HasFlowRuntimeId());
}

// JSON and query treat empty members differently. An empty text appears in both, but an empty list
// is written as [] in JSON and adds no query entry, as there is no element to flatten. List
// elements get no index in their keys: operand1 of the first nested filter and operand2 of the
// second both land under filter[filter]. The angle brackets are escaped in JSON and stay raw in
// the query values, where URL encoding is a later step.
TEST(FilterTest, MapAndJSON) {
  Filter nested;
  nested.SetPropertyName("status").SetOperator("equals").SetOperand1("<done>");
  const struct {
    const char* name;
    Filter filter;
    std::string json;
    QueryValues query;
  } cases[] = {
      {"empty", Filter(), "{}", {}},
      {"only operand1", Filter().SetOperand1("a"), "{\"operand1\":\"a\"}", {{"filter[operand1]", {"a"}}}},
      {"empty text is set", Filter().SetOperand2(""), "{\"operand2\":\"\"}", {{"filter[operand2]", {""}}}},
      {"empty nested list", Filter().SetFilter({}), "{\"filter\":[]}", {}},
      {"nested",
       Filter().SetOperator("and").SetFilter({nested, Filter().SetOperand2("b")}),
       "{\"filter\":[{\"operand1\":\"\\u003cdone\\u003e\",\"operator\":\"equals\",\"propertyName\":\"status\"},"
       "{\"operand2\":\"b\"}],\"operator\":\"and\"}",
       {{"filter[filter][operand1]", {"<done>"}},
        {"filter[filter][operand2]", {"b"}},
        {"filter[filter][operator]", {"equals"}},
        {"filter[filter][propertyName]", {"status"}},
        {"filter[operator]", {"and"}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.filter.MarshalJSON(), c.json) << c.name;
    // The call adds to the container it is given, so each case starts with an empty one.
    QueryValues query;
    parameterAddToHeaderOrQuery(query, "filter", ValueOf(c.filter), "form", "multi");
    EXPECT_EQ(query, c.query) << c.name;
  }
  auto map = Filter().SetOperand1("a").SetFilter({}).ToMap();
  ASSERT_TRUE(map.ok());
  ASSERT_EQ(map->size(), 2u);
  // operand1 was set first but comes second, since the map follows the declaration and not the
  // order of the setter calls.
  EXPECT_EQ((*map)[0].first, "filter");
  EXPECT_EQ((*map)[1].first, "operand1");
}

// The record engine writes a filter as its JSON form and reads that back
// whole: set empty members stay set, nested filters are read in place, and a
// strict read refuses an unknown member at any depth.
TEST(FilterTest, EngineRoundTrip) {
  // The three inputs cover nothing set, members set to empty values, and nesting that mixes a
  // filled filter, an empty one and one holding an empty list.
  const Filter filters[] = {
      Filter(),
      Filter().SetOperand2("").SetFilter({}),
      Filter().SetOperator("and").SetFilter({Filter().SetOperand1("<a>"), Filter(), Filter().SetFilter({})}),
  };
  for (const auto& f : filters) {
    auto text = records::Marshal(f);
    ASSERT_TRUE(text.ok());
    // Two separate writers are compared here, the engine's and the model's own MarshalJSON; a
    // change in key order or escaping in one of them shows up as a difference.
    EXPECT_EQ(*text, f.MarshalJSON());
    auto back = records::Parse<Filter>(*text);
    ASSERT_TRUE(back.ok()) << *text;
    EXPECT_EQ(*back, f) << *text;
  }
  // The unknown key sits inside a list element, so the strict option has to be passed down to
  // nested records.
  auto unknown = records::Parse<Filter>(R"({"filter":[{"operand1":"a","x":1}]})", {.disallow_unknown = true});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Text(), "json: unknown field \"x\"");
  // A wrong type fails without the strict option as well. The error names the path through the
  // members, Filter.filter.operand1, with no list index.
  auto wrong = records::Parse<Filter>(R"({"filter":[{"operand1":1}]})");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().Text(),
            "json: cannot unmarshal number into Go struct field Filter.filter.operand1 of type string");
}

TEST(ReleaseFlowRuntimeMappingTest, MapAndJSON) {
  // The required releaseId is written even when empty, while the unset flowRuntimeId is left out.
  EXPECT_EQ(ReleaseFlowRuntimeMapping().MarshalJSON(), "{\"releaseId\":\"\"}");
  EXPECT_EQ(ReleaseFlowRuntimeMapping().SetReleaseId("r").SetFlowRuntimeId("f").MarshalJSON(),
            "{\"flowRuntimeId\":\"f\",\"releaseId\":\"r\"}");
  QueryValues query;
  parameterAddToHeaderOrQuery(query, "m", ValueOf(ReleaseFlowRuntimeMapping()), "form", "multi");
  EXPECT_EQ(query, (QueryValues{{"m[releaseId]", {""}}}));
}

// Reading takes two passes, and the expected error depends on which one stops it. The first wants
// the required key spelled exactly, so "ReleaseId" is reported as missing, while the second
// matches names without regard to case, so "FLOWRUNTIMEID" fills flowRuntimeId. The text null
// passes the check for an object and then fails for lack of the key; [1] fails at the object check
// itself.
TEST(ReleaseFlowRuntimeMappingTest, UnmarshalJSON) {
  const struct {
    const char* in;
    std::string err;  // empty: success
    const char* release;
    const char* flow;  // nullptr: not set
  } cases[] = {
      {R"({"releaseId":"r1","flowRuntimeId":"f1"})", "", "r1", "f1"},
      {R"({"releaseId":"r1"})", "", "r1", nullptr},
      {R"({"releaseId":null})", "", "", nullptr},
      {R"({"releaseId":"r1","flowRuntimeId":null})", "", "r1", nullptr},
      {R"({"releaseId":"a","releaseId":"b"})", "", "b", nullptr},
      // Every occurrence of a repeated key counts: its type is checked, and a
      // later null keeps the text but clears the optional member.
      {R"({"releaseId":7,"releaseId":"r"})",
       "json: cannot unmarshal number into Go struct field ReleaseFlowRuntimeMapping.releaseId of type string", "",
       nullptr},
      {R"({"releaseId":"r","flowRuntimeId":{},"flowRuntimeId":"f"})",
       "json: cannot unmarshal object into Go struct field ReleaseFlowRuntimeMapping.flowRuntimeId of type string",
       "", nullptr},
      {R"({"releaseId":"a","releaseId":null})", "", "a", nullptr},
      {R"({"releaseId":"r","flowRuntimeId":"f","flowRuntimeId":null})", "", "r", nullptr},
      {R"({"flowRuntimeId":null,"releaseId":"r","flowRuntimeId":"f"})", "", "r", "f"},
      {R"({"releaseId":"r","FLOWRUNTIMEID":"f"})", "", "r", "f"},
      {R"({"flowRuntimeId":"f"})", "no value given for required property releaseId", "", nullptr},
      {R"({"ReleaseId":"r"})", "no value given for required property releaseId", "", nullptr},
      {"null", "no value given for required property releaseId", "", nullptr},
      {R"({"releaseId":"r","extra":1})", "json: unknown field \"extra\"", "", nullptr},
      {R"({"releaseId":7})",
       "json: cannot unmarshal number into Go struct field ReleaseFlowRuntimeMapping.releaseId of type string", "",
       nullptr},
      {R"({"releaseId":"r","flowRuntimeId":["x"]})",
       "json: cannot unmarshal array into Go struct field ReleaseFlowRuntimeMapping.flowRuntimeId of type string",
       "", nullptr},
      {"[1]", "json: cannot unmarshal array into Go value of type map[string]interface {}", "", nullptr},
      {"{\"releaseId\":", "unexpected end of JSON input", "", nullptr},
  };
  for (const auto& c : cases) {
    ReleaseFlowRuntimeMapping m;
    // Both members start out filled so that leftovers would show. Reading {"releaseId":null} must
    // give an empty text and not "before", and {"releaseId":"r1"} must leave flowRuntimeId unset,
    // because the text is read into a new record that replaces this one.
    m.SetReleaseId("before").SetFlowRuntimeId("before");
    auto err = m.UnmarshalJSON(c.in);
    if (c.err.empty()) {
      ASSERT_FALSE(err) << c.in << ": " << err.Text();
      EXPECT_EQ(m.GetReleaseId(), c.release) << c.in;
      EXPECT_EQ(m.HasFlowRuntimeId(), c.flow != nullptr) << c.in;
      if (c.flow) {
        EXPECT_EQ(m.GetFlowRuntimeId(), c.flow) << c.in;
      }
    } else {
      ASSERT_TRUE(err) << c.in;
      EXPECT_EQ(err.Text(), c.err) << c.in;
      // A failed read leaves the record as it was.
      EXPECT_EQ(m.GetReleaseId(), "before");
      EXPECT_EQ(m.GetFlowRuntimeId(), "before");
    }
  }
}

// Answers each request with 200 and keeps a copy. No scheme or host is configured, which is why
// the URLs expected below begin at the path. The sender holds the address of this object, so it
// must outlive its clients.
struct Sent {
  std::vector<http::Request> requests;
  APIClient client() {
    Configuration cfg = NewConfiguration();
    cfg.Send = [this](const http::Request& r, const http::ClientOptions&) -> support::Expected<http::Response> {
      requests.push_back(r);
      return http::Response{200, "200 OK", {}, "{}"};
    };
    return NewAPIClient(cfg);
  }
};

// Each expected text is just the query, since the path is the same whatever value Request is
// given. False, zero and negative values are sent like others: firstResult=-1 goes out unchecked.
// Setting a scalar twice keeps the last value, whereas a list adds one set of entries per element,
// so two filters give filter[operand1]=x and then filter[operand1]=y+z. An empty list adds
// nothing.
TEST(TypedSettersTest, ReleasesQuery) {
  const std::string base = "/rest/v1.0/releases/_request/getReleaseFlowRuntimeMappings?";
  Sent sent;
  APIClient client = sent.client();
  const struct {
    const char* name;
    // The requests are built together with the table, but nothing is sent until Execute runs in
    // the loop.
    ApiGetReleasesRequest request;
    std::string want;
  } cases[] = {
      {"only request", client.ReleaseAPI.GetReleases({}).Request("getReleaseFlowRuntimeMappings"),
       "request=getReleaseFlowRuntimeMappings"},
      {"typed values",
       client.ReleaseAPI.GetReleases({})
           .Request("r")
           .MaxResults(10)
           .FirstResult(-1)
           .CaseSensitiveSearch(true)
           .IncludeRuntimes(false)
           .ExcludeRuntimeDetails(true)
           .IncludeRuntimeDetails(false)
           .SortKey("name")
           .SortOrder("asc")
           .ViewName("v")
           .ProjectName("p"),
       "caseSensitiveSearch=true&excludeRuntimeDetails=true&firstResult=-1&includeRuntimeDetails=false&"
       "includeRuntimes=false&maxResults=10&projectName=p&request=r&sortKey=name&sortOrder=asc&viewName=v"},
      {"a later value replaces", client.ReleaseAPI.GetReleases({}).Request("a").Request("b"), "request=b"},
      {"filters, one entry set per element",
       client.ReleaseAPI.GetReleases({}).Request("r").Filter(
           {Filter().SetOperand1("x"), Filter().SetOperand1("y z").SetFilter({Filter().SetOperator("[eq]")})}),
       "filter[filter][operator]=%5Beq%5D&filter[operand1]=x&filter[operand1]=y+z&request=r"},
      {"empty filter list", client.ReleaseAPI.GetReleases({}).Request("r").Filter({}), "request=r"},
      {"mappings",
       client.ReleaseAPI.GetReleases({}).Request("r").ReleaseFlowRuntimeMapping(
           {ReleaseFlowRuntimeMapping().SetReleaseId("r1"),
            ReleaseFlowRuntimeMapping().SetReleaseId("r2").SetFlowRuntimeId("f2")}),
       "releaseFlowRuntimeMapping[flowRuntimeId]=f2&releaseFlowRuntimeMapping[releaseId]=r1&"
       "releaseFlowRuntimeMapping[releaseId]=r2&request=r"},
  };
  for (const auto& c : cases) {
    // All cases share one Sent, so the list is emptied first; otherwise index 0 would remain the
    // first case's request.
    sent.requests.clear();
    auto reply = c.request.Execute();
    ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error().Text();
    ASSERT_EQ(sent.requests.size(), 1u);
    EXPECT_EQ(sent.requests[0].method, "PUT");
    EXPECT_EQ(sent.requests[0].url, base + c.want) << c.name;
  }
}

// The three calls go through one client, and the list keeps them in call order. FirstResult(0)
// still appears in the URL, because zero is a set value, and GetSteps without parameters ends with
// no question mark. The slash in "fr/1" is escaped to keep it one segment.
TEST(TypedSettersTest, JobsAndAuditReport) {
  Sent sent;
  APIClient client = sent.client();
  ASSERT_TRUE(client.JobAPI.GetJobs({}).FirstResult(0).MaxResults(25).SortKey("k").SortOrder("desc").Status("running")
                  .Execute()
                  .ok());
  ASSERT_TRUE(client.FlowRuntimeAPI.GetPipelineRunAuditReport({}, "fr/1").Request("getPipelineRunAuditReport").Execute().ok());
  ASSERT_TRUE(client.ProcedureStepAPI.GetSteps({}, "p", "q?").Execute().ok());
  ASSERT_EQ(sent.requests.size(), 3u);
  EXPECT_EQ(sent.requests[0].url, "/rest/v1.0/jobs?firstResult=0&maxResults=25&sortKey=k&sortOrder=desc&status=running");
  EXPECT_EQ(sent.requests[1].url,
            "/rest/v1.0/flowRuntimes/fr%2F1/_request/getPipelineRunAuditReport?request=getPipelineRunAuditReport");
  EXPECT_EQ(sent.requests[2].url, "/rest/v1.0/projects/p/procedures/q%3F/procedureSteps");
}

// These concepts turn "has such a setter" into a compile-time yes or no: a call that doesn't
// compile makes the concept false instead of breaking the build, so the absence of a setter can be
// tested too.
template <class R>
concept SetsProjectName = requires(R r) { r.ProjectName("p"); };
template <class R>
concept SetsFilter = requires(R r) { r.Filter({}); };
template <class R>
concept SetsRequest = requires(R r) { r.Request("r"); };
// The service is taken as const, so the builder methods must be callable on a const handle.
template <class S>
concept BuildsJobs = requires(const S& s) { s.GetJobs(Context()); };
template <class S>
concept BuildsCatalogs = requires(const S& s) { s.GetCatalogs(Context(), "p"); };

TEST(TypedSettersTest, OfferedWhereDeclared) {
  // The static assertions are settled by the compiler, so a setter offered on the wrong request
  // type stops the build before a test runs.
  static_assert(SetsProjectName<ApiGetReleasesRequest> && SetsFilter<ApiGetReleasesRequest>);
  static_assert(!SetsProjectName<ApiGetJobsRequest>);
  static_assert(SetsRequest<ApiGetPipelineRunAuditReportRequest> && !SetsFilter<ApiGetPipelineRunAuditReportRequest>);
  static_assert(!SetsRequest<ApiGetProjectsRequest>);
  static_assert(BuildsJobs<JobAPIService> && !BuildsJobs<ProjectAPIService>);
  static_assert(BuildsCatalogs<CatalogAPIService>);
  // Services with similar names are checked for not offering the operation, so it can't slip onto
  // a neighbour.
  static_assert(!BuildsCatalogs<CatalogItemAPIService> && !BuildsCatalogs<PluginCatalogAPIService>);

  // A copy's handles build requests of the copy.
  Sent sent;
  APIClient first = sent.client();
  APIClient copy = first;
  // Each service handle stores a pointer to its client. A plain member-by-member copy would leave
  // these pointing at `first`, and requests built from the copy would then depend on the other
  // object's lifetime.
  EXPECT_EQ(copy.CatalogAPI.client, &copy);
  EXPECT_EQ(copy.ReleaseAPI.client, &copy);
  EXPECT_TRUE(copy.CatalogAPI.GetCatalogs({}, "p").Execute().ok());
}

TEST(TypedSettersTest, GenericSetterChecksTheType) {
  Sent sent;
  APIClient client = sent.client();
  // The text "5" is not converted to a number. The mismatch is held back until Execute, and the
  // error names the parameter, the operation and both types.
  auto reply = client.NewRequest(Operation::GetJobs).Set("maxResults", std::string("5")).Execute();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().Text(), "query parameter maxResults of JobAPIService.GetJobs takes int, not string");
  EXPECT_TRUE(client.NewRequest(Operation::GetJobs).Set("maxResults", 5).Execute().ok());
  // One stored request for two calls shows that the refused one never reached the sender.
  EXPECT_EQ(sent.requests.size(), 1u);
}

}  // namespace
}  // namespace jorv_service::api
