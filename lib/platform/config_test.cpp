// Table test of the platform configuration built from --url.
#include "lib/platform/config.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform {
namespace {

// The rows cover the assumed scheme, a port that stays on all three hosts, dropped paths and user
// information, and a scheme that is put in lower case while the host keeps its capitals.
TEST(NewConfig, Table) {
  struct Case {
    const char* url;
    const char* web;
    const char* api;
    const char* auth;
    const char* error;
  } cases[] = {
      {"orlan.tolvern.com", "https://orlan.tolvern.com", "https://api.orlan.tolvern.com", "https://id.orlan.tolvern.com",
       nullptr},
      {"http://localhost:8080", "http://localhost:8080", "http://api.localhost:8080", "http://id.localhost:8080", nullptr},
      {"https://host.example:9443/some/path?q=1#f", "https://host.example:9443", "https://api.host.example:9443",
       "https://id.host.example:9443", nullptr},
      {"HTTP://Host.Example", "http://Host.Example", "http://api.Host.Example", "http://id.Host.Example", nullptr},
      {"http://[::1", nullptr, nullptr, nullptr,
       "failed to parse Orlan URL: http://[::1: failed to parse URL: parse \"http://[::1\": missing ']' in host"},
      {"bob:s3cret@h", "https://h", "https://api.h", "https://id.h", nullptr},
      {"h:port", nullptr, nullptr, nullptr,
       "failed to parse Orlan URL: h:port: failed to parse URL: parse \"https://h:port\": invalid port \":port\" after host"},
  };
  // A value left in the environment would replace the default of 60 seconds that each successful
  // row expects.
  unsetenv("TOLVERN_ORLAN_MCP_TIMEOUT");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto config = NewConfig(c.url, "org-1", true);
    // Failing rows hold null in place of the three URLs, so the loop must go on to the next row
    // before it compares them.
    if (c.error) {
      ASSERT_FALSE(config.ok());
      EXPECT_EQ(config.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(config.ok()) << config.error().Text();
    EXPECT_EQ(config->WebURL.String(), c.web);
    EXPECT_EQ(config->APIURL.String(), c.api);
    EXPECT_EQ(config->AuthURL.String(), c.auth);
    EXPECT_EQ(config->DefaultOrganizationId, "org-1");
    EXPECT_TRUE(config->InsecureSkipVerify);
    EXPECT_EQ(config->Timeout, std::chrono::seconds(60));
  }
}

// The variable is removed before the check, so the 90 seconds can only come from the value stored
// when NewConfig ran. Removing it also keeps it from tests that run later in the same process.
TEST(NewConfig, TimeoutReadOnce) {
  setenv("TOLVERN_ORLAN_MCP_TIMEOUT", "90s", 1);
  auto config = NewConfig("https://h", "", false);
  unsetenv("TOLVERN_ORLAN_MCP_TIMEOUT");
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->Timeout, std::chrono::seconds(90));
  EXPECT_EQ(config->DefaultOrganizationId, "");
}

}  // namespace
}  // namespace platform
