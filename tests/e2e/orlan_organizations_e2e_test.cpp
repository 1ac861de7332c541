// End-to-end tests of the organization tools over stdio against a recording
// fake platform API.
#include "tests/e2e/harness.h"

namespace e2e::organizations {
namespace {

// Checks the four organization tools from the outside: what they advertise, which request each one
// sends, and how the reply is reshaped for the caller. Search and the sub-organization listing
// read the same resource listing, but search filters it inside the server and returns one text per
// hit. The user's organization list has its login secrets removed on the way, and the report tool
// builds a POST body around dates in the server's own time zone. Table-driven tests keep one
// server running and clear the recorded requests before each call, so that a request can be tied
// to its case.
constexpr const char* kUser = "7d1e2f3a-4b5c-4d6e-8f90-a1b2c3d4e5f6";
constexpr const char* kSub = "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d";
// Shared by search and the sub-organization listing. Neither takes an organization argument, so
// the ID in this path comes from the server's own setup.
const std::string kListPath = std::string("/v1/resources/") + kOrg + "/list";

class OrganizationsE2E : public OrlanTest {};

// Expects the four definitions in full from a normal server, then the same ones again from a
// server limited to read access.
TEST_F(OrganizationsE2E, Definitions) {
  auto server = start();
  auto tools = listedTools(*server);
  // The texts are wrapped and indented for reading, so they can only be compared after sorted()
  // has brought them to the listing's form. The j delimiter is needed because descriptions such as
  // "user ID (UUID)" end in a parenthesis and a quote.
  const std::pair<const char*, const char*> want[] = {
      {"organizations_search", R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,
        "readOnlyHint":true,"title":"Organizations - Search"},"description":"Search organizations",
        "inputSchema":{"properties":{"query":{"description":"organization search query - use * as wildcard - do not use spaces",
        "type":"string"}},"required":["query"],"type":"object"},"name":"organizations_search"})j"},
      {"organizations_list", R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,
        "readOnlyHint":true,"title":"Organizations - List"},"description":"List organizations",
        "inputSchema":{"properties":{"nested":{"default":false,"description":"retrieve the nested organizations as well",
        "type":"boolean"},"userId":{"description":"user ID (UUID), should default to the current user",
        "pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"}},
        "required":["userId","nested"],"type":"object"},"name":"organizations_list"})j"},
      {"organizations_list_suborganizations", R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,
        "openWorldHint":true,"readOnlyHint":true,"title":"Organizations - List Sub-Organizations"},
        "description":"List sub-organizations","inputSchema":{"properties":{},"type":"object"},
        "name":"organizations_list_suborganizations"})j"},
      {"organizations_suborg_report", R"j({"annotations":{"destructiveHint":true,"idempotentHint":false,
        "openWorldHint":true,"readOnlyHint":true,"title":"Organizations - Get Sub-Organization Report"},
        "description":"Get sub-organization report data","inputSchema":{"properties":{
        "organizationId":{"description":"the organization ID (UUID)",
        "pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"},
        "subOrganizationId":{"description":"the sub-organization ID (UUID)",
        "pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$","type":"string"},
        "widgetId":{"description":"the widget ID - ci1-ci7","type":"string"}},
        "required":["widgetId","organizationId","subOrganizationId"],"type":"object"},
        "name":"organizations_suborg_report"})j"},
  };
  for (const auto& [name, definition] : want) {
    SCOPED_TRACE(name);
    EXPECT_EQ(tools[name], sorted(definition));
  }
  // All four are read tools.
  auto read_only = listedTools(*start({"--toolsets", "all=r"}));
  // Comparing with the first listing is enough, because the loop above has already held that one
  // to the full definitions; a tool dropped in read mode would differ from it.
  for (const auto& [name, definition] : want) EXPECT_EQ(read_only[name], tools[name]) << name;
}

