// The error-reporting endpoint fixed when the program is built.
#include "cmd/tolvern-orlan-mcp-server/error_reporting.h"

namespace server_cmd {

const char* BuildSentryDSN() { return TOLVERN_SENTRY_DSN_TEXT; }

}  // namespace server_cmd
