// Table tests of reading reply bodies into the JORV records and of the
// projections the tools answer with.
#include "lib/services/jorv/records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace jorv_service {
namespace {

std::string decoded(Record r, const std::string& body) {
  auto v = Decode(r, body);
  if (!v) return "ERROR: " + v.error().Text();
  return json::Write(*v);
}

TEST(RecordsTest, DecodeTable) {
  const struct {
    Record record;
    std::string body;
    std::string want;
  } cases[] = {
      // Members come back in record order; unknown ones are dropped.
      {Record::ApiProjectList,
       R"({"project":[{"owner":"admin","projectName":"web","projectId":"p-1","extra":{"x":[1]}}]})",
       R"({"project":[{"projectId":"p-1","projectName":"web","owner":"admin"}]})"},
      {Record::ApiProjectList, R"({"project":[{"projectName":"only"}]})", R"({"project":[{"projectName":"only"}]})"},
      // Keys match without regard to case; an exact match wins.
      {Record::ApiProjectList, R"({"Project":[{"ProjectName":"cap","OWNER":"o"}]})",
       R"({"project":[{"projectName":"cap","owner":"o"}]})"},
      {Record::ApiProjectList, R"({"project":[{"PROJECTNAME":"first","projectName":"second"}]})",
       R"({"project":[{"projectName":"second"}]})"},
      {Record::ApiProjectList, R"({"project":[{"projectName":"first","PROJECTNAME":"later"}]})",
       R"({"project":[{"projectName":"later"}]})"},
      // null leaves a member empty; empty texts are left out.
      {Record::ApiProjectList, R"({"project":[{"projectName":null,"owner":""}]})", R"({"project":[{}]})"},
      // Absent and empty lists, null elements, null bodies.
      {Record::ApiJobList, "{}", R"({"job":null})"},
      {Record::ApiJobList, R"({"job":[]})", R"({"job":[]})"},
      {Record::ApiJobList, R"({"job":null})", R"({"job":null})"},
      {Record::ApiJobList, "null", R"({"job":null})"},
      {Record::ApiProjectList, R"({"project":[null]})", R"({"project":[{}]})"},
      // A job always carries combinedStatus.
      {Record::ApiJobList, R"({"job":[{"jobName":"j","jobId":"1","status":"completed"}]})",
       R"({"job":[{"jobId":"1","status":"completed","jobName":"j","combinedStatus":{}}]})"},
      {Record::ApiJobList, R"({"job":[{"combinedStatus":{"status":"success","other":"x"}}]})",
       R"({"job":[{"combinedStatus":{"status":"success"}}]})"},
      // Embedded members come first.
      {Record::ApiProjectProcedureStepList,
       R"({"step":[{"timeLimitUnits":"minutes","procedureName":"s1","projectName":"p","procedureId":"7"}]})",
       R"({"step":[{"procedureId":"7","procedureName":"s1","projectName":"p","timeLimitUnits":"minutes"}]})"},
      {Record::ApiProjectGet, "{}", R"({"project":{}})"},
      {Record::ApiProjectGet, R"({"project":{"description":"<d>","projectName":"p"}})",
       R"({"project":{"projectName":"p","description":"\u003cd\u003e"}})"},
      {Record::ApiReleaseList, R"({"release":[{"releaseStatus":"running","releaseName":"r1"}]})",
       R"({"release":[{"releaseName":"r1","releaseStatus":"running"}]})"},
      // Members of the wrong JSON kind.
      {Record::ApiProjectList, R"({"project":[{"projectName":"a","processCount":3}]})",
       "ERROR: json: cannot unmarshal number into Go struct field Project.project.processCount of type string"},
      {Record::ApiProjectList, R"({"project":[{"tracked":true}]})",
       "ERROR: json: cannot unmarshal bool into Go struct field Project.project.tracked of type string"},
      {Record::ApiProjectList, R"({"project":"x"})",
       "ERROR: json: cannot unmarshal string into Go struct field ApiProjectList.project of type "
       "[]jorv_service.Project"},
      {Record::ApiProjectList, R"({"project":[1]})",
       "ERROR: json: cannot unmarshal number into Go struct field ApiProjectList.project of type "
       "jorv_service.Project"},
      {Record::ApiProjectGet, R"({"project":[]})",
       "ERROR: json: cannot unmarshal array into Go struct field ApiProjectGet.project of type jorv_service.Project"},
      {Record::ApiJobList, R"({"job":[{"combinedStatus":{"message":{}}}]})",
       "ERROR: json: cannot unmarshal object into Go struct field CombinedStatus.job.combinedStatus.message of type "
       "string"},
      // The first failure is reported.
      {Record::ApiProjectList, R"({"project":[{"owner":1,"tracked":false}]})",
       "ERROR: json: cannot unmarshal number into Go struct field Project.project.owner of type string"},
      {Record::ApiJobList, "[]", "ERROR: json: cannot unmarshal array into Go value of type jorv_service.ApiJobList"},
      // Malformed JSON.
      {Record::ApiProjectList, "<html>oops</html>", "ERROR: invalid character '<' looking for beginning of value"},
      {Record::ApiProjectList, "", "ERROR: unexpected end of JSON input"},
      {Record::ApiProjectList, "{} {}", "ERROR: invalid character '{' after top-level value"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.record, c.body), c.want) << c.body;
}

TEST(RecordsTest, AMemberGivenTwiceKeepsTheLaterValue) {
  // The same key: the later value alone, in the earlier one's place, so that
  // a later null empties a text and a key that names the member between
  // the two comes after it.
  EXPECT_EQ(decoded(Record::ApiProjectList, R"({"project":[{"owner":"a"}],"project":[]})"), R"({"project":[]})");
  EXPECT_EQ(decoded(Record::ApiProjectGet, R"({"project":{"owner":"a","owner":null,"tracked":"t"}})"),
            R"({"project":{"tracked":"t"}})");
  EXPECT_EQ(decoded(Record::ApiProjectGet, R"({"project":{"owner":"a","OWNER":"b","owner":"c"}})"),
            R"({"project":{"owner":"b"}})");
  EXPECT_EQ(decoded(Record::ApiJobList, R"({"job":[{"combinedStatus":{"status":"a"},"combinedStatus":null}]})"),
            R"({"job":[{"combinedStatus":{}}]})");
  // Keys equal without regard to case: a record is replaced whole, a list
  // made absent by null.
  EXPECT_EQ(decoded(Record::ApiJobList,
                    R"({"job":[{"combinedStatus":{"message":"a"},"CombinedStatus":{"status":"b"}}]})"),
            R"({"job":[{"combinedStatus":{"status":"b"}}]})");
  EXPECT_EQ(decoded(Record::ApiProjectGet, R"({"project":{"owner":"a"},"Project":{}})"), R"({"project":{}})");
  EXPECT_EQ(decoded(Record::ApiJobList, R"({"job":[],"JOB":null})"), R"({"job":null})");
}

// A list is written as it is read, yet the answer is the list a parsed tree
// keeps: of each key its later value in its first place, and of the keys
// naming the member, the one met first last.
TEST(RecordsTest, AListUnderSeveralKeysAnswersWhatATreeKeeps) {
  const struct {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"job":[{"jobId":"1"}],"JOB":[{"jobId":"2"}],"job":[{"jobId":"3"}]})",
       R"({"job":[{"jobId":"2","combinedStatus":{}}]})"},
      {R"({"JOB":[{"jobId":"1"}],"job":[{"jobId":"2"}],"JOB":[{"jobId":"3"}],"job":null})", R"({"job":null})"},
      {R"({"job":null,"Job":[{"jobId":"2"}],"job":[{"jobId":"3"}]})", R"({"job":[{"jobId":"2","combinedStatus":{}}]})"},
      {R"({"job":[{"jobId":"1"},{"jobId":"2"}],"job":[null,{"jobId":"4"}]})",
       R"({"job":[{"combinedStatus":{}},{"jobId":"4","combinedStatus":{}}]})"},
      {R"({"job":[{"jobId":"1"}],"other":[{},{}],"job":[]})", R"({"job":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(Record::ApiJobList, c.body), c.want) << c.body;

  auto items = ItemsText(Record::ApiProjectList,
                         R"({"project":[{"projectId":"1"}],"PROJECT":null,"project":[{"projectId":"3"}]})",
                         Record::ProjectListItem);
  ASSERT_TRUE(items.ok());
  EXPECT_EQ(*items, "[]");
  // A record read again for a key given twice skips what no key names.
  EXPECT_EQ(decoded(Record::ApiProjectGet, R"({"project":{"owner":"a","x":[[1],{"y":2}],"owner":"b","Owner":"c"}})"),
            R"({"project":{"owner":"c"}})");
}

