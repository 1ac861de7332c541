// Validate over the data model: codes 601, 602, 606 and 422, failure names
// through nested records, lists and maps, and the texts of the failures.
#include <gtest/gtest.h>

#include "lib/services/platform/api/models/models.h"

namespace platform_service::models {
namespace {

using namespace ::records;

// The failures as "code name" lines, lists opened with "422 {" and closed
// with "}", so a case shows the structure as well as the names.
void Shape(const support::Error& err, std::string& out) {
  // A pointer dynamic_cast gives null when the node is of another type, so each branch doubles as
  // the type test and an error of neither kind falls through to the last one.
  if (const auto* list = dynamic_cast<const ValidationFailureList*>(err.node())) {
    out += std::to_string(list->code) + " {";
    // The blank goes in front of each element and the closing " }" brings its own, so two failures
    // give "422 { 602 a 602 b }" and an empty list gives "422 { }".
    for (const auto& f : list->failures) {
      out += ' ';
      // The recursion appends to the same string, so a nested list is written out in place, as in
      // "422 { 422 { 606 token.type } }".
      Shape(f, out);
    }
    out += " }";
  } else if (const auto* f = dynamic_cast<const ValidationFailure*>(err.node())) {
    // Message, value and allowed values stay out of the shape; the Texts test below checks those.
    out += std::to_string(f->code) + " " + f->name;
  } else {
    // No expected shape in the table begins with "other: ", so an error of a foreign type shows up
    // as a mismatch that carries its text.
    out += "other: " + err.Text();
  }
}

// The first failure at the bottom of nested lists.
const ValidationFailure* Leaf(const support::Error& err) {
  const support::Error* e = &err;
  // The walk moves a pointer and copies no error. The result therefore points into a node that err
  // holds, and must not be used once that error is gone.
  while (const auto* list = dynamic_cast<const ValidationFailureList*>(e->node())) {
    // Without this test an empty list would be indexed past its end below.
    if (list->failures.empty()) return nullptr;
    // Siblings after the first are ignored: for "422 { 422 { 601 a.b } 606 c }" the result is the
    // failure named a.b.
    e = &list->failures[0];
  }
  // Null when the error at the bottom is no validation failure, so the result needs a check before
  // it is read.
  return dynamic_cast<const ValidationFailure*>(e->node());
}

// Parses the text as a T, validates it and flattens the outcome into one string. Each
// instantiation has the same function type whatever T is, which lets one table hold cases for many
// record types.
template <class T>
std::string Check(std::string_view in) {
  auto r = Parse<T>(in);
  // A sample that cannot be read gets a prefix of its own, so a mistake in a test's JSON is not
  // taken for a validation outcome.
  if (!r.ok()) return "READ ERROR: " + r.error().Text();
  support::Error err = r->Validate();
  // Shape describes failures and has no form for success, so a valid record is answered here.
  if (err.ok()) return "ok";
  std::string out;
  Shape(err, out);
  return out;
}

// One row of the table. The run member is an instantiation of Check and so selects the record
// type; the what member serves the failure message alone and takes no part in the comparison.
struct ValidateCase {
  const char* what;
  std::string (*run)(std::string_view);
  const char* in;
  const char* shape;
};

// Each record on the way down to a failure contributes one "422 {", while a list contributes an
// index to the name and no level. So manifests.0.contributions.1.connector.url stands in four
// lists: those of the response, the manifest, the contribution and the connector. A map works like
// a list with the key in place of the index, as in headers.b.
TEST(ModelValidate, FailureNamesAndStructure) {
  // The rows rest on a few rules. Required means present: "" and [] pass, while null and an absent
  // member give 602. An enumeration may be absent if it is optional, but "" is a wrong value and
  // gives 606. A record reports the failures of its several members together, whereas a list stops
  // at its first failing element: of the severities null, HIGH, high and bad, index 2 is reported
  // and index 3 is not. The comparison is exact, so the order of the failures counts too.
  const ValidateCase cases[] = {
      // Required members.
      {"required text present and empty", Check<AutomationServiceUpdateAutomationBody>, R"({"commitSha":""})", "ok"},
      {"required text absent", Check<AutomationServiceUpdateAutomationBody>, "{}", "422 { 602 commitSha }"},
      {"required text null", Check<AutomationServiceUpdateAutomationBody>, R"({"commitSha":null})",
       "422 { 602 commitSha }"},
      {"empty endpoint", Check<EndpointEndpoint>, "{}",
       "422 { 602 contributionId 602 contributionType 602 name 602 resourceId }"},
      {"endpoint with empty texts", Check<EndpointEndpoint>,
       R"({"contributionId":"","contributionType":"","name":"","resourceId":""})", "ok"},
      {"second endpoint incomplete, third not examined", Check<EndpointEndpointsResponse>,
       R"({"endpoints":[{"contributionId":"","contributionType":"","name":"","resourceId":""},{"contributionId":"","contributionType":""},{}]})",
       "422 { 422 { 602 endpoints.1.name 602 endpoints.1.resourceId } }"},
      {"null element skipped, index kept", Check<EndpointEndpointsResponse>,
       R"({"endpoints":[null,{"contributionId":"","contributionType":"","resourceId":""}]})",
       "422 { 422 { 602 endpoints.1.name } }"},
      {"required record absent", Check<ServiceEndpointAddServiceBody>, "{}", "422 { 602 service }"},
      {"required record present and empty", Check<ServiceEndpointAddServiceBody>, R"({"service":{}})", "ok"},
      {"required record, nested failure", Check<ServiceEndpointAddServiceBody>,
       R"({"service":{"serviceType":"component"}})", "422 { 422 { 606 service.serviceType } }"},
      {"required lists", Check<ExtensionExtensionManifest>,
       R"({"categories":[],"contributions":[],"contributionsTypes":[],"extensionId":"","name":"","orgId":"","publisher":"","publisherId":""})",
       "ok"},
      {"manifest lacking everything", Check<ExtensionExtensionManifest>, R"({"categories":null})",
       "422 { 602 categories 602 contributions 602 contributionsTypes 602 extensionId 602 name 602 orgId 602 "
       "publisher 602 publisherId }"},
      // Enumerations.
      {"allowed value", Check<APIResource>, R"({"type":"RESOURCE_TYPE_BRANCH"})", "ok"},
      {"value in other case", Check<APIResource>, R"({"type":"resource_type_branch"})", "422 { 606 type }"},
      {"empty enumeration text", Check<APISort>, R"({"order":""})", "422 { 606 order }"},
      {"absent enumeration", Check<APISort>, "{}", "ok"},
      {"status error and success", Check<ReportReportServiceResponse>, R"({"status":"error"})", "ok"},
      {"status ERROR", Check<ReportReportServiceResponse>, R"({"status":"ERROR"})", "422 { 606 status }"},
      {"required enumeration absent, other empty", Check<PermissionPermission>, R"({"action":""})",
       "422 { 606 action 602 type }"},
      {"required enumeration in a field", Check<ApiextensionField>, R"({"displayName":"","name":""})",
       "422 { 602 type }"},
      {"field type in lower case", Check<ApiextensionField>, R"({"displayName":"","name":"","type":"text"})",
       "422 { 606 type }"},
      {"enumeration list element", Check<ExtensionExtensionManifest>,
       R"({"categories":[],"contributions":[],"contributionsTypes":["SCM_PROVIDER",null,"scm_provider","bad"],"extensionId":"","name":"","orgId":"","publisher":"","publisherId":""})",
       "422 { 606 contributionsTypes.2 }"},
      {"report body", Check<ReportServiceHandlerFetchReportDataBody>,
       R"({"durationType":"last_7_days","severities":[null,"HIGH","high","bad"],"sla":"WITHIN_SLA"})",
       "422 { 606 durationType 606 severities.2 }"},
      // Nested records and lists.
      {"token kind", Check<APICredential>, R"({"token":{"type":"ssh"}})", "422 { 422 { 606 token.type } }"},
      {"token kind inside a property", Check<APIProperty>,
       R"({"bool":true,"credential":{"token":{"type":"ssh"}},"data":{},"double":1,"float":1,"int32":1,"int64":"1","string":"","stringList":{},"uint32":1,"uint64":"1"})",
       "422 { 422 { 422 { 606 credential.token.type } } }"},
      {"role lacking name", Check<AuthOrganization>, R"({"roles":[{"audit":{},"organizationId":""},{}]})",
       "422 { 422 { 602 roles.0.name } }"},
      {"role lacking name and organization", Check<AuthOrganization>, R"({"roles":[{"audit":{}}]})",
       "422 { 422 { 602 roles.0.name 602 roles.0.organizationId } }"},
      {"role lacking audit", Check<ApiauthRole>, R"({"name":"","organizationId":""})", "422 { 602 audit }"},
      {"permission two lists deep", Check<AuthOrganization>,
       R"({"roles":[{"audit":{},"name":"","organizationId":"","permissions":[{"action":"READ","type":"TEAM"},{"action":"READ"}]}]})",
       "422 { 422 { 422 { 602 roles.0.permissions.1.type } } }"},
      {"child organizations", Check<AuthOrganization>,
       R"({"childOrganizations":[{"childOrganizations":[{},null,{"roles":[{"audit":{},"organizationId":""}]}]}]})",
       "422 { 422 { 422 { 422 { 602 childOrganizations.0.childOrganizations.2.roles.0.name } } } }"},
      {"connections never fail", Check<AuthOrganization>, R"({"connections":[null,{"id":"x"}],"emailDomains":[{}]})",
       "ok"},
      {"metadata entry {}", Check<AuthOrganization>, R"({"metadata":{"a":{"@type":"t"},"k":{}}})",
       "422 { 602 metadata.k }"},
      {"metadata entry null", Check<AuthTeam>, R"({"metadata":{"k":null}})", "422 { 602 metadata.k }"},
      {"metadata entry with a member", Check<AuthTeam>, R"({"metadata":{"k":{"x":null}}})", "ok"},
      {"metadata empty", Check<AuthTeam>, R"({"metadata":{}})", "ok"},
      {"header without values", Check<APIHTTPEvent>, R"({"headers":{"a":{"value":[]},"b":{}}})",
       "422 { 602 headers.b }"},
      {"team: role, type and users", Check<AuthTeam>,
       R"({"roles":[{"audit":{},"organizationId":""}],"type":"x","users":[{"status":"user_status_active","type":"bad"},{"type":"bad"}]})",
       "422 { 422 { 602 roles.0.name } 606 type 422 { 606 users.0.status 606 users.0.type } }"},
      {"third user", Check<AuthTeam>,
       R"({"users":[{"status":"USER_STATUS_ACTIVE"},{},{"status":""}]})", "422 { 422 { 606 users.2.status } }"},
      {"team organization", Check<AuthTeam>, R"({"organization":{"roles":[{"audit":{},"organizationId":""}]}})",
       "422 { 422 { 422 { 602 organization.roles.0.name } } }"},
      {"contribution field list", Check<ExtensionExtensionManifestsResponse>,
       R"({"manifests":[{"categories":[],"contributions":[{"fieldLists":[]},{"fieldLists":[],"connector":{"categories":[],"displayName":""}}],"contributionsTypes":[],"extensionId":"","name":"","orgId":"","publisher":"","publisherId":""}]})",
       "422 { 422 { 422 { 422 { 602 manifests.0.contributions.1.connector.url } } } }"},
      {"contribution without field lists", Check<ExtensionContribution>, "{}", "422 { 602 fieldLists }"},
      {"field validation regex", Check<ApiextensionField>,
       R"({"displayName":"","name":"","type":"TEXT","validation":{"required":true}})", "422 { 422 { 602 validation.regex } }"},
      {"workflow template step", Check<ExtensionWorkflowTemplate>,
       R"({"displayName":"","name":"","jobs":[{"displayName":"","id":"","name":"","steps":[{},{},{"displayName":"","id":"","name":""}]}]})",
       "422 { 422 { 422 { 602 jobs.0.steps.0.displayName 602 jobs.0.steps.0.id 602 jobs.0.steps.0.name 602 "
       "jobs.0.steps.0.uses } } }"},
      {"remediation of first finding", Check<AssetGetComponentBranchIssuesResponse>,
       R"({"issues":[{"subRows":[{"remediation":{"remediationStatus":"REMEDIATION_STATUS_OPEN","triageStatus":"in_review"}},{"remediation":{"triageStatus":"x"}}]},{"subRows":[{"remediation":{"triageStatus":"x"}}]}]})",
       "422 { 422 { 422 { 422 { 606 issues.0.subRows.0.remediation.remediationStatus 606 "
       "issues.0.subRows.0.remediation.triageStatus } } } }"},
      {"null finding keeps its index", Check<AssetIssueGroup>,
       R"({"subRows":[null,{"remediation":{"triageStatus":"x"}}]})",
       "422 { 422 { 422 { 606 subRows.1.remediation.triageStatus } } }"},
      {"chart kind", Check<ReportReportServiceResponse>,
       R"({"widget":{"content":[{"section":[{"type":"LINE"},{"type":"line"}]}]}})",
       "422 { 422 { 422 { 422 { 606 widget.content.0.section.1.type } } } }"},
      {"chart orientation and kind", Check<ReportReportServiceResponse>,
       R"({"widget":{"content":[{"section":[{"orientation":"vertical","type":"line","dataType":"DATA"}]}]}})",
       "422 { 422 { 422 { 422 { 606 widget.content.0.section.0.orientation 606 widget.content.0.section.0.type } } } }"},
      {"controller endpoint", Check<ReportCiControllerInfoResponse>, R"({"controllers":[{"endpoint":{}}]})",
       "422 { 422 { 422 { 602 controllers.0.endpoint.contributionId 602 controllers.0.endpoint.contributionType 602 "
       "controllers.0.endpoint.name 602 controllers.0.endpoint.resourceId } } }"},
      {"automation target", Check<ServiceListServiceAutomationsResponse>,
       R"({"automations":[{"target":{"type":"RESOURCE_TYPE_BRANCH"}},{"target":{"type":"BRANCH"}}]})",
       "422 { 422 { 422 { 606 automations.1.target.type } } }"},
      {"automation run trigger", Check<ServiceListServiceAutomationsResponse>,
       R"({"automations":[{"runs":[{},{},{"trigger":{"type":"schedule","cron":"* * * * *"}}]}]})",
       "422 { 422 { 422 { 422 { 606 automations.0.runs.2.trigger.type } } } }"},
      {"trigger with cron alone", Check<ServiceAutomationTrigger>, R"({"cron":"x"})", "ok"},
      {"components", Check<ServiceListServicesResponse>,
       R"({"service":[null,{"serviceType":"X"},{"serviceType":"Y"}]})", "422 { 422 { 606 service.1.serviceType } }"},
      {"commit author", Check<ServiceServiceCommit>,
       R"({"authors":[{},{"status":"active"}],"time":"2024-01-01T00:00:00Z"})", "422 { 422 { 606 authors.1.status } }"},
      {"run state", Check<ServiceAutomationRunState>, R"({"externalRunStatus":"deleted","trigger":{"type":"X"}})",
       "422 { 606 externalRunStatus 422 { 606 trigger.type } }"},
      {"run reply", Check<ServiceGetAutomationRunResponse>,
       R"({"run":{"externalRunStatus":""},"runAttempts":[{},{"run":{"externalRunStatus":"x"}}]})",
       "422 { 422 { 606 run.externalRunStatus } 422 { 422 { 606 runAttempts.1.run.externalRunStatus } } }"},
      {"runs list", Check<ServiceListServiceRunsResponse>,
       R"({"runs":[{"trigger":{"type":"x"}},{},{"trigger":{"type":"y"}}]})", "422 { 422 { 422 { 606 runs.0.trigger.type } } }"},
      {"job tree read from text passes", Check<ServiceGetAutomationRunResponse>,
       R"({"jobs":[{"childJobs":[{"childJobs":[{},{"startedAt":"2024-01-01T00:00:00+01:00","steps":[{"action":{"steps":[{"step":{"updatedAt":"2024-01-01"}}]}}]}]}]}]})",
       "ok"},
      {"error status", Check<GooglerpcStatus>, R"({"details":[{},null,{"@type":""}]})", "ok"},
  };
  // The left side is a std::string, so the comparison is by content and not by pointer. EXPECT
  // rather than ASSERT lets the remaining rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.shape) << c.what << ": " << c.in;
}

// Checks what the shapes leave out: the wording, the fields of a failure and the forms an error
// takes without a list or a name around it.
TEST(ModelValidate, Texts) {
  auto prefs = Parse<UserPreferencesServiceUpdateUserPreferencesBody>(
      R"({"properties":[{"name":"timezone","string":"Europe/Paris"}]})");
  // The parsed record is dereferenced next, which needs a successful parse.
  ASSERT_TRUE(prefs.ok());
  // Each list prints its heading and then its failures on lines of their own. The heading appears
  // twice because the body's list holds the list of the property. The sample supplies "string", so
  // the ten lines name the other required members.
  EXPECT_EQ(prefs->Validate().Text(),
            "validation failure list:\n"
            "validation failure list:\n"
            "properties.0.bool in body is required\n"
            "properties.0.credential in body is required\n"
            "properties.0.data in body is required\n"
            "properties.0.double in body is required\n"
            "properties.0.float in body is required\n"
            "properties.0.int32 in body is required\n"
            "properties.0.int64 in body is required\n"
            "properties.0.stringList in body is required\n"
            "properties.0.uint32 in body is required\n"
            "properties.0.uint64 in body is required");

  APISort sort;
  // Constructing the enumeration checks nothing: the unknown value is held as given until Validate
  // looks at it.
  sort.Order = APIOrder("descending");
  // The error is kept in a variable because the pointers taken from it below are read over several
  // statements.
  support::Error err = sort.Validate();
  EXPECT_EQ(err.Text(), "validation failure list:\norder in body should be one of [ASCENDING DESCENDING]");
  const auto* list = err.As<ValidationFailureList>();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->code, 422);
  EXPECT_EQ(list->message, "validation failure list");
  // Must stop the test on a mismatch, since the first element is accessed right after.
  ASSERT_EQ(list->failures.size(), 1u);
  const auto* f = list->failures[0].As<ValidationFailure>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->code, 606);
  EXPECT_EQ(f->name, "order");
  EXPECT_EQ(f->in, "body");
  // The failure carries the rejected text itself as a JSON value, although the message does not
  // quote it.
  EXPECT_EQ(f->value, json::Value("descending"));
  // The allowed values are in the same order in which the message prints them.
  EXPECT_EQ(f->values, (std::vector<std::string>{"ASCENDING", "DESCENDING"}));

