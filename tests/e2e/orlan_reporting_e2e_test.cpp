// End-to-end tests of the controller reporting tools over stdio against a
// recording fake platform API.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e::reporting {
namespace {

// The id has the lower-case 8-4-4-4-12 hex form that the tools' schema pattern asks for, so calls
// that pass it get beyond the format check. It comes back in the expected request bodies and log
// lines.
constexpr const char* kController = "9c8b7a6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d";
// This zone is at UTC+14, so from 10:00 UTC until midnight UTC its date is a day ahead of the UTC
// date: 12:00 UTC on 1 March is 02:00 on 2 March there. A server that worked out its dates in UTC
// would send a different window for 14 hours of the day.
constexpr const char* kZone = "Pacific/Kiritimati";
// The full paths hold the real organization id, while the tools' error texts quote the route with
// its placeholder, such as {orgId}. Both forms are pinned, so a change of route touches the
// constants and the error strings.
const std::string kControllersPath = std::string("/v1/organizations/") + kOrg + "/insights/controllers-info";
const std::string kDrilldownPath = std::string("/v1/organizations/") + kOrg + "/report/drilldown";

// Fixture for the two tools that send a date window. The dates depend on the moment of the call,
// so the tests can't compare with a fixed body; they pass their comparison to inWindow, which
// supplies the dates it may hold for.
class ReportingE2E : public OrlanTest {
 protected:
  // Whether `check(start, end)` holds for the window read before or after `act`
  // (the local day may turn in between).
  template <class Act, class Check>
  static bool inWindow(Act act, Check check) {
    // The start is asked for with 7 and the end with 0, to fit the LAST_7_DAYS duration in the
    // request bodies. Both are read before the call, as the server may work out its dates before
    // midnight and the test look only afterwards.
    std::string start_before = LocalDate(kZone, 7), end_before = LocalDate(kZone, 0);
    act();
    std::string start_after = LocalDate(kZone, 7), end_after = LocalDate(kZone, 0);
    // The dates are tried in pairs and not mixed. For a call around midnight between 9 and 10
    // March, 2 to 9 March or 3 to 10 March passes, but 2 to 10 March fails, because the server
    // must take both ends from the same day.
    return check(start_before, end_before) || check(start_after, end_after);
  }
};

// The definitions are compared whole, so any change to a title, description, pattern or required
// list fails here and has to be made in the expected text too.
TEST_F(ReportingE2E, Definitions) {
  auto server = start();
  auto tools = listedTools(*server);
  const std::string uuid = R"("pattern":"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")";
  const std::string hints = R"("destructiveHint":true,"idempotentHint":false,"openWorldHint":true,"readOnlyHint":true)";
  // The literals use the delimiter j because the descriptions contain a closing parenthesis
  // followed by a quote, as in "(UUID)", which would end a plain raw string early. The required
  // lists keep the order in which the tools read their arguments, whereas the properties are
  // alphabetical.
  const std::pair<const char*, std::string> want[] = {
      {"controllers_list", R"j({"annotations":{)j" + hints + R"j(,"title":"Controllers - List"},)j"
                           R"j("description":"List controllers for an organization","inputSchema":{"properties":{)j"
                           R"j("organizationId":{"description":"the organization ID (UUID)",)j" + uuid +
                           R"j(,"type":"string"}},"required":["organizationId"],"type":"object"},"name":"controllers_list"})j"},
      {"controllers_data_get", R"j({"annotations":{)j" + hints + R"j(,"title":"Controllers - Get report data"},)j"
                               R"j("description":"Get report data for a controller","inputSchema":{"properties":{)j"
                               R"j("controllerId":{"description":"the controller ID (UUID)",)j" + uuid +
                               R"j(,"type":"string"},"organizationId":{"description":"the organization ID (UUID)",)j" +
                               uuid + R"j(,"type":"string"},"widgetId":{"description":"the widget ID - ci1-ci7",)j"
                               R"j("type":"string"}},"required":["widgetId","organizationId","controllerId"],)j"
                               R"j("type":"object"},"name":"controllers_data_get"})j"},
      {"report_drilldown_get", R"j({"annotations":{)j" + hints + R"j(,"title":"Controllers - Get drilldown data"},)j"
                               R"j("description":"Get drilldown data for a controller report","inputSchema":{)j"
                               R"j("properties":{"controllerId":{"description":"the controller ID (UUID)",)j" + uuid +
                               R"j(,"type":"string"},"organizationId":{"description":"the organization ID (UUID)",)j" +
                               uuid + R"j(,"type":"string"},"reportId":{"description":"the report ID (string)",)j"
                               R"j("type":"string"}},"required":["reportId","organizationId","controllerId"],)j"
                               R"j("type":"object"},"name":"report_drilldown_get"})j"},
  };
  // With "all=r" the server offers tools for reading. The reporting tools must still be listed
  // there, which ties their registration to read access.
  auto read_only = listedTools(*start({"--toolsets", "all=r"}));
  for (const auto& [name, definition] : want) {
    SCOPED_TRACE(name);
    EXPECT_EQ(tools[name], sorted(definition.c_str()));
    // The line above has tied the full listing to the wanted text, so this comparison holds the
    // restricted listing to the same definition.
    EXPECT_EQ(read_only[name], tools[name]);
  }
}

// The cases pin the messages and also the order of the checks: a tool answers with the first
// argument that fails, even when later ones are missing or malformed as well.
TEST_F(ReportingE2E, BadArgumentsSendNothing) {
  const std::string org = kOrg;
  // The arguments before the failing one are valid in each case. For example, {"reportId":12345}
  // also lacks both ids, but the answer is about the type of reportId, which is read first. A new
  // case must keep to that order or it will meet another message.
  const std::vector<Refusal> cases = {
      {"controllers_list", R"({})", "missing required parameter: organizationId"},
      {"controllers_list", R"({"organizationId":3})", "parameter organizationId is not of type string"},
      {"controllers_list", R"({"organizationId":"o"})", "invalid organizationId format"},
      {"controllers_data_get", R"({"organizationId":")" + org + R"("})", "missing required parameter: widgetId"},
      {"controllers_data_get", R"({"widgetId":"ci1","controllerId":")" + org + R"("})",
       "missing required parameter: organizationId"},
      {"controllers_data_get", R"({"widgetId":"ci1","organizationId":")" + org + R"(","controllerId":"c"})",
       "invalid controllerId format"},
      {"report_drilldown_get", R"({"organizationId":")" + org + R"("})", "missing required parameter: reportId"},
      {"report_drilldown_get", R"({"reportId":12345})", "parameter reportId is not of type string"},
      {"report_drilldown_get", R"({"reportId":"r"})", "missing required parameter: organizationId"},
      {"report_drilldown_get", R"({"reportId":"r","organizationId":")" + org + R"(x"})", "invalid organizationId format"},
      {"report_drilldown_get", R"({"reportId":"r","organizationId":")" + org + R"("})",
       "missing required parameter: controllerId"},
  };
  auto server = start();
  expectRefusals(*server, cases);
  // A tool logs its "Invoked" line once its arguments have been read, so none in the log means
  // that no refused call got as far as its work.
  EXPECT_EQ(server->Stderr().find("Invoked"), std::string::npos);
}

TEST_F(ReportingE2E, ControllersWithoutSecrets) {
  // The reply carries secrets in three forms: a string marked isSecret, a credential holding a
  // token and a credential holding a password. The plain url property must survive, and the null
  // entries in both lists check that clearing does not trip over a missing element.
  const std::string controllers =
      R"({"controllers":[{"source":"jenkins","version":"2.4","runsInfo":{"totalNumberOfRuns":12},)"
      R"("endpoint":{"id":"e1","name":"ci","contributionId":"c1","properties":[)"
      R"({"name":"url","string":"https://ci.example"},)"
      R"({"name":"token","isSecret":true,"string":"s3cret","credential":{"token":{"token":"t0k"}}},)"
      R"({"name":"login","credential":{"userpass":{"username":"u","password":"pw"}}},null]}},null]})";
  // Properties are written with their absent members as null and their keys sorted. isSecret and
  // name sort between int64 and stringList, so the common members are split into this part and the
  // tail. isSecret is the exception that is left out when absent, as the url and login properties
  // show.
  const std::string nulls = R"("bool":null,"credential":null,"data":null,"double":null,"float":null,"int32":null,)"
                            R"("int64":null,)";
  const std::string tail = R"("stringList":null,"uint32":null,"uint64":null)";
  // An empty list and a missing one stay distinct: the first is answered as [] and the second as
  // null. In the first case credential is null throughout, and the token's string is null because
  // of its isSecret mark.
  const std::vector<AnswerCase> cases = {
      {"credentials and secret values cleared", Reply{200, controllers},
       R"([{"endpoint":{"contributionId":"c1","contributionTargets":null,"contributionType":null,"id":"e1",)"
       R"("name":"ci","properties":[{)" + nulls + R"("name":"url","string":"https://ci.example",)" + tail + "},{" +
           nulls + R"("isSecret":true,"name":"token","string":null,)" + tail + "},{" + nulls +
           R"("name":"login","string":null,)" + tail +
           R"(},null],"resourceId":null},"runsInfo":{"totalNumberOfRuns":12},"source":"jenkins","version":"2.4"},null])",
       false},
      {"an empty list", Reply{200, R"({"controllers":[]})"}, "[]", false},
      {"no list", Reply{200, "{}"}, "null", false},
      {"an API error", Reply{404, R"("gone")"},
       "failed to retrieve controllers: [GET /v1/organizations/{orgId}/insights/controllers-info][404] "
       R"(reportServiceHandlerGetControllersInfoNotFound "gone")",
       true},
  };
  auto server = start();
  expectAnswers(*server, "controllers_list", json::Value{{"organizationId", kOrg}}, "GET", kControllersPath, cases);
  // The log line spells organisationId with an s, unlike the argument, and is matched as it
  // stands.
  EXPECT_TRUE(logged(*server, std::string("ORLAN: TOOL 'controllers_list' Invoked for organisationId : ") + kOrg));
  std::string log = server->Stderr();
  // The password is searched for with its quotes, since the two letters alone could turn up in
  // unrelated log text.
  for (const char* secret : {"s3cret", "t0k", "\"pw\""}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(ReportingE2E, ControllerDataSendsTheWindowAndNoComponents) {
  // The widget comes without content, so the answer below shows that the reply is decoded and
  // written anew: the keys are sorted and content appears as null.
  api.On("POST", "/v1/reports/data/ci2", Reply{200, R"({"status":"OK","message":"m","widget":{"id":"ci2"}})"});
  // The server gets the same zone that inWindow uses; otherwise its local dates and the expected
  // ones could differ by a day.
  auto server = start({}, {{"TZ", kZone}});
  ToolAnswer a;
  bool ok = inWindow(
      [&] {
        a = call(*server, "controllers_data_get",
                 json::Value{{"widgetId", "ci2"}, {"organizationId", kOrg}, {"controllerId", kController}});
      },
      [&](const std::string& start_date, const std::string& end_date) {
        // This check may run twice, once for each pair of dates, so it must do no more than read
        // what the fake has recorded. The size test comes first and keeps reqs[0] from being read
        // when nothing was sent.
        auto reqs = api.Requests();
        // The organization id fills both orgId and subOrgId, and unset fields go out as null
        // instead of being dropped. The timeZone field stays "UTC" although the dates follow the
        // server's own zone. The body ends with a newline, which the drill-down body does not.
        return reqs.size() == 1 &&
               reqs[0].body == std::string(R"({"application":null,"ciToolId":")") + kController +
                                   R"(","ciToolType":"KTRX","component":null,"durationType":"LAST_7_DAYS","endDate":")" +
                                   end_date + R"(","orgId":")" + kOrg + R"(","severities":null,"startDate":")" +
                                   start_date + R"(","subOrgId":")" + kOrg +
                                   R"(","timeFormat":"24h","timeZone":"UTC","tools":null})" "\n";
      });
  EXPECT_TRUE(ok) << onlyRequest().body;
  EXPECT_EQ(a.text(), R"({"message":"m","status":"OK","widget":{"content":null,"id":"ci2"}})");
  EXPECT_FALSE(a.is_error);
  EXPECT_EQ(onlyRequest().target, "/v1/reports/data/ci2");
  EXPECT_TRUE(logged(*server, std::string("ORLAN: TOOL 'controllers_data_get' Invoked with widgetId : ci2, orgId : ") +
                                  kOrg + " and controllerId : " + kController));

  // The member sent is the number of requests that must reach the fake. No answer is set up for
  // ci3, so the call goes out and comes back as 404 with an empty body. The widget ".." is refused
  // before sending, because as a path segment it would lead to /v1/reports.
  const struct {
    const char* widget;
    std::string want;
    size_t sent;
  } errors[] = {
      {"ci3",
       "failed to fetch controller report data: [POST /v1/reports/data/{widgetId}][404] "
       "reportServiceHandlerFetchReportDataNotFound \"\"",
       1},
      {"..",
       R"(failed to fetch controller report data: path parameter widgetId must not be "..": it would change the request path)",
       0},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.widget);
    // Clearing drops the request of the successful call above and of the previous case, so that
    // the count below belongs to this case alone.
    api.ClearRequests();
    auto r = call(*server, "controllers_data_get",
                  json::Value{{"widgetId", e.widget}, {"organizationId", kOrg}, {"controllerId", kController}});
    EXPECT_EQ(r.text(), e.want);
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(api.Requests().size(), e.sent);
  }
}