// Which value is kept does not decide whether a value of the wrong kind
// fails: it does in either order.
TEST(RecordsTest, AWrongKindFailsWhereverTheKeyIsGivenTwice) {
  const std::string number =
      "ERROR: json: cannot unmarshal number into Go struct field Project.project.projectName of type string";
  const struct {
    Record record;
    std::string body;
    std::string want;
  } cases[] = {
      {Record::ApiProjectGet, R"({"project":{"projectName":5,"projectName":"b"}})", number},
      {Record::ApiProjectGet, R"({"project":{"projectName":"b","projectName":5}})", number},
      {Record::ApiProjectGet, R"({"project":{"PROJECTNAME":5,"projectName":"b"}})", number},
      {Record::ApiProjectList, R"({"project":[{"projectName":5}],"project":[]})", number},
      {Record::ApiProjectList, R"({"project":[],"project":[{"projectName":5}]})", number},
      {Record::ApiProjectGet, R"({"project":{"projectName":"a"},"project":"b"})",
       "ERROR: json: cannot unmarshal string into Go struct field ApiProjectGet.project of type jorv_service.Project"},
      // The first failure in the text.
      {Record::ApiProjectGet, R"({"project":{"owner":"a","tracked":true,"owner":1}})",
       "ERROR: json: cannot unmarshal bool into Go struct field Project.project.tracked of type string"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.record, c.body), c.want) << c.body;
}