  // An enumeration on its own: no name, a message that begins with a blank.
  support::Error bare = APIOrder("x").Validate();
  // The failure comes without a list around it, unlike the one from the record above, so the text
  // below has no heading line.
  const auto* b = bare.As<ValidationFailure>();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->code, 606);
  EXPECT_EQ(b->name, "");
  // The message is the name followed by " in body should be ..."; with an empty name the blank
  // after it comes first.
  EXPECT_EQ(bare.Text(), " in body should be one of [ASCENDING DESCENDING]");
  EXPECT_TRUE(APIOrder("ASCENDING").Validate().ok());
  // The value "x" fails Validate but passes here: the context check does not look at the allowed
  // values, and it accepts a null context.
  EXPECT_TRUE(APIOrder("x").ContextValidate(nullptr).ok());
  EXPECT_EQ(APIOrder("ASCENDING").Pointer(), std::optional<APIOrder>("ASCENDING"));

  // Parse accepts the empty object; the missing member is found by Validate alone.
  auto role = Parse<AutomationServiceUpdateAutomationBody>("{}").value();
  support::Error missing = role.Validate();
  // Steps through the record's list to the single failure inside it.
  const auto* req = Leaf(missing);
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->code, 602);
  EXPECT_EQ(req->message, "commitSha in body is required");
  // An absent member has no value to report, so the failure holds a JSON null.
  EXPECT_TRUE(req->value.is_null());

  // Without failures the text is the bare message, with neither the colon nor the line break that
  // precede entries.
  EXPECT_EQ(ValidationFailureList().Text(), "validation failure list");
}

