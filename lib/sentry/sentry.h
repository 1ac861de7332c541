// A small client of the Sentry error-reporting service: DSN, event filter,
// capture, and a flush with a time limit.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "lib/support/error.h"

namespace sentry {

// One event as it is sent.
struct SentryEvent {
  std::string event_id;   // 32 lower-case hex digits
  std::string timestamp;  // RFC 3339 UTC
  std::string level = "error";
  std::string platform = "native";
  std::string environment;
  std::string release;
  std::string exception_type;
  std::string exception_value;
  std::string sdk_name;
  std::string sdk_version;

  std::string ToJSON() const;
  // The record with its member names, as a debug line shows it.
  std::string Describe() const;
};

// The parts of a DSN: {scheme}://{public_key}[:{secret}]@{host}[:port]/{path/}{project_id}.
struct SentryDSN {
  std::string scheme;
  std::string public_key;
  std::string secret_key;
  std::string host;  // with the port when one was given
  std::string path;  // before the project id, without a final "/"
  std::string project_id;

  std::string EnvelopeURL() const;
  std::string AuthHeader(const std::string& client) const;
};
support::Expected<SentryDSN> ParseSentryDSN(const std::string& dsn);

class ErrorReporter {
 public:
  struct Options {
    std::string dsn;  // empty: events go nowhere
    std::string environment;
    // Runs before an event is sent; false drops it.
    std::function<bool(const SentryEvent&)> before_send;
    // Who sends: the event's release and SDK, and the client named in the
    // request headers ("{sdk_name}/{sdk_version}").
    std::string release;
    std::string sdk_name;
    std::string sdk_version;
  };

  ErrorReporter();
  ~ErrorReporter();
  ErrorReporter(const ErrorReporter&) = delete;
  ErrorReporter& operator=(const ErrorReporter&) = delete;

  support::Error Init(Options options);
  // Queues one event for the error; sent by a background thread.
  void CaptureError(const support::Error& err);
  // Waits until queued events are sent or the limit passes; false on time-out.
  bool Flush(std::chrono::milliseconds limit);

 private:
  // Shared with the sender thread, which may outlive the reporter while a
  // send is under way.
  struct State;
  static void senderLoop(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace sentry
