// Checks over the declarations themselves: counts, key order, references and
// the agreement of type, empty rule and checks in every member.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "lib/records/record_info.h"
#include "lib/services/platform/api/models/models.h"
#include "lib/support/text.h"

namespace platform_service::models::detail {
namespace {

using namespace ::records;
using namespace ::records::detail;

// Record and enumeration names go into one set, so a name shared between the two kinds also
// shrinks it: 116 + 25 = 141 holds only when no name repeats. Adding or removing a declaration
// means changing both its own count and this sum.
TEST(ModelDeclarations, CountsOfRecordsAndEnumerations) {
  EXPECT_EQ(AllRecords().size(), 116u);
  EXPECT_EQ(AllEnums().size(), 25u);
  std::set<std::string> names;
  for (const auto* r : AllRecords()) names.insert(r->name);
  for (const auto* e : AllEnums()) names.insert(e->name);
  EXPECT_EQ(names.size(), 141u) << "type names must be unique";
}

// Each key is compared with the previous one in declaration order. The order is by byte, so upper
// case comes before lower case ("ID" before "Id"), and because it is strict, a repeated key fails
// too.
TEST(ModelDeclarations, KeysInStrictByteOrder) {
  for (const auto* r : AllRecords()) {
    std::string last;
    bool first = true;
    std::set<std::string> folded;
    for (const auto& m : r->all()) {
      std::string key = m.key;
      // The keyless member is skipped without touching last or first, so the keys on either side
      // of it are still compared with each other.
      if (key.empty()) {
        EXPECT_EQ(r->form, Form::Any) << r->name << "." << m.name << ": only a typed free value has a keyless member";
        continue;
      }
      if (!first) {
        EXPECT_LT(last, key) << r->name << ": " << last << " before " << key;
      }
      // Byte order alone would accept "ID" followed by "Id"; the folded set rejects that pair
      // because both become "id".
      EXPECT_TRUE(folded.insert(support::ToLower(key)).second) << r->name << ": keys equal without case: " << key;
      last = key;
      first = false;
    }
  }
}

// Matches by address, not by name, so a second RecordInfo with the same contents does not count as
// declared.
bool known(const RecordInfo* r) {
  for (const auto* x : AllRecords())
    if (x == r) return true;
  return false;
}
bool known(const EnumInfo* e) {
  for (const auto* x : AllEnums())
    if (x == e) return true;
  return false;
}

TEST(ModelDeclarations, EveryReferencedTypeIsDeclared) {
  for (const auto* r : AllRecords()) {
    for (const auto& m : r->all()) {
      const TypeDesc& t = m.type;
      // For a list or map the kind to check is that of its elements, and rec and en then describe
      // the element type.
      Kind k = (t.kind == Kind::List || t.kind == Kind::Map) ? t.elem : t.kind;
      if (k == Kind::Record) {
        EXPECT_TRUE(t.rec && known(t.rec)) << r->name << "." << m.name;
      }
      if (k == Kind::Enum) {
        EXPECT_TRUE(t.en && known(t.en)) << r->name << "." << m.name;
      }
      if (t.kind == Kind::List) {
        EXPECT_NE(t.list, nullptr) << r->name << "." << m.name;
        EXPECT_TRUE(k == Kind::Text || k == Kind::Free || k == Kind::Record || k == Kind::Enum)
            << r->name << "." << m.name;
      }
      if (t.kind == Kind::Map) {
        EXPECT_NE(t.map, nullptr) << r->name << "." << m.name;
        // Unlike lists, maps may not hold enumerations.
        EXPECT_TRUE(k == Kind::Text || k == Kind::Free || k == Kind::Record) << r->name << "." << m.name;
      }
    }
  }
}

TEST(ModelDeclarations, EnumerationValueCounts) {
  const std::map<std::string, size_t> want = {
      {"APIOrder", 2},
      {"APIResourceType", 16},
      {"APITokenType", 5},
      {"APIExtendedPropertySource", 3},
      {"PermissionAPIType", 43},
      {"PermissionPermissionAction", 7},
      {"AuthLoginType", 7},
      {"AuthTeamType", 3},
      {"AuthUserStatus", 4},
      {"AuthUserType", 3},
      {"ExtensionContributionType", 8},
      {"ApiextensionInputType", 18},
      {"AssetRemediationStatus", 7},
      {"TriageTriageStatus", 7},
      {"EndpointSyncReposStatus", 4},
      {"ReportChartType", 22},
      {"ReportDataType", 2},
      {"ReportDurationType", 12},
      {"ReportOrientationType", 2},
      {"ReportSLAStatus", 3},
      {"VsmreportSeverity", 5},
      {"VsmreportStatus", 3},
      {"ServiceAutomationTriggerType", 4},
      {"ServiceServiceType", 2},
      {"PipelineExternalRunStatus", 2},
  };
  // Equal sizes, the lookup of each name below and the uniqueness of names checked above together
  // make the table and the declarations match one to one.
  EXPECT_EQ(want.size(), AllEnums().size());
  for (const auto* e : AllEnums()) {
    auto it = want.find(e->name);
    // This must stop the test, since the iterator is dereferenced just below.
    ASSERT_NE(it, want.end()) << e->name;
    const auto& values = e->values();
    EXPECT_EQ(values.size(), it->second) << e->name;
    // A set drops duplicates, so a repeated value makes it smaller than the list.
    EXPECT_EQ(std::set<std::string>(values.begin(), values.end()).size(), values.size()) << e->name;
  }
  // List order is kept, and case is kept as declared.
  EXPECT_EQ(VsmreportStatus::Values(), (std::vector<std::string>{"UNKNOWN_STATUS", "error", "success"}));
  EXPECT_EQ(PermissionPermissionAction::Values()[4], "DELETE");
}

// The empty rule and the checks follow from the type: lists and required
// members are written as null, date-times always; enumerations, records,
// lists of records or enumerations and maps of records carry their checks.
TEST(ModelDeclarations, EmptyRulesAndChecksAgreeWithTypes) {
  for (const auto* r : AllRecords()) {
    for (const auto& m : r->all()) {
      const TypeDesc& t = m.type;
      std::string where = std::string(r->name) + "." + m.name;
      bool required = m.checks & kRequired;
      // Date-times are settled here and skip the general rules. Their checks must equal kDateTime
      // exactly, so a date-time that also carried kRequired would fail.
      if (t.kind == Kind::DateTime) {
        EXPECT_EQ(m.empty, Empty::ZeroTime) << where;
        EXPECT_EQ(m.checks, kDateTime) << where;
        continue;
      }
      EXPECT_FALSE(m.checks & kDateTime) << where;
      // This works in both directions: an optional text member must not have the null rule, while
      // a required one must.
      EXPECT_EQ(m.empty == Empty::Null, t.kind == Kind::List || required) << where;
      // The masked flag is turned into a bool first; otherwise a bit such as 4 would not compare
      // equal to true.
      EXPECT_EQ(bool(m.checks & kEnum), t.kind == Kind::Enum) << where;
      EXPECT_EQ(bool(m.checks & kNested), t.kind == Kind::Record) << where;
      bool checkedElems = t.kind == Kind::List && (t.elem == Kind::Record || t.elem == Kind::Enum);
      EXPECT_EQ(bool(m.checks & kElements), checkedElems) << where;
      EXPECT_EQ(bool(m.checks & kEntries), t.kind == Kind::Map && t.elem == Kind::Record) << where;
      // Required members are limited to these kinds, except in APIProperty, where other kinds may
      // be required as well.
      if (required) {
        EXPECT_TRUE(t.kind == Kind::Text || t.kind == Kind::Record || t.kind == Kind::Enum ||
                    t.kind == Kind::List || std::string(r->name) == "APIProperty")
            << where;
      }
    }
  }
}

TEST(ModelDeclarations, TypedFreeValueShape) {
  const RecordInfo& any = ProtobufAny::kInfo;
  EXPECT_EQ(any.form, Form::Any);
  // Stops the test on a wrong count, because members 0 and 1 are read next.
  ASSERT_EQ(any.count, 2u);
  EXPECT_STREQ(any.members[0].key, "@type");
  EXPECT_EQ(any.members[1].type.kind, Kind::Map);
  EXPECT_EQ(any.members[1].type.elem, Kind::Free);
  for (const auto* r : AllRecords()) {
    // Together with the key order test, this leaves ProtobufAny as the one record that may have a
    // keyless member.
    if (r != &any) {
      EXPECT_EQ(r->form, Form::Plain) << r->name;
    }
  }
}

}  // namespace
}  // namespace platform_service::models::detail
