// Test build only: the error-reporting endpoint comes from the environment
// (TOLVERN_TEST_SENTRY_DSN), standing in for a build with an endpoint.
#include <cstdlib>

#include "cmd/tolvern-orlan-mcp-server/error_reporting.h"

namespace server_cmd {

const char* BuildSentryDSN() {
  const char* dsn = std::getenv("TOLVERN_TEST_SENTRY_DSN");
  return dsn ? dsn : "";
}

}  // namespace server_cmd