// The query is wrapped in asterisks and compared without regard to case, so "Team" finds any name
// or description containing it. For "pl*m-?eam" on "platform-TEAM-a", the inner asterisk covers
// "atfor", the question mark covers "T", and the added asterisk at the end covers "-a".
TEST_F(OrganizationsE2E, SearchMatchesNameThenDescription) {
  // One resource matches "Team" by name, one only by description and one not at all; the null
  // between them must be passed over without ending the search.
  const std::string resources =
      R"({"resources":[{"id":"o1","name":"platform-TEAM-a","type":"RESOURCE_TYPE_ORGANIZATION"},null,)"
      R"({"id":"o2","name":"billing","description":"the Team <core> & more"},)"
      R"({"id":"o3","name":"other","description":"nothing here","parentId":"p"}]})";
  const std::string o1 = R"({"id":"o1","name":"platform-TEAM-a","type":"RESOURCE_TYPE_ORGANIZATION"})";
  const std::string o2 = R"({"description":"the Team \u003ccore\u003e \u0026 more","id":"o2","name":"billing"})";
  const struct {
    const char* name;
    json::Value args;
    Reply reply;
    // One text per hit. An empty vector means an answer with no texts at all, not "[]" or "null",
    // and it is not an error.
    std::vector<std::string> want;
    bool is_error;
  } cases[] = {
      {"name or description, any case, reply order", json::Value{{"query", "Team"}}, Reply{200, resources}, {o1, o2}, false},
      {"wildcards keep their meaning", json::Value{{"query", "pl*m-?eam"}}, Reply{200, resources}, {o1}, false},
      {"nothing matches", json::Value{{"query", "zzz"}}, Reply{200, resources}, {}, false},
      {"no resources member", json::Value{{"query", "a"}}, Reply{200, "{}"}, {}, false},
      {"a bad pattern after the listing", json::Value{{"query", "[ab"}}, Reply{200, resources},
       {R"(error compiling glob pattern: invalid glob pattern "*[ab*": unclosed "[")"}, true},
      {"the listing error wins over a bad pattern", json::Value{{"query", "[ab"}},
       Reply{500, R"({"message":"down"})"},
       {"error retrieving organization resources: [GET /v1/resources/{id}/list][500] "
        R"(resourceServiceListResourcesInternalServerError {"message":"down"})"},
       true},
  };
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.ClearRequests();
    // Replaces the reply of the previous case, which lets the last one swap the good listing for a
    // failing one.
    api.On("GET", kListPath, c.reply);
    auto a = call(*server, "organizations_search", c.args);
    EXPECT_EQ(a.texts, c.want);
    EXPECT_EQ(a.is_error, c.is_error);
    // Even the malformed pattern costs one request, since the pattern is compiled only after the
    // listing has arrived. That order is also why a failing listing hides a bad pattern.
    RecordedRequest r = onlyRequest();
    EXPECT_EQ(r.method, "GET");
    // The query text is not sent to the API; the only filter there is the resource type.
    EXPECT_EQ(r.target, kListPath + "?filter.types=RESOURCE_TYPE_ORGANIZATION");
  }
  EXPECT_TRUE(logged(*server, "ORLAN: TOOL 'organizations_search' Invoked with query : Team"));
}

TEST_F(OrganizationsE2E, BadArgumentsSendNothing) {
  // Each report case supplies just the arguments that come before the one at fault, which fixes
  // the order widgetId, organizationId, subOrganizationId. Both IDs are checked for form right
  // after they are found present: "x" as organizationId is reported before the absent
  // subOrganizationId. An empty query counts as missing.
  const std::vector<Refusal> cases = {
      {"organizations_search", R"({})", "missing required parameter: query"},
      {"organizations_search", R"({"query":""})", "missing required parameter: query"},
      {"organizations_search", R"({"query":7})", "parameter query is not of type string"},
      {"organizations_list", R"({"nested":true})", "missing required parameter: userId"},
      {"organizations_list", R"({"userId":true})", "parameter userId is not of type string"},
      {"organizations_list", R"({"userId":"me"})", "invalid userId format"},
      {"organizations_suborg_report", R"({"organizationId":"0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c"})",
       "missing required parameter: widgetId"},
      {"organizations_suborg_report", R"({"widgetId":1})", "parameter widgetId is not of type string"},
      {"organizations_suborg_report", R"({"widgetId":"ci1"})", "missing required parameter: organizationId"},
      {"organizations_suborg_report", R"({"widgetId":"ci1","organizationId":"x"})", "invalid organizationId format"},
      {"organizations_suborg_report", R"({"widgetId":"ci1","organizationId":"0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c"})",
       "missing required parameter: subOrganizationId"},
      {"organizations_suborg_report",
       R"({"widgetId":"ci1","organizationId":"0b4a7c5e-3f2d-4e8a-9c1b-5d6e7f8a9b0c","subOrganizationId":"5a6b"})",
       "invalid subOrganizationId format"},
  };
  auto server = start();
  expectRefusals(*server, cases);
  // The search logs before it looks at the argument.
  EXPECT_TRUE(logged(*server, R"(Invoked with query : ")"));
  // These two tools log only after their arguments have passed, so the refused calls above must
  // leave no such line.
  EXPECT_EQ(server->Stderr().find("ORLAN: TOOL 'organizations_list' Invoked"), std::string::npos);
  EXPECT_EQ(server->Stderr().find("ORLAN: TOOL 'organizations_suborg_report' Invoked"), std::string::npos);
}

// Anything but a real boolean true counts as false: the text "true" and the number 1 are neither
// refused nor converted. This is looser than userId, where a wrong type is an error.
TEST_F(OrganizationsE2E, ListSendsNestedOnlyForTrue) {
  // The reply does not depend on the request, so a wrong path or query shows up in the target
  // comparison below and not as a failed call.
  api.SetFallback([](const RecordedRequest&) { return Reply{200, R"({"organizations":[]})"}; });
  const struct {
    json::Value args;
    const char* nested;
  } cases[] = {
      {json::Value{{"userId", kUser}}, "false"},
      {json::Value{{"userId", kUser}, {"nested", false}}, "false"},
      {json::Value{{"userId", kUser}, {"nested", "true"}}, "false"},
      {json::Value{{"userId", kUser}, {"nested", 1}}, "false"},
      {json::Value{{"userId", kUser}, {"nested", true}}, "true"},
  };
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(json::Write(c.args));
    api.ClearRequests();
    auto a = call(*server, "organizations_list", c.args);
    EXPECT_EQ(a.text(), "[]");
    EXPECT_FALSE(a.is_error);
    RecordedRequest r = onlyRequest();
    EXPECT_EQ(r.method, "GET");
    // nested is written into the query even when it is false, and it comes before userId.
    EXPECT_EQ(r.target, std::string("/v1/organizations?nested=") + c.nested + "&userId=" + kUser);
  }
  // Only the last case can produce this line, as the others are logged with nested as false.
  EXPECT_TRUE(logged(*server, std::string("ORLAN: TOOL 'organizations_list' Invoked with userId : ") + kUser +
                                  " and nested : true"));
}

TEST_F(OrganizationsE2E, ListAnswers) {
  auto server = start();
  // List members missing from the reply, such as roles or teams, are written as null, while a
  // missing plain member such as displayName is left out. Password and salt are removed from
  // logins in the organization's teams and again in those of its child: a login with only these
  // two becomes {}, one with an email keeps the email, and a null login stays null. The 404 has a
  // message name of its own; the 403 falls back to the "default" form with "details":null.
  expectAnswers(
      *server, "organizations_list", json::Value{{"userId", kUser}}, "GET",
      std::string("/v1/organizations?nested=false&userId=") + kUser,
      {
          {"the list whole, null entries kept",
           Reply{200, R"({"organizations":[{"id":"o1","displayName":"Acme","properties":{"b":"2","a":"1"}},null],)"
                      R"("pagination":{"page":1}})"},
           R"([{"childOrganizations":null,"connections":null,"displayName":"Acme","emailDomains":null,"id":"o1",)"
           R"("permissions":null,"properties":{"a":"1","b":"2"},"roles":null,"teams":null},null])",
           false},
          {"login secrets of team users and child organizations cleared",
           Reply{200, R"({"organizations":[{"id":"o1","teams":[{"users":[{"id":"u1","logins":[)"
                      R"({"email":"a@x.io","password":"p","salt":"s"}]}]}],"childOrganizations":[{"id":"o2",)"
                      R"("teams":[{"users":[{"logins":[{"password":"q","salt":"t"},null]}]}]}]}]})"},
           R"([{"childOrganizations":[{"childOrganizations":null,"connections":null,"emailDomains":null,"id":"o2",)"
           R"("permissions":null,"roles":null,"teams":[{"invites":null,"roles":null,"userIds":null,"users":[)"
           R"({"associatedEmails":null,"loginIds":null,"logins":[{},null]}]}]}],"connections":null,)"
           R"("emailDomains":null,"id":"o1","permissions":null,"roles":null,"teams":[{"invites":null,"roles":null,)"
           R"("userIds":null,"users":[{"associatedEmails":null,"id":"u1","loginIds":null,"logins":[{"email":"a@x.io"}]}]}]}])",
           false},
          {"an empty list", Reply{200, R"({"organizations":[]})"}, "[]", false},
          {"no list", Reply{200, R"({"pagination":{}})"}, "null", false},
          {"a null list", Reply{200, R"({"organizations":null})"}, "null", false},
          {"not found", Reply{404, R"("no user")"},
           R"(error retrieving organizations: [GET /v1/organizations][404] organizationsServiceGetOrganizationsNotFound "no user")",
           true},
          {"access denied", Reply{403, R"({"code":7,"message":"denied"})"},
           "error retrieving organizations: [GET /v1/organizations][403] OrganizationsService_GetOrganizations default "
           R"({"code":7,"details":null,"message":"denied"})",
           true},
      });
  // Uses the same request as search but returns the resources as one list. Entries are not filled
  // up with null members as organizations are, and null entries stay, where search skips them.
  expectAnswers(*server, "organizations_list_suborganizations", json::Value::EmptyObject(), "GET",
                kListPath + "?filter.types=RESOURCE_TYPE_ORGANIZATION",
                {
                    {"the resources whole",
                     Reply{200, R"({"resources":[{"name":"sub","id":"s1","isDisabled":true},null],"pagination":{}})"},
                     R"([{"id":"s1","isDisabled":true,"name":"sub"},null])", false},
                    {"an empty list", Reply{200, R"({"resources":[]})"}, "[]", false},
                    {"no list", Reply{200, "{}"}, "null", false},
                    {"access denied", Reply{403, R"({"message":"no"})"},
                     "error retrieving sub-organizations: [GET /v1/resources/{id}/list][403] "
                     R"(ResourceService_ListResources default {"details":null,"message":"no"})",
                     true},
                });
  EXPECT_TRUE(logged(*server, "ORLAN: TOOL 'organizations_list_suborganizations' Invoked"));
}

// Sends one report request and compares its body as a whole, with the end date being today and the
// start date seven days earlier in the server's zone.
TEST_F(OrganizationsE2E, SubOrganizationReportSendsTheLocalSevenDayWindow) {
  // A zone far from UTC, so that its date differs from UTC's for hours a day.
  const char* zone = "Pacific/Kiritimati";
  // The reply tests three rules at once: the unknown member x is dropped, the widget gains
  // "content":null, and the data keeps its numbers digit for digit. The ID ci9 lies outside the
  // ci1-ci7 of the description and is still accepted.
  api.On("POST", "/v1/reports/data/ci9",
         Reply{200, R"({"status":"OK","widget":{"id":"ci9","data":{"n":12345678901234567890,"b":[1.50]}},"x":1})"});
  // The zone is set in the server's environment. Kiritimati is 14 hours ahead of UTC, so at 12:00
  // UTC on the 5th the expected end date is already the 6th.
  auto server = start({}, {{"TZ", zone}});
  // Read once before the call and once after it, so that the moment at which the server took its
  // dates lies between the two readings.
  std::string start_before = LocalDate(zone, 7), end_before = LocalDate(zone, 0);
  auto a = call(*server, "organizations_suborg_report",
                json::Value{{"widgetId", "ci9"}, {"organizationId", kOrg}, {"subOrganizationId", kSub}});
  std::string start_after = LocalDate(zone, 7), end_after = LocalDate(zone, 0);
  EXPECT_FALSE(a.is_error);
  EXPECT_EQ(a.text(), R"({"status":"OK","widget":{"content":null,"data":{"b":[1.50],"n":12345678901234567890},"id":"ci9"}})");
  RecordedRequest r = onlyRequest();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/reports/data/ci9");
  EXPECT_EQ(r.Header("Content-Type").value_or(""), "application/json");
  // The body names UTC as timeZone although its dates are local ones; both are part of the
  // expected text. The newline is a separate ordinary literal because a raw string would hold a
  // backslash and an n instead.
  auto body = [&](const std::string& start_date, const std::string& end_date) {
    return std::string(R"({"application":null,"component":["All"],"durationType":"LAST_7_DAYS","endDate":")") +
           end_date + R"(","orgId":")" + kOrg + R"(","severities":null,"startDate":")" + start_date +
           R"(","subOrgId":")" + kSub + R"(","timeFormat":"24h","timeZone":"UTC","tools":null})" "\n";
  };
  // Around midnight the day may turn between the call and our reading.
  bool before = r.body == body(start_before, end_before);
  // Start and end are compared as a pair from the same reading, so a body that mixes the dates of
  // two days is not accepted.
  bool after = r.body == body(start_after, end_after);
  EXPECT_TRUE(before || after) << r.body << "\n" << body(start_before, end_before);
  // The text is matched exactly, including the missing space before the last colon.
  EXPECT_TRUE(logged(*server, std::string("ORLAN: TOOL 'organizations_suborg_report' Invoked for widgetId : ci9, "
                                              "organizationId : ") +
                                  kOrg + " and subOrganizationId: " + kSub));
}