// PrefixFailure puts a path in front of the names throughout a tree of failures and keeps its
// codes and nesting. The record below fails both in a nested record and in a member of its own, so
// the prefix has to reach two depths.
TEST(ModelValidate, PrefixingAFailure) {
  // As a record outside the model nests one of the model's records.
  APIResource res;
  res.Type = APIResourceType("branch");
  // 253402300800 is the first second of the year 10000 in UTC, one past the last that a four-digit
  // year can express; hence the 601 on a member that is set.
  res.Audit.emplace().When = DateTime::FromUnix(253402300800);
  support::Error err = PrefixFailure(res.Validate(), "event.result");
  std::string shape;
  Shape(err, shape);
  // The prefix is joined with a dot: event.result and audit.when become event.result.audit.when.
  // The inner list stays a list of its own, next to the plain failure for type.
  EXPECT_EQ(shape, "422 { 422 { 601 event.result.audit.when } 606 event.result.type }");
  // The messages must carry the prefixed names as well, not just the name fields that Shape reads.
  EXPECT_EQ(err.Text(),
            "validation failure list:\n"
            "validation failure list:\n"
            "event.result.audit.when in body must be of type date-time: \"10000-01-01T00:00:00.000Z\"\n"
            "event.result.type in body should be one of [RESOURCE_TYPE_UNDEFINED RESOURCE_TYPE_ORGANIZATION "
            "RESOURCE_TYPE_PROJECT RESOURCE_TYPE_REPOSITORY RESOURCE_TYPE_BRANCH RESOURCE_TYPE_TAG "
            "RESOURCE_TYPE_PULL_REQUEST RESOURCE_TYPE_STAGE RESOURCE_TYPE_AUTOMATION RESOURCE_TYPE_ARTIFACT "
            "RESOURCE_TYPE_ENVIRONMENT RESOURCE_TYPE_DEPLOYMENT RESOURCE_TYPE_INSTANCE_GROUP RESOURCE_TYPE_INSTANCE "
            "RESOURCE_TYPE_DASHBOARD RESOURCE_TYPE_TEAM]");
  // The original is left as it was.
  EXPECT_EQ(Leaf(res.Validate())->name, "audit.when");
  // An unnamed failure takes the prefix as its name.
  EXPECT_EQ(PrefixFailure(APIOrder("x").Validate(), "order").Text(), "order in body should be one of [ASCENDING DESCENDING]");
  // An error that is no validation failure has no name to prefix, so its text comes through
  // unchanged.
  support::Error other = support::Error::New("boom");
  EXPECT_EQ(PrefixFailure(other, "x").Text(), "boom");
}