TEST(RecordsTest, NestingBeyondTheReaderLimitIsAnError) {
  std::string body = R"({"project":[{"x":)" + std::string(200000, '[') + std::string(200000, ']') + "}]}";
  auto v = Decode(Record::ApiProjectList, body);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().Text(), "exceeded max depth");
}

TEST(RecordsTest, Reshape) {
  const struct {
    Record record;
    std::string in;
    std::string want;
  } cases[] = {
      {Record::ProjectListItem, R"({"projectId":"p-1","projectName":"web","owner":"o"})",
       R"({"id":"p-1","name":"web"})"},
      {Record::ProjectListItem, R"({"projectName":"web"})", R"({"id":"","name":"web"})"},
      {Record::ProjectListItem, "{}", R"({"id":"","name":""})"},
      {Record::ProjectMinimal, R"({"projectId":"p-1","projectName":"Web","owner":"o"})",
       R"({"projectId":"p-1","projectName":"Web"})"},
      {Record::ProjectMinimal, R"({"projectName":"Web"})", R"({"projectName":"Web"})"},
  };
  for (const auto& c : cases) {
    auto text = ItemsText(Record::ApiProjectList, R"({"project":[)" + c.in + "]}", c.record);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "[" + c.want + "]");
  }
}

// The lists the tools answer with: absent ones empty, and with a test only
// the elements it accepts, null when none is.
TEST(RecordsTest, ItemsText) {
  const std::string body = R"({"project":[{"projectName":"a","projectId":"1"},{"projectId":"2"},{"projectName":"b"}]})";
  const auto named = [](const std::string& name) { return !name.empty(); };
  const auto none = [](const std::string&) { return false; };
  const struct {
    std::string body;
    std::function<bool(const std::string&)> keep;
    std::string want;
  } cases[] = {
      {body, nullptr, R"([{"id":"1","name":"a"},{"id":"2","name":""},{"id":"","name":"b"}])"},
      {"{}", nullptr, "[]"},
      {"null", nullptr, "[]"},
      {body, named, R"([{"projectId":"1","projectName":"a"},{"projectName":"b"}])"},
      {body, none, "null"},
      {"{}", named, "null"},
  };
  for (const auto& c : cases) {
    auto text = c.keep ? ItemsText(Record::ApiProjectList, c.body, Record::ProjectMinimal, "projectName", c.keep)
                       : ItemsText(Record::ApiProjectList, c.body, Record::ProjectListItem);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, c.want) << c.body;
  }
}

TEST(RecordsTest, MemberListsKeepTheirOrder) {
  const auto& job = TypeOf(Record::Job).members;
  ASSERT_GE(job.size(), 9u);
  EXPECT_EQ(job[0].key, "destinationProject");
  EXPECT_EQ(job[6].key, "jobName");
  EXPECT_EQ(job[8].key, "combinedStatus");
  EXPECT_EQ(TypeOf(Record::Project).members.size(), 11u);
  EXPECT_EQ(TypeOf(Record::Procedure).members.size(), 11u);
  EXPECT_EQ(TypeOf(Record::Pipeline).members.size(), 21u);
  EXPECT_EQ(TypeOf(Record::Release).members.size(), 20u);
  EXPECT_EQ(job.size(), 29u);
}

}  // namespace
}  // namespace jorv_service