// Covers a failure reported by the API and two widget IDs that are turned down before a request is
// made. The same prefix, "error fetching report data", appears in both kinds, which sets them
// apart from the plain "missing required parameter" refusals.
TEST_F(OrganizationsE2E, SubOrganizationReportErrors) {
  const struct {
    const char* widget;
    Reply reply;
    std::string want;
    // Whether the call should reach the API. A dot segment passes the argument checks as ordinary
    // text and is stopped when the path is put together.
    bool sent;
  } cases[] = {
      {"ci1", Reply{500, R"({"message":"boom"})"},
       "error fetching report data: [POST /v1/reports/data/{widgetId}][500] "
       R"(reportServiceHandlerFetchReportDataInternalServerError {"message":"boom"})",
       true},
      {"..", Reply{}, R"(error fetching report data: path parameter widgetId must not be "..": it would change the request path)",
       false},
      {".", Reply{}, R"(error fetching report data: path parameter widgetId must not be ".": it would change the request path)",
       false},
  };
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.widget);
    api.ClearRequests();
    api.On("POST", std::string("/v1/reports/data/") + c.widget, c.reply);
    auto a = call(*server, "organizations_suborg_report",
                  json::Value{{"widgetId", c.widget}, {"organizationId", kOrg}, {"subOrganizationId", kSub}});
    EXPECT_EQ(a.text(), c.want);
    EXPECT_TRUE(a.is_error);
    // Counts the requests directly, as two of the three cases expect none to be recorded.
    EXPECT_EQ(api.Requests().size(), c.sent ? 1u : 0u);
  }
}

}  // namespace
}  // namespace e2e::organizations
