// Clearing secrets: every login reached through teams and nested
// organizations, credentials and the values of secret properties.
#include "lib/services/platform/secrets.h"

#include <gtest/gtest.h>

namespace platform_service {
namespace {

// Both tests parse a JSON record, clear it, write it back as JSON and check the resulting text, so
// they cover the clearing together with how cleared members are written. The login test looks for
// fragments that must be gone or must remain. The endpoint test compares the whole text, so it
// also fails when an unrelated member appears, vanishes or moves.
TEST(SecretsTest, LoginsOfNestedOrganizationsAndTeamsAreCleared) {
  auto org = records::Parse<models::AuthOrganization>(R"({
    "id":"o1",
    "teams":[null,{"users":[{"id":"u1","logins":[{"email":"a@x.io","password":"p1","salt":"s1"},null]}],
                   "organization":{"teams":[{"users":[{"logins":[{"email":"b@x.io","password":"p2"}]}]}]}}],
    "childOrganizations":[{"teams":[{"users":[null,{"logins":[{"email":"c@x.io","salt":"s3"}]}]}]}]})");
  ASSERT_TRUE(org.ok()) << org.error().Text();
  ClearLoginSecrets(*org);
  auto text = records::Marshal(*org);
  ASSERT_TRUE(text.ok());
  // The key names are looked for as well as the values: a cleared text is left out of the JSON
  // altogether, not written as "".
  for (const char* secret : {"\"password\"", "\"salt\"", "p1", "s1", "p2", "s3"}) {
    EXPECT_EQ(text->find(secret), std::string::npos) << secret << " in " << *text;
  }
  // The last fragment shows the login reduced to its email, with the null entry still behind it.
  for (const char* kept : {"a@x.io", "b@x.io", "c@x.io", "\"logins\":[{\"email\":\"a@x.io\"},null]"}) {
    EXPECT_NE(text->find(kept), std::string::npos) << kept << " missing from " << *text;
  }
}

TEST(SecretsTest, EndpointPropertiesLoseCredentialsAndSecretValues) {
  // The first property is not secret but has a credential, the second is null, and the third is
  // secret with three values of different types.
  auto endpoint = records::Parse<models::EndpointEndpoint>(R"({"id":"e1","properties":[
    {"name":"url","string":"https://ci.example","credential":{"token":{"token":"t0k"}}},
    null,
    {"name":"key","isSecret":true,"string":"k3y","int64":"7","stringList":{"strings":["a"]}}]})");
  ASSERT_TRUE(endpoint.ok()) << endpoint.error().Text();
  ClearEndpointSecrets(*endpoint);
  auto text = records::Marshal(*endpoint);
  ASSERT_TRUE(text.ok());
  // The url property keeps its string and loses only the credential, while for key all values turn
  // null but name and isSecret remain.
  EXPECT_EQ(*text,
            R"({"contributionId":null,"contributionTargets":null,"contributionType":null,"id":"e1","name":null,)"
            R"("properties":[{"bool":null,"credential":null,"data":null,"double":null,"float":null,"int32":null,)"
            R"("int64":null,"name":"url","string":"https://ci.example","stringList":null,"uint32":null,)"
            R"("uint64":null},null,{"bool":null,"credential":null,"data":null,"double":null,"float":null,)"
            R"("int32":null,"int64":null,"isSecret":true,"name":"key","string":null,"stringList":null,)"
            R"("uint32":null,"uint64":null}],"resourceId":null})");
}

}  // namespace
}  // namespace platform_service
