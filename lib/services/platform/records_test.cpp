// The tools' own records: written in row order, every member kept.
#include "lib/services/platform/records.h"

#include <gtest/gtest.h>

namespace platform_service {
namespace {

// Only two of the eight members are set. The other six must still appear as empty strings, and
// name must stay in fifth place although it was assigned second.
TEST(ToolRecords, WrittenInRowOrderWithEmptyTextsKept) {
  Component c;
  c.Id = "c1";
  c.Name = "billing";
  auto text = records::Marshal(c);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            R"({"id":"c1","organizationId":"","subOrganizationId":"","endpointId":"","name":"billing",)"
            R"("description":"","repositoryUrl":"","defaultBranch":""})");
}

// The keys come in another order than the members, and "NAME" must still fill Name, so letter case
// is ignored too.
TEST(ToolRecords, ReadByKeyWhateverTheOrder) {
  auto c = records::Parse<Component>(R"({"defaultBranch":"main","id":"x","NAME":"n"})");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->DefaultBranch, "main");
  EXPECT_EQ(c->Id, "x");
  EXPECT_EQ(c->Name, "n");
}

// Pins the exact error text, including the package prefix before the type name.
TEST(ToolRecords, TypeErrorsNameTheToolPackage) {
  auto c = records::Parse<Component>("[1]");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().Text(), "json: cannot unmarshal array into Go value of type platform_service.Component");
}

}  // namespace
}  // namespace platform_service