// Covers the date-time check at depth, where job records nest inside their own type, and then with
// a registry that lacks the format.
TEST(ModelValidate, DateTimeFormat) {
  // Only a year outside 0000 to 9999 can fail: build one directly.
  ServiceGetAutomationRunResponse run;
  // Each emplace creates a list that was absent and returns a reference into the record, so the
  // tree is built in place from the top down.
  auto& jobs = run.Jobs.emplace();
  jobs.push_back(ServiceWorkflowJob{});
  // Taken after the push into jobs: a later push there could move the elements and leave this
  // reference dangling.
  auto& child = jobs[0]->ChildJobs.emplace();
  child.push_back(ServiceWorkflowJob{});
  auto& grand = child[0]->ChildJobs.emplace();
  // The null entry takes index 0 and is skipped by validation, yet still counts, so the failing
  // job is reported as childJobs.1.
  grand.push_back(nullptr);
  grand.push_back(ServiceWorkflowJob{});
  grand[1]->StartedAt = DateTime::FromUnix(253402300800);
  support::Error err = run.Validate();
  std::string shape;
  Shape(err, shape);
  // Four lists for four records: the reply, the job, its child and the grandchild. The reported
  // path has three indexes, one for each list passed.
  EXPECT_EQ(shape, "422 { 422 { 422 { 422 { 601 jobs.0.childJobs.0.childJobs.1.startedAt } } } }");
  const ValidationFailure* f = Leaf(err);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->message,
            "jobs.0.childJobs.0.childJobs.1.startedAt in body must be of type date-time: "
            "\"10000-01-01T00:00:00.000Z\"");
  // The value is the formatted text and not the number of seconds.
  EXPECT_EQ(f->value, json::Value("10000-01-01T00:00:00.000Z"));

  // A registry that does not know the format.
  FormatRegistry none;
  APIAudit audit;
  // The epoch is an ordinary date that the default registry accepts, as the last line of this test
  // shows, so the failures below stem from the registry alone. It also differs from the zero time,
  // which would not be checked.
  audit.When = DateTime::FromUnix(0);
  support::Error unknown = audit.Validate(&none);
  EXPECT_EQ(unknown.Text(), "validation failure list:\ndate-time is an invalid type name");
  const auto* u = Leaf(unknown);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->code, 601);
  // This failure has no member name, unlike a date that is out of range, so its message begins
  // with the format.
  EXPECT_EQ(u->name, "");
  APIResource res;
  res.Audit = audit;
  // With no name to extend, the prefix goes straight in front of the message. There is no blank
  // between them, so "audit" and "date-time" run together.
  EXPECT_EQ(res.Validate(&none).Text(),
            "validation failure list:\nvalidation failure list:\nauditdate-time is an invalid type name");
  EXPECT_TRUE(APIAudit().Validate(&none).ok());  // the zero time is not checked
  EXPECT_TRUE(audit.Validate().ok());
}

}  // namespace
}  // namespace platform_service::models
