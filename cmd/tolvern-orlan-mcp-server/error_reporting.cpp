// The start-up texts of error reporting and the process's reporter.
#include "cmd/tolvern-orlan-mcp-server/error_reporting.h"

#include "lib/logging/logging.h"
#include "lib/version/version.h"

namespace server_cmd {

sentry::ErrorReporter& Reporter() {
  static sentry::ErrorReporter* r = new sentry::ErrorReporter();  // outlives exit-time destructors
  return *r;
}

void logErrorReporting(bool enabled) {
  if (enabled) {
    logging::Info("Error reporting is enabled. Errors will be reported to the Tolvern error reporting service.");
  } else {
    logging::Info("Error reporting is disabled. Errors will NOT be reported to the Tolvern error reporting service.");
  }
}

void configureSentryWithDSN(bool enabled, const std::string& dsn) {
  // Clearing the flag here, before it is used further, makes the event filter and the closing
  // message both treat a missing endpoint as switched off.
  if (enabled && dsn.empty()) {
    logging::Warn("Sentry DSN is not set. Error reporting will NOT be reported.");
    enabled = false;
  }
  logging::Debug("Configuring error reporting", {logging::F("Environment", kSentryEnvironment)});
  sentry::ErrorReporter::Options opts;
  opts.dsn = dsn;
  opts.environment = kSentryEnvironment;
  opts.release = std::string("tolvern-orlan-mcp-server@") + version::AppVersion;
  opts.sdk_name = "tolvern-orlan-mcp-server";
  opts.sdk_version = version::AppVersion;
  // The reporter is initialised even when reporting is off. Returning false from before_send is
  // what drops an event, so callers can use Reporter() without asking whether reporting is
  // enabled, and a given endpoint receives nothing.
  if (!enabled) {
    opts.before_send = [](const sentry::SentryEvent& ev) {
      logging::Debug("Error reporting suppressed for: " + ev.Describe());
      return false;
    };
  }
  // A failure is logged and not returned, so start-up goes on.
  if (auto err = Reporter().Init(std::move(opts))) {
    logging::Error("Error reporting initialization failed: " + err.Text());
  } else {
    logging::Debug("Error reporting initialized successfully");
  }
  logErrorReporting(enabled);
}

// The pointer is turned into a std::string, so BuildSentryDSN must return an empty string, not
// null, for no endpoint.
void configureSentry(bool enabled) { configureSentryWithDSN(enabled, BuildSentryDSN()); }

}  // namespace server_cmd