TEST_F(ReportingE2E, DrilldownPostsTheExactBody) {
  // The reply is deliberately not JSON and contains characters that a JSON writer would escape.
  // Any decoding on the way to the client would fail or alter the text.
  api.On("POST", kDrilldownPath, Reply{200, "not json <at all> &", "text/plain"});
  auto server = start({}, {{"TZ", kZone}});
  ToolAnswer a;
  bool ok = inWindow(
      [&] {
        a = call(*server, "report_drilldown_get",
                 json::Value{{"reportId", "12345<&>"}, {"organizationId", kOrg}, {"controllerId", kController}});
      },
      [&](const std::string& start_date, const std::string& end_date) {
        auto reqs = api.Requests();
        // This body uses snake_case names and repeats the organization id as org_id, sub_org_id
        // and tenant_id. Its time_zone is a fixed name that does not follow the server's TZ, while
        // the two dates do.
        return reqs.size() == 1 &&
               reqs[0].body == std::string(R"({"ci_tool_id":")") + kController +
                                   R"(","ci_tool_type":"KTRX","duration_type":"LAST_7_DAYS","end_date":")" + end_date +
                                   R"(","org_id":")" + kOrg + R"(","report_id":"12345\u003c\u0026\u003e",)"
                                   R"("start_date":")" + start_date + R"(","sub_org_id":")" + kOrg +
                                   R"(","tenant_id":")" + kOrg + R"(","time_zone":"America/Argentina/La_Rioja"})";
      });
  EXPECT_TRUE(ok) << onlyRequest().body;
  // The reply body as received, not re-encoded, without the error flag.
  EXPECT_EQ(a.text(), "not json <at all> &");
  EXPECT_FALSE(a.is_error);
  RecordedRequest r = onlyRequest();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, kDrilldownPath);
  EXPECT_TRUE(logged(*server, std::string("ORLAN: TOOL 'report_drilldown_get' Invoked with reportId : 12345<&>, orgId : ") +
                                  kOrg + " and controllerId : " + kController));
}

