// Error reporting of the program: the process's reporter and the start-up
// that configures it.
#pragma once

#include <string>

#include "lib/sentry/sentry.h"

namespace server_cmd {

inline constexpr const char* kSentryEnvironment = "development";

// The endpoint built into this program (empty: reporting never enabled).
// Defined by the executable, so that a test build can supply its own.
const char* BuildSentryDSN();

// The process's reporter.
sentry::ErrorReporter& Reporter();

// Sets up error reporting: enabled only when asked and an endpoint is
// built in; otherwise every event is dropped (and noted at debug level).
void configureSentry(bool enabled);
// The same with a given endpoint (the built-in one in the program).
void configureSentryWithDSN(bool enabled, const std::string& dsn);
void logErrorReporting(bool enabled);

}  // namespace server_cmd
