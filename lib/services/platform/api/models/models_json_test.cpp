// JSON form of the data model: what a record read from a text writes back,
// the read failures with their texts, number forms and the typed free value.
#include <gtest/gtest.h>

#include <cmath>

#include "lib/services/platform/api/models/models.h"

namespace platform_service::models {
namespace {

using namespace ::records;

// Reads the text as a T and writes it back with the default options, folding success and failure
// into one string so that a table row can check either by comparing text. A read failure and a
// write failure carry the same "ERROR: " prefix, so the message alone tells them apart.
template <class T>
std::string RoundTrip(std::string_view in) {
  auto r = Parse<T>(in);
  if (!r.ok()) return "ERROR: " + r.error().Text();
  auto out = Marshal(*r);
  if (!out.ok()) return "ERROR: " + out.error().Text();
  // The text written straight from the records is the tree's text.
  for (bool escape : {true, false}) {
    // Both escape settings are tried because records have two ways to text: Marshal directly, or
    // ToJSON followed by json::Write. Escaping has to agree on both, whatever the setting.
    json::WriteOptions o{.escape_html = escape};
    auto tree = ToJSON(*r);
    auto text = Marshal(*r, o);
    // The ok() tests come first, so neither result is dereferenced after a failure. A failed
    // ToJSON counts as a difference too, since Marshal has already succeeded on this record. The
    // returned marker is not JSON and lacks the "ERROR: " prefix, so it matches no expected text
    // in either table and the row fails.
    if (!tree.ok() || !text.ok() || *text != json::Write(*tree, o)) return "TREE TEXT DIFFERS";
  }
  // This is the text from the default-options call above the loop; the loop only checks and never
  // changes what the caller sees.
  return *out;
}

// One row of a table. `run` is a plain pointer to an instance of RoundTrip, so rows for different
// record types can share one array.
struct Case {
  const char* what;
  std::string (*run)(std::string_view);
  const char* in;
  // The whole result in the round-trip table, but only the message in the failure table, where the
  // loop adds the "ERROR: " prefix itself.
  const char* out;
};

// What gets written for an empty value depends on the member, not just on its type. False is left
// out of a plain optional member such as isDisabled but written in a value slot of APIProperty;
// empty text is left out of name but written for the required commitSha. A change to a member's
// declaration therefore shows up here as a member that appears or vanishes.
TEST(ModelJson, RoundTrip) {
  // Numbers show which kind of free value a member has. A defaultValue of 1.50 keeps its text,
  // while 2.50 inside a status detail becomes 2.5 because ProtobufAny reads doubles. For the same
  // reason 12345678901234567890 returns as 12345678901234567000: the shortest digits that identify
  // the double, padded with zeros. Null differs by container as well: a null in the details list
  // stays null, but a null entry in the metadata map becomes an empty record, {}.
  const Case cases[] = {
      // Omitted, null and empty list.
      {"all optional empty", RoundTrip<APIResource>, "{}", "{}"},
      {"absent list is null", RoundTrip<APIListResourcesResponse>, "{}", R"({"resources":null})"},
      {"null list is null", RoundTrip<APIListResourcesResponse>, R"({"resources":null})", R"({"resources":null})"},
      {"empty list kept", RoundTrip<APIListResourcesResponse>, R"({"resources":[]})", R"({"resources":[]})"},
      {"false, 0 and empty text left out", RoundTrip<APIResource>,
       R"({"isDisabled":false,"name":"","description":"d"})", R"({"description":"d"})"},
      {"present empty record written", RoundTrip<APIResource>, R"({"audit":{}})",
       R"({"audit":{"when":"0001-01-01T00:00:00.000Z"}})"},
      {"present empty enumeration written", RoundTrip<APISort>, R"({"order":""})", R"({"order":""})"},
      {"null enumeration absent", RoundTrip<APISort>, R"({"order":null})", "{}"},
      {"empty map left out", RoundTrip<ApiauthUser>, R"({"preferences":{}})",
       R"({"associatedEmails":null,"loginIds":null,"logins":null})"},
      {"map keys in byte order", RoundTrip<AutomationRunServiceTriggerAutomationByIDBody>,
       R"({"inputs":{"b":"2","B":"1","a":"3"}})", R"({"inputs":{"B":"1","a":"3","b":"2"}})"},
      {"empty endpoint: required members null", RoundTrip<EndpointEndpoint>, "{}",
       R"({"contributionId":null,"contributionTargets":null,"contributionType":null,"name":null,"properties":null,"resourceId":null})"},
      {"required text present and empty", RoundTrip<AutomationServiceUpdateAutomationBody>, R"({"commitSha":""})",
       R"({"commitSha":""})"},
      {"required record absent is null", RoundTrip<ServiceEndpointAddServiceBody>, "{}", R"({"service":null})"},
      {"empty team", RoundTrip<AuthTeam>, "{}", R"({"invites":null,"roles":null,"userIds":null,"users":null})"},
      {"empty organization", RoundTrip<AuthOrganization>, "{}",
       R"({"childOrganizations":null,"connections":null,"emailDomains":null,"permissions":null,"roles":null,"teams":null})"},
      {"empty permission", RoundTrip<PermissionPermission>, "{}", R"({"action":null,"type":null})"},
      {"flag state off", RoundTrip<FlagFlagConfigState>, R"({"enabled":false})", "{}"},
      {"flag state on", RoundTrip<FlagFlagConfigState>, R"({"enabled":true})", R"({"enabled":true})"},
      // Date-times are always written.
      {"zero time written", RoundTrip<APIAudit>, "{}", R"({"when":"0001-01-01T00:00:00.000Z"})"},
      {"null date-time stays zero", RoundTrip<APIAudit>, R"({"when":null})", R"({"when":"0001-01-01T00:00:00.000Z"})"},
      {"empty date-time text", RoundTrip<APIAudit>, R"({"when":""})", R"({"when":"1970-01-01T00:00:00.000Z"})"},
      {"own offset kept", RoundTrip<APIAudit>, R"({"when":"2024-03-04T05:06:07.891234+05:30"})",
       R"({"when":"2024-03-04T05:06:07.891+05:30"})"},
      {"empty issue group", RoundTrip<AssetIssueGroup>, "{}",
       R"({"firstIdentified":"0001-01-01T00:00:00.000Z","slaDueDate":"0001-01-01T00:00:00.000Z","subRows":null,"toolData":null})"},
      {"sla read as {}", RoundTrip<AssetIssueGroupFinding>, R"({"sla":{}})",
       R"({"sla":{"due":"0001-01-01T00:00:00.000Z","firstIdentified":"0001-01-01T00:00:00.000Z"},"toolData":null})"},
      // Keys: exact first, then without regard to case; the later of two wins.
      {"key in other case", RoundTrip<APIResource>, R"({"NAME":"x","Id":"7","ICONURL":"u"})",
       R"({"iconUrl":"u","id":"7","name":"x"})"},
      {"exact and folded key: later wins", RoundTrip<APIResource>, R"({"name":"a","NAME":"b"})", R"({"name":"b"})"},
      {"folded and exact key: later wins", RoundTrip<APIResource>, R"({"NAME":"b","name":"a"})", R"({"name":"a"})"},
      {"repeated key takes later value", RoundTrip<APIResource>, R"({"name":"a","name":"b"})", R"({"name":"b"})"},
      {"keys in no order, one again", RoundTrip<APIResource>, R"({"name":"x","id":"7","iconUrl":"u","id":"8"})",
       R"({"iconUrl":"u","id":"8","name":"x"})"},
      {"unknown members ignored", RoundTrip<APIResource>, R"({"color":"red","name":"x","extra":{"a":[1]}})",
       R"({"name":"x"})"},
      {"lower-case user name keys", RoundTrip<ApiauthUser>, R"({"displayName":"D","givenname":"G"})",
       R"({"associatedEmails":null,"displayname":"D","givenname":"G","loginIds":null,"logins":null})"},
      // Null list elements.
      {"null record element kept", RoundTrip<APIListResourcesResponse>, R"({"resources":[null,{"id":"1"}]})",
       R"({"resources":[null,{"id":"1"}]})"},
      {"null enumeration element kept", RoundTrip<ExtensionExtensionManifest>,
       R"({"contributionsTypes":[null,"SCM_PROVIDER"]})",
       R"({"categories":null,"contributions":null,"contributionsTypes":[null,"SCM_PROVIDER"],"extensionId":null,"featureFlag":null,"name":null,"orgId":null,"publisher":null,"publisherId":null,"tags":null,"targets":null})"},
      {"null text element reads as empty text", RoundTrip<APIStrings>, R"({"strings":["a",null]})",
       R"({"strings":["a",""]})"},
      {"null free element kept", RoundTrip<FlagFlagConfiguration>, R"({"conditions":[null,1,"x"]})",
       R"({"conditions":[null,1,"x"]})"},
      // Free values keep number text; their objects are written in key order.
      {"free number text kept", RoundTrip<FlagFlagConfiguration>, R"({"defaultValue":1.50})",
       R"({"conditions":null,"defaultValue":1.50})"},
      {"free big integer kept", RoundTrip<FlagFlagConfiguration>, R"({"defaultValue":12345678901234567890123})",
       R"({"conditions":null,"defaultValue":12345678901234567890123})"},
      {"free object sorted", RoundTrip<FlagFlagConfiguration>,
       R"({"conditions":[{"b":1,"a":{"z":true,"y":null}}],"defaultValue":{"k":[]}})",
       R"({"conditions":[{"a":{"y":null,"z":true},"b":1}],"defaultValue":{"k":[]}})"},
      {"free values of every kind", RoundTrip<ExtensionContribution>,
       R"({"fieldLists":[],"properties":"","spec":false})",
       R"({"categories":null,"fieldLists":[],"properties":"","spec":false,"tags":null,"targets":null})"},
      {"null free value left out", RoundTrip<AssetIssueGroupFinding>, R"({"displayIdentifierMetadata":null})",
       R"({"toolData":null})"},
      {"flag update body", RoundTrip<FlagFlagConfiguration>, R"({"conditions":[],"defaultValue":"on"})",
       R"({"conditions":[],"defaultValue":"on"})"},
      // Numbers.
      {"whole double without fraction", RoundTrip<ReportRunsInfo>, R"({"totalNumberOfRuns":3.0})",
       R"({"totalNumberOfRuns":3})"},
      {"zero totals give empty record", RoundTrip<ReportCiControllerInfo>, R"({"runsInfo":{"totalNumberOfRuns":0}})",
       R"({"runsInfo":{}})"},
      {"version numbers", RoundTrip<ApiversionVersion>, R"({"major":2,"minor":0,"patch":-1})",
       R"({"major":2,"patch":-1})"},
      {"int64 as text unexamined", RoundTrip<APIProperty>, R"({"int64":"not a number","uint64":"18446744073709551615"})",
       R"({"bool":null,"credential":null,"data":null,"double":null,"float":null,"int32":null,"int64":"not a number","string":null,"stringList":null,"uint32":null,"uint64":"18446744073709551615"})"},
      {"value slots written when set", RoundTrip<APIProperty>,
       R"({"bool":false,"double":0,"float":0.1,"int32":0,"string":"","uint32":4294967295})",
       R"({"bool":false,"credential":null,"data":null,"double":0,"float":0.1,"int32":0,"int64":null,"string":"","stringList":null,"uint32":4294967295,"uint64":null})"},
      {"byte data", RoundTrip<APIBinaryData>, R"({"bytes":"aGk/Pz4+","contentType":"x"})",
       R"({"bytes":"aGk/Pz4+","contentType":"x"})"},
      {"byte data with line breaks", RoundTrip<APIBinaryData>, "{\"bytes\":\"aG\\nk=\"}", R"({"bytes":"aGk="})"},
      {"empty byte data left out", RoundTrip<APIBinaryData>, R"({"bytes":""})", "{}"},
      // Error status and typed free values.
      {"status from empty object", RoundTrip<GooglerpcStatus>, "{}", R"({"details":null})"},
      {"status with details", RoundTrip<GooglerpcStatus>,
       R"({"message":"boom","code":3,"details":[{"@type":"type.x/Err","reason":"r","meta":{"b":2.50,"a":1}},null,{}]})",
       R"({"code":3,"details":[{"@type":"type.x/Err","meta":{"a":1,"b":2.5},"reason":"r"},null,{}],"message":"boom"})"},
      {"any: nothing", RoundTrip<ProtobufAny>, "{}", "{}"},
      {"any: null", RoundTrip<ProtobufAny>, "null", "{}"},
      {"any: type alone", RoundTrip<ProtobufAny>, R"({"@type":"t"})", R"({"@type":"t"})"},
      {"any: empty type", RoundTrip<ProtobufAny>, R"({"@type":""})", "{}"},
      {"any: free members alone", RoundTrip<ProtobufAny>, R"({"b":1,"a":[true]})", R"({"a":[true],"b":1})"},
      {"any: type first, then byte order", RoundTrip<ProtobufAny>, R"({"z":1,"@type":"t","1":null,"A":"x"})",
       R"({"@type":"t","1":null,"A":"x","z":1})"},
      {"any: numbers as doubles", RoundTrip<ProtobufAny>, R"({"x":1.0,"y":12345678901234567890,"z":-0,"w":1E+2})",
       R"({"w":100,"x":1,"y":12345678901234567000,"z":-0})"},
      {"any: folded type key also stays a member", RoundTrip<ProtobufAny>, R"({"@TYPE":"t"})",
       R"({"@type":"t","@TYPE":"t"})"},
      {"any: empty key is a free member", RoundTrip<ProtobufAny>, R"({"":1,"@type":"t"})", R"({"@type":"t","":1})"},
      {"record: empty key ignored", RoundTrip<APIAudit>, R"({"":1,"who":"w"})",
       R"({"when":"0001-01-01T00:00:00.000Z","who":"w"})"},
      {"metadata entries", RoundTrip<AuthTeam>, R"({"metadata":{"k":{"@type":"t","v":1.5},"e":null}})",
       R"({"invites":null,"metadata":{"e":{},"k":{"@type":"t","v":1.5}},"roles":null,"userIds":null,"users":null})"},
      {"html characters escaped", RoundTrip<APIResource>, R"({"name":"<a&b>\u2028"})",
       R"({"name":"\u003ca\u0026b\u003e\u2028"})"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row, each
  // labelled with its description and input.
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.what << ": " << c.in;
}

// Pins the exact error texts. A nested failure names the innermost record and then the full path
// from the top, as in APIAudit.resources.audit.who. A wrong kind of list names the list type,
// []*models.APIResource, whereas a wrong element names the element type. A number of the right
// kind that does not fit is quoted in the message; a number where another kind is expected is not.
TEST(ModelJson, ReadFailures) {
  // Integers are judged by their written form as well as their value: 1e2 is refused for an int32
  // although it equals 100. The base64 positions count from zero: in "a$==" byte 1 is the '$', in
  // "aGk=x" byte 4 is the first one after the padding, and the unpadded "aGk" reports 0, where its
  // incomplete group starts.
  const Case cases[] = {
      {"not JSON", RoundTrip<APIResource>, "{", "unexpected end of JSON input"},
      {"trailing text", RoundTrip<APIResource>, "{} x", "invalid character 'x' after top-level value"},
      {"text member given a number", RoundTrip<APIResource>, R"({"name":5})",
       "json: cannot unmarshal number into Go struct field APIResource.name of type string"},
      {"boolean given text", RoundTrip<APIResource>, R"({"isDisabled":"true"})",
       "json: cannot unmarshal string into Go struct field APIResource.isDisabled of type bool"},
      {"enumeration given a number", RoundTrip<APIResource>, R"({"type":1})",
       "json: cannot unmarshal number into Go struct field APIResource.type of type models.APIResourceType"},
      {"number given text", RoundTrip<APIPagination>, R"({"page":"1"})",
       "json: cannot unmarshal string into Go struct field APIPagination.page of type int32"},
      {"int32 out of range", RoundTrip<APIPagination>, R"({"page":2147483648})",
       "json: cannot unmarshal number 2147483648 into Go struct field APIPagination.page of type int32"},
      {"int32 not whole", RoundTrip<APIPagination>, R"({"page":1.5})",
       "json: cannot unmarshal number 1.5 into Go struct field APIPagination.page of type int32"},
      {"int32 in exponent form", RoundTrip<APIPagination>, R"({"page":1e2})",
       "json: cannot unmarshal number 1e2 into Go struct field APIPagination.page of type int32"},
      {"int64 out of range", RoundTrip<ApiversionVersion>, R"({"major":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into Go struct field ApiversionVersion.major of type int64"},
      {"float out of range", RoundTrip<APIProperty>, R"({"float":1e39})",
       "json: cannot unmarshal number 1e39 into Go struct field APIProperty.float of type float32"},
      {"double out of range", RoundTrip<APIProperty>, R"({"double":-1e400})",
       "json: cannot unmarshal number -1e400 into Go struct field APIProperty.double of type float64"},
      {"array where a record is expected", RoundTrip<APIPagination>, R"({"sort":[]})",
       "json: cannot unmarshal array into Go struct field APIPagination.sort of type models.APISort"},
      {"top-level array", RoundTrip<APIAudit>, "[1]", "json: cannot unmarshal array into Go value of type models.APIAudit"},
      {"top-level text", RoundTrip<GooglerpcStatus>, R"("x")",
       "json: cannot unmarshal string into Go value of type models.GooglerpcStatus"},
      {"object where a list is expected", RoundTrip<APIListResourcesResponse>, R"({"resources":{}})",
       "json: cannot unmarshal object into Go struct field APIListResourcesResponse.resources of type []*models.APIResource"},
      {"text element of wrong kind", RoundTrip<APIStrings>, R"({"strings":[1]})",
       "json: cannot unmarshal number into Go struct field APIStrings.strings of type string"},
      {"record element of wrong kind", RoundTrip<APIListResourcesResponse>, R"({"resources":[[]]})",
       "json: cannot unmarshal array into Go struct field APIListResourcesResponse.resources of type models.APIResource"},
      {"nested path", RoundTrip<APIListResourcesResponse>, R"({"resources":[{"audit":{"who":1}}]})",
       "json: cannot unmarshal number into Go struct field APIAudit.resources.audit.who of type string"},
      {"map value of wrong kind", RoundTrip<ApiauthUser>, R"({"preferences":{"a":1}})",
       "json: cannot unmarshal number into Go struct field ApiauthUser.preferences of type string"},
      {"date-time given a number", RoundTrip<APIAudit>, R"({"when":5})",
       "json: cannot unmarshal number into Go struct field APIAudit.when of type strfmt.DateTime"},
      {"date-time text unreadable", RoundTrip<APIAudit>, R"({"when":"yesterday"})",
       "json: cannot unmarshal \"yesterday\" into Go struct field APIAudit.when of type strfmt.DateTime"},
      {"byte data not base64", RoundTrip<APIBinaryData>, R"({"bytes":"a$=="})", "illegal base64 data at input byte 1"},
      {"byte data without padding", RoundTrip<APIBinaryData>, R"({"bytes":"aGk"})", "illegal base64 data at input byte 0"},
      {"byte data with trailing text", RoundTrip<APIBinaryData>, R"({"bytes":"aGk=x"})",
       "illegal base64 data at input byte 4"},
      {"any from an array", RoundTrip<ProtobufAny>, "[]", "json: cannot unmarshal array into Go value of type models.ProtobufAny"},
      {"any type not text", RoundTrip<ProtobufAny>, R"({"@type":5})",
       "json: cannot unmarshal number into Go struct field ProtobufAny.@type of type string"},
      {"any free number too large", RoundTrip<ProtobufAny>, R"({"x":1e400})",
       "json: cannot unmarshal number 1e400 into Go value of type float64"},
  };
  // The std::string conversion is needed because two character pointers cannot be joined with +.
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), "ERROR: " + std::string(c.out)) << c.what << ": " << c.in;
}

// A body is read straight from its text; a parsed tree is read the same way.
TEST(ModelJson, TextAndTreeReadAlike) {
  // The rows cover a normal list with a null element and an unknown member, a repeated key, a type
  // error deep inside, a type error on the list itself, and a text with two different errors.
  const char* cases[] = {
      R"({"resources":[{"name":"a","audit":{"who":"w"}},null,{"name":"b","unknown":{"x":[1,{}]}}]})",
      R"({"resources":[{"name":"a"}],"resources":[{"name":"b"}]})",
      R"({"resources":[{"audit":{"who":1}}]})",
      R"({"resources":{}})",
      // A type error early and a syntax error late: the syntax error wins.
      R"({"resources":[{"name":5}], "x":[1 2]})",
  };
  // The first path goes from text to record through Parse. The second builds the tree and then
  // calls FromJSON, and shapes its outcome like RoundTrip does, so that values and errors compare
  // as whole strings.
  for (const char* in : cases) {
    auto fromText = RoundTrip<APIListResourcesResponse>(in);
    std::string fromTree;
    auto tree = json::Parse(in);
    // Declared inside the loop so that each input starts from an empty record and nothing carries
    // over from the row before.
    APIListResourcesResponse r;
    if (!tree.ok()) {
      // A syntax error surfaces here, before FromJSON has looked at any type. The direct path has
      // to give the same answer although it reads text and types together.
      fromTree = "ERROR: " + tree.error().Text();
    } else if (auto err = FromJSON(*tree, r)) {
      // The error converts to true when the read failed, so this branch is the type-error case and
      // the last one is success.
      fromTree = "ERROR: " + err.Text();
    } else {
      fromTree = Marshal(r).value();
    }
    EXPECT_EQ(fromText, fromTree) << in;
  }
  // The comparison above would also pass if both paths agreed on the wrong error, so the text is
  // fixed here. The number given for name comes earlier in the input, yet the stray 2 in [1 2] is
  // what gets reported: a type error can be returned only once the rest of the text has proved
  // well formed.
  EXPECT_EQ(RoundTrip<APIListResourcesResponse>(R"({"resources":[{"name":5}], "x":[1 2]})"),
            "ERROR: invalid character '2' after array element");
}

TEST(ModelJson, FailedReadLeavesTheRecordUnchanged) {
  APIResource r;
  r.Name = "kept";
  // The order of the members matters. name is valid and comes before the bad id, so a reader that
  // stored members straight into the target would already have overwritten "kept" when it failed.
  auto v = json::Parse(R"({"name":"new","id":5})");
  ASSERT_TRUE(v.ok());
  EXPECT_FALSE(FromJSON(*v, r).ok());
  EXPECT_EQ(r.Name, "kept");
  // This input has no name at all, which makes it the test for replacement: merging into the old
  // record would leave "kept" in place.
  ASSERT_TRUE(FromJSON(*json::Parse(R"({"id":"7"})"), r).ok());
  EXPECT_EQ(r.Name, "");  // replaced whole, nothing merged
  EXPECT_EQ(r.ID, "7");
}

// Writes each value through a double slot and a float slot of the same record, then checks the
// integer limits and a value that JSON cannot express.
TEST(ModelJson, NumberForms) {
  struct NumCase {
    double d;
    float f;
    const char* out;
  };
  // Plain digits are used from 0.000001 up to 1e20, exponents at 1e-7 and 1e21. A float is written
  // with the digits its own precision needs, so 0.1f gives 0.1 and not the longer expansion it has
  // as a double. 16777217 is 2^24 + 1, which a float cannot hold, so it is stored and written as
  // 16777216.
  const NumCase cases[] = {
      {3, 3, R"({"double":3,"float":3})"},
      {0.1, 0.1f, R"({"double":0.1,"float":0.1})"},
      {1e-7, 1e-7f, R"({"double":1e-7,"float":1e-7})"},
      {1e21, 1e21f, R"({"double":1e+21,"float":1e+21})"},
      {1e20, 1e20f, R"({"double":100000000000000000000,"float":100000000000000000000})"},
      {0.000001, 0.000001f, R"({"double":0.000001,"float":0.000001})"},
      {-2.5e-8, 16777217.0f, R"({"double":-2.5e-8,"float":16777216})"},
      {1.2345678901234567e19, 3.4e38f, R"({"double":12345678901234567000,"float":3.4e+38})"},
  };
  for (const auto& c : cases) {
    APIProperty p;
    p.Double = c.d;
    p.Float = c.f;
    auto v = ToJSON(p);
    ASSERT_TRUE(v.ok());
    // The full record would also list its unset value slots as null, so the two numbers are moved
    // to a small object that keeps the expected texts short. The find results can be dereferenced
    // because both slots were set above.
    json::Value slim = json::Value::EmptyObject();
    slim.set("double", *v->find("double"));
    slim.set("float", *v->find("float"));
    EXPECT_EQ(json::Write(slim), c.out) << c.d;
  }
  ApiversionVersion version;
  // A double has 53 bits of precision and would round this to 9223372036854775808, so the exact
  // digits show that int64 members are not written by way of a double.
  version.Major = INT64_MAX;
  version.Minor = INT64_MIN;
  EXPECT_EQ(Marshal(version).value(), R"({"major":9223372036854775807,"minor":-9223372036854775808})");
  AssetFilterItem item;
  item.Count = INT32_MIN;
  EXPECT_EQ(Marshal(item).value(), R"({"count":-2147483648})");

  ReportRunsInfo bad;
  // Zero is left out of this member, but NaN is not equal to zero, so it reaches the number
  // writer. JSON has no form for it, and the write returns an error in place of a text.
  bad.TotalNumberOfRuns = std::nan("");
  EXPECT_EQ(Marshal(bad).error().Text(), "json: unsupported value: NaN");
  EXPECT_EQ(bad.MarshalBinary().error().Text(), "json: unsupported value: NaN");
}

// Assigns members in an arbitrary order and checks that the output follows the record's own order.
// Members left unset fall into two groups: some come out as null, the others do not appear.
TEST(ModelJson, BuiltRecordsWriteInMemberOrder) {
  // The body of a component creation.
  ServiceService svc;
  svc.Name = "billing";
  svc.RepositoryURL = "https://git.example/b.git";
  svc.DefaultBranch = "main";
  svc.ServiceType = ServiceServiceType("COMPONENT");
  svc.EndpointID = "e1";
  svc.OrganizationID = "o1";
  ServiceEndpointAddServiceBody body;
  body.Service = svc;
  // None of the characters affected by HTML escaping occur in these values, so switching it off
  // does not alter the expected text. The two linked-id lists were never set and still appear, as
  // null.
  EXPECT_EQ(Marshal(body, {.escape_html = false}).value(),
            R"({"service":{"defaultBranch":"main","endpointId":"e1","linkedComponentIds":null,"linkedEnvironmentIds":null,"name":"billing","organizationId":"o1","repositoryUrl":"https://git.example/b.git","serviceType":"COMPONENT"}})");

  // The body of a time-zone update.
  UserPreferencesServiceUpdateUserPreferencesBody prefs;
  APIProperty tz;
  tz.Name = "timezone";
  // Only this value slot is filled. The other slots are written as null beside it, which leaves
  // the one non-null slot to show the property's kind.
  tz.String = "Europe/Paris";
  // emplace makes the absent list present and empty and returns it, so the element can be added in
  // the same expression. Without it there would be no list to push to.
  prefs.Properties.emplace().push_back(tz);
  EXPECT_EQ(Marshal(prefs).value(),
            R"({"properties":[{"bool":null,"credential":null,"data":null,"double":null,"float":null,"int32":null,"int64":null,"name":"timezone","string":"Europe/Paris","stringList":null,"uint32":null,"uint64":null}]})");

  // A report-data body.
  ReportServiceHandlerFetchReportDataBody report;
  report.CiToolID = "c";
  report.CiToolType = "KTRX";
  report.StartDate = "2026-12-09";
  report.EndDate = "2026-12-16";
  // The chained assignment gives both members the same text, and they are still written
  // separately, as orgId and subOrgId.
  report.OrgID = report.SubOrgID = "o";
  report.TimeZone = "UTC";
  report.TimeFormat = "24h";
  report.DurationType = ReportDurationType("LAST_7_DAYS");
  EXPECT_EQ(Marshal(report).value(),
            R"({"application":null,"ciToolId":"c","ciToolType":"KTRX","component":null,"durationType":"LAST_7_DAYS","endDate":"2026-12-16","orgId":"o","severities":null,"startDate":"2026-12-09","subOrgId":"o","timeFormat":"24h","timeZone":"UTC","tools":null})");

  // A job as the job listing returns it: child jobs and manual gate emptied.
  auto run = Parse<ServiceGetAutomationRunResponse>(
      R"({"jobs":[{"name":"j","manualGate":{"approved":false},"childJobs":[{}],"steps":[{"action":{"steps":[]}}]}]})");
  ASSERT_TRUE(run.ok());
  // Two steps are hidden here: the first dereference opens the list, the second the box around the
  // element, which would be empty for a null element. Binding a reference makes the resets below
  // act on the job inside `run`, so Marshal(run->Jobs) sees them.
  auto& job = *(*run->Jobs)[0];
  job.ManualGate.reset();
  // Both members are cleared in the same way but written differently: manualGate disappears from
  // the text, while childJobs stays as null. The steps list inside the action was read as [] and
  // remains [].
  job.ChildJobs.reset();
  EXPECT_EQ(Marshal(run->Jobs).value(),
            R"([{"childJobs":null,"dependencies":null,"name":"j","outputs":null,"services":null,"startedAt":"0001-01-01T00:00:00.000Z","steps":[{"action":{"steps":[]}}],"updatedAt":"0001-01-01T00:00:00.000Z"}])");
  // An absent list and an absent record can each be marshalled on their own and give the text
  // null, not [] or {}.
  RecordList<ServiceWorkflowJob> none;
  EXPECT_EQ(Marshal(none).value(), "null");
  Box<APIAudit> absent;
  EXPECT_EQ(Marshal(absent).value(), "null");
}

// An organization can contain organizations, so its children sit in boxes. Copying the parent has
// to copy what the boxes hold; if the two shared a child, the rename through `copy` would be
// visible in `org`.
TEST(ModelJson, BoxCopiesDeeply) {
  AuthOrganization org;
  org.ChildOrganizations.emplace().push_back(AuthOrganization{});
  (*org.ChildOrganizations)[0]->DisplayName = "child";
  AuthOrganization copy = org;
  (*copy.ChildOrganizations)[0]->DisplayName = "changed";
  EXPECT_EQ((*org.ChildOrganizations)[0]->DisplayName, "child");
}

// The binary form is JSON text with HTML escaping, but it differs from Marshal and Parse in three
// ways checked here: an absent record, zero bytes around the input, and numbers in free values.
TEST(ModelJson, BinaryForm) {
  APIResource r;
  r.Name = "<x>";
  EXPECT_EQ(r.MarshalBinary().value(), R"({"name":"\u003cx\u003e"})");
  Box<APIResource> absent;
  // An absent record succeeds with an empty string, whereas Marshal writes null for an empty box.
  auto none = MarshalBinary(absent);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "");

  APIResource in;
  in.ID = "old";
  // The explicit length is essential: two zero bytes, twelve characters of JSON and one more zero
  // byte make 15. Built from the literal alone, the string would end at the first zero byte and be
  // empty. The zero bytes on both sides do not disturb the read.
  ASSERT_TRUE(in.UnmarshalBinary(std::string("\0\0{\"name\":\"n\"}\0", 15)).ok());
  EXPECT_EQ(in.Name, "n");
  EXPECT_EQ(in.ID, "");  // the whole receiver is replaced
  // The input breaks off after the key. The check that follows shows that the name from the
  // previous successful read survives the failure.
  EXPECT_EQ(in.UnmarshalBinary("{\"name\":").Text(), "unexpected end of JSON input");
  EXPECT_EQ(in.Name, "n");

  // Numbers in free values read as doubles.
  FlagFlagConfiguration cfg;
  ASSERT_TRUE(cfg.UnmarshalBinary(R"({"defaultValue":1.50,"conditions":[1E+2]})").ok());
  // Both numbers are rewritten from their double values: 1E+2 becomes 100 and 1.50 becomes 1.5.
  EXPECT_EQ(Marshal(cfg).value(), R"({"conditions":[100],"defaultValue":1.5})");
  // The reader of the API client keeps their text instead.
  EXPECT_EQ(Marshal(Parse<FlagFlagConfiguration>(R"({"defaultValue":1.50})").value()).value(),
            R"({"conditions":null,"defaultValue":1.50})");
}

// Uses one object through several writes and another through several reads, so each step also
// checks that nothing is left over from the step before.
TEST(ModelJson, TypedFreeValueOwnForm) {
  ProtobufAny any;
  EXPECT_EQ(any.MarshalJSON().value(), "{}");
  any.AtType = "t";
  EXPECT_EQ(any.MarshalJSON().value(), R"({"@type":"t"})");
  // "b" is added before "a" to show that the free members are sorted on writing, while @type stays
  // in front of them. The 2.0 is written as 2.
  any.Fields["b"] = json::Value(2.0);
  any.Fields["a"] = json::Value("<");
  EXPECT_EQ(any.MarshalJSON().value(), R"({"@type":"t","a":"\u003c","b":2})");
  // An empty AtType stands for no type: the member is dropped, not written as an empty text.
  any.AtType.clear();
  EXPECT_EQ(any.MarshalJSON().value(), R"({"a":"\u003c","b":2})");

  ProtobufAny read;
  ASSERT_TRUE(read.UnmarshalJSON(R"({"@type":"only"})").ok());
  EXPECT_EQ(read.AtType, "only");
  EXPECT_TRUE(read.Fields.empty());
  // The second read goes into the same object. The new input has no @type, so "only" has to be
  // gone afterwards.
  ASSERT_TRUE(read.UnmarshalJSON(R"({"n":1.0})").ok());
  EXPECT_EQ(read.AtType, "");
  // The input said 1.0, but the number was read as a double and its text made anew, which gives 1.
  EXPECT_EQ(read.Fields.at("n").number_text(), "1");
  EXPECT_FALSE(read.UnmarshalJSON("[]").ok());
  EXPECT_EQ(read.Fields.size(), 1u);  // unchanged on failure
  // Null is accepted where an array is refused, and it empties the object: the entry "n" that
  // outlived the failed read is now removed.
  ASSERT_TRUE(read.UnmarshalJSON("null").ok());
  EXPECT_TRUE(read.Fields.empty());
}

// Follows an error reply from its text to the members a caller reads, and back to text.
TEST(ModelJson, ErrorStatusAsTheClientShowsIt) {
  auto st = Parse<GooglerpcStatus>(R"({"code":16,"message":"unauthenticated","details":[]})");
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Code, 16);
  EXPECT_EQ(st->Message, "unauthenticated");
  // has_value is asserted before the list is opened. An empty list in the reply counts as present,
  // so it is written back as [], while an absent one would be written as null.
  ASSERT_TRUE(st->Details.has_value());
  EXPECT_TRUE(st->Details->empty());
  EXPECT_EQ(Marshal(*st).value(), R"({"code":16,"details":[],"message":"unauthenticated"})");
  EXPECT_TRUE(st->Validate().ok());
  EXPECT_TRUE(st->ContextValidate(0).ok());
}

}  // namespace
}  // namespace platform_service::models
