// The JORV session request and the per-call API client built on its session.
#pragma once

#include <string>

#include "lib/http/http.h"
#include "lib/services/jorv/api/client.h"
#include "lib/services/jorv/context.h"
#include "lib/support/error.h"

namespace jorv_service {

// Limit of the whole session exchange, independent of the API time-out, so
// that an unreachable server fails a call quickly.
inline constexpr std::chrono::seconds kSessionTimeout{5};

// Fetches a session by posting the credential to the server's sessions
// endpoint; one retriever serves one tool call.
class SessionRetriever {
 public:
  SessionRetriever(std::string url, std::string token, bool insecure);

  // The whole body of a status-200 reply. Failures never show the
  // credential: a text naming the session URL names it without its query.
  support::Expected<std::string> GetSession();

  // Sends `request` on a connection of its own under kSessionTimeout and
  // returns the body of a status-200 reply ("bad response: %s" otherwise).
  // Exposed so tests can swap the sender.
  api::SendFn send = http::Do;

 private:
  support::Expected<std::string> executeRequest(const http::Request& request) const;
  // Removes the credential's query from a failure text.
  std::string scrub(std::string text) const;

  std::string url_;
  std::string shown_;  // url_ as logs and errors show it
  bool insecure_;
  std::string token_;
  std::string session_;
};

SessionRetriever NewSessionRetriever(std::string url, std::string token, bool insecure);

// The User-Agent of the API requests.
std::string UserAgent();

// Posts for a session, then configures a client that sends it as the cookie
// "session=" on every API request of this call:
//   "failed to retrieve session for %s: %w", "failed to parse hostname %s: %w".
// `send` replaces http::Do for both requests (tests).
support::Expected<api::APIClient> NewAPIClient(const JORVToolContext& ctx, const api::SendFn& send = nullptr);

}  // namespace jorv_service