TEST_F(ReportingE2E, DrilldownAnswersAndErrors) {
  // The JSON case has unsorted keys, a space after the comma and 1.50, all of which re-encoding
  // could change. An empty body gives empty text and not "null". On failure the reply's body is
  // left out and the status line is reported, with separate wording for 403.
  const std::vector<AnswerCase> cases = {
      {"a JSON reply as received", Reply{200, R"({"b":1, "a":[1.50]})"}, R"({"b":1, "a":[1.50]})", false},
      {"an empty body", Reply{200, ""}, "", false},
      {"a failed call", Reply{500, R"({"message":"x"})"},
       "error executing drilldown request: bad response: 500 Internal Server Error", true},
      {"access denied", Reply{403, "{}"}, "error executing drilldown request: access denied: 403 Forbidden", true},
  };
  auto server = start();
  expectAnswers(*server, "report_drilldown_get",
                json::Value{{"reportId", "r1"}, {"organizationId", kOrg}, {"controllerId", kController}}, "POST",
                kDrilldownPath, cases);
}

TEST_F(ReportingE2E, LooseIdentifierChangesNeitherPathNorQuery) {
  // The id reader takes a UUID with any one character on each side.
  const std::string org = kOrg;
  // Each id is paired with the path segment it must become. Unescaped, the "?" in the first case
  // would start a query, and the "#" in the third would cut the path off as a fragment. The dot
  // needs no escape, but the percent sign becomes %25 so that it can't be read as the start of
  // one.
  const struct {
    std::string id;
    std::string segment;
  } cases[] = {
      {"/" + org + "?", "%2F" + org + "%3F"},
      {"{" + org + "}", "%7B" + org + "%7D"},
      {"#" + org + "/", "%23" + org + "%2F"},
      {"." + org + "%", "." + org + "%25"},
  };
  // Any path is answered with 200, so a wrongly built one shows up in the target comparison and
  // not as a failed call.
  api.SetFallback([](const RecordedRequest&) { return Reply{200, "{}"}; });
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    api.ClearRequests();
    auto a = call(*server, "report_drilldown_get",
                  json::Value{{"reportId", "r1"}, {"organizationId", c.id}, {"controllerId", kController}});
    EXPECT_FALSE(a.is_error) << a.text();
    RecordedRequest r = onlyRequest();
    EXPECT_EQ(r.target, "/v1/organizations/" + c.segment + "/report/drilldown");
    // The query is checked apart from the target, to catch an identifier whose "?" was taken as a
    // separator.
    EXPECT_EQ(r.query, "");
  }
}

