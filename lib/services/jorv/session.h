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
  // `send` carries the session request (http::Do in the program); the
  // exchange ends when `cancel` fires.
  SessionRetriever(std::string url, std::string token, bool insecure, api::SendFn send = http::Do,
                   support::CancelToken cancel = {});

  // The whole body of a status-200 reply. Failures never show the
  // credential: a text naming the session URL names it without its query.
  support::Expected<std::string> GetSession();

 private:
  // Sends `request` on a connection of its own under kSessionTimeout and
  // returns the body of a status-200 reply ("bad response: %s" otherwise).
  support::Expected<std::string> executeRequest(const http::Request& request) const;
  // Removes the credential's query from a failure text.
  std::string scrub(std::string text) const;

  std::string url_;
  std::string shown_;  // url_ as logs and errors show it
  bool insecure_;
  std::string token_;
  std::string session_;
  api::SendFn send_;
  support::CancelToken cancel_;
};

SessionRetriever NewSessionRetriever(std::string url, std::string token, bool insecure);

// The User-Agent of the API requests.
std::string UserAgent();

// Makes the API clients of tool calls; every request of theirs, the session
// request included, goes through the sender given here.
class ClientFactory {
 public:
  explicit ClientFactory(api::SendFn send = http::Do) : send_(std::move(send)) {}

  // Posts for a session, then configures a client that sends it as the
  // cookie "session=" on every API request of this call:
  //   "failed to retrieve session for %s: %w", "failed to parse hostname %s: %w".
  // The session request ends when `cancel` fires; each API request follows
  // the context it is made with.
  support::Expected<api::APIClient> NewAPIClient(const JORVToolContext& ctx,
                                                 const support::CancelToken& cancel = {}) const;

 private:
  api::SendFn send_;
};

// The program's client of one tool call, over http::Do.
support::Expected<api::APIClient> NewAPIClient(const JORVToolContext& ctx, const support::CancelToken& cancel = {});

}  // namespace jorv_service