// Report tools that run at the same time work out their local dates side by
// side: the C library's time-zone set-up (which, with TZ unset, frees and
// remakes its copy of the zone's name on every tzset()) runs once at start,
// not in the calls. Under ThreadSanitizer a set-up in the calls is a race
// that ends the server (halt_on_error), so that the replies do not come.
//
// ThreadSanitizer sees the race only when nothing orders the two calls
// between their set-ups: the log's lock would (each call logs before it and
// the drill-down logs its request after it), and so would the reading
// thread's copy of the second call's handler (it shares the platform
// client's reference count, which the first call touches right after its
// set-up) if the first call got that far before the second line is read.
// Hence the log level "error", and a first call with a long report id that
// takes its reader a while to copy; both lines go out in one write.
TEST_F(ReportingE2E, TwoReportToolsAtOnce) {
  using namespace std::chrono_literals;
  Reply data{200, R"({"status":"OK","message":"m","widget":{"id":"ci2"}})"};
  data.delay = 200ms;  // both calls in flight at once
  Reply drill{200, "drill <raw>", "text/plain"};
  drill.delay = 200ms;
  api.On("POST", "/v1/reports/data/ci2", data);
  api.On("POST", kDrilldownPath, drill);

  // The server without TZ, the case in which every tzset() remakes the
  // C library's zone state; TZ is put back once it has started.
  const char* tz = std::getenv("TZ");
  // The value is copied because the pointer from getenv may not outlive the unsetenv below. The
  // optional keeps an unset TZ apart from one set to an empty string, so the right state can be
  // restored.
  const std::optional<std::string> saved = tz ? std::optional<std::string>(tz) : std::nullopt;
  unsetenv("TZ");
  auto server = start({}, {{"TOLVERN_ORLAN_MCP_LOG_LEVEL", "error"}});
  if (saved) setenv("TZ", saved->c_str(), 1);

  // This makes 1,048,576 characters, so the drill-down's request line is more than a megabyte
  // long.
  const std::string report_id(1 << 20, 'r');
  const json::Value drill_args{{"reportId", report_id}, {"organizationId", kOrg}, {"controllerId", kController}};
  const json::Value data_args{{"widgetId", "ci2"}, {"organizationId", kOrg}, {"controllerId", kController}};
  // Each message ends with its own newline, which lets two of them be joined and sent in a single
  // write.
  auto callLine = [](int id, const char* tool, const json::Value& args) {
    return json::Write(json::Value{{"jsonrpc", "2.0"},
                                   {"id", id},
                                   {"method", "tools/call"},
                                   {"params", json::Value{{"name", tool}, {"arguments", args}}}}) +
           "\n";
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Rounds use the id pairs 3000 and 3001, 3002 and 3003, 3004 and 3005, so a late reply can't
    // be taken for one of another round.
    const int drill_id = 3000 + 2 * round, data_id = drill_id + 1;
    ASSERT_TRUE(server->SendRaw(callLine(drill_id, "report_drilldown_get", drill_args) +
                                callLine(data_id, "controllers_data_get", data_args)));
    std::map<int, json::Value> replies;
    // The replies may come in either order and are therefore kept by id. A repeated id would not
    // make the map grow, so the loop ends once two different ids are in or a read fails.
    while (replies.size() < 2) {
      auto line = server->ReadLine(20s);
      ASSERT_TRUE(line.has_value()) << "got " << replies.size() << " of 2 replies; stderr:\n"
                                    << server->WaitStderr();
      auto reply = json::Parse(*line);
      ASSERT_TRUE(reply.ok()) << *line;
      const json::Value* id = reply->find("id");
      // Messages without a numeric id, such as notifications, answer neither call and are passed
      // over.
      if (id == nullptr || !id->is_number()) continue;
      // The id pointer leads into reply, so it must not be used after this move.
      replies[static_cast<int>(id->as_double())] = std::move(*reply);
    }
    // Two entries could still carry unexpected ids. These checks also ensure that the lookups with
    // [] below find existing entries and don't create empty ones.
    ASSERT_EQ(replies.count(drill_id), 1u);
    ASSERT_EQ(replies.count(data_id), 1u);
    const json::Value* drill_result = replies[drill_id].find("result");
    const json::Value* data_result = replies[data_id].find("result");
    // A protocol error has no result member, so the pointer would be null; the test stops here and
    // prints both replies.
    ASSERT_TRUE(drill_result && data_result) << json::Write(replies[drill_id]) << json::Write(replies[data_id]);
    EXPECT_EQ(ServerProcess::ResultText(*drill_result), "drill <raw>");
    EXPECT_EQ(ServerProcess::ResultText(*data_result),
              R"({"message":"m","status":"OK","widget":{"content":null,"id":"ci2"}})");
    for (const json::Value* r : {drill_result, data_result}) {
      const json::Value* is_error = r->find("isError");
      // A missing isError counts as success, the same as an explicit false.
      EXPECT_TRUE(is_error == nullptr || (is_error->is_bool() && !is_error->as_bool())) << json::Write(*r);
    }
  }
  // Three rounds of two calls make six requests; the record is not cleared in between, so a
  // repeated or dropped request shows here.
  EXPECT_EQ(api.Requests().size(), 6u);
}

}  // namespace
}  // namespace e2e::reporting
