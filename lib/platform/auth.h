// Access tokens: personal tokens used as they are, and refresh tokens
// exchanged at the identity service for short-lived access tokens.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "lib/platform/tokens.h"
#include "lib/support/cancel.h"
#include "lib/support/error.h"

namespace platform {

// Wall clock of the token sources; tests inject their own.
using Clock = std::function<std::chrono::system_clock::time_point()>;
Clock SystemClock();

// The user identity taken from an access token.
struct User {
  std::string ID;     // "id"
  std::string Email;  // "email"
  std::string Name;   // "name"
};

// A user and the refresh token's expiry (seconds since 1970; -1 when none).
struct UserInfo {
  User user;
  int64_t refresh_expiry = -1;
};

// Reads a token's payload (jwtClaims, tokens.def) without checking its
// signature. Failures:
// "invalid token format", "error decoding token: %v",
// "error unmarshalling claims: %v".
support::Expected<jwtClaims> decodeJWT(const std::string& token);

class AccessTokenRetriever {
 public:
  virtual ~AccessTokenRetriever() = default;
  // An exchange this needs, or the wait for one under way, ends with
  // "context canceled" once `cancel` fires: callers pass the call's
  // RequestContext::Serving(), as to their other exchanges.
  virtual support::Expected<std::string> GetAccessToken(const support::CancelToken& cancel) = 0;
  virtual support::Expected<UserInfo> GetUser(const support::CancelToken& cancel) = 0;
  virtual support::Expected<UserInfo> Log() = 0;
  // A failure stops the program.
  virtual std::string MustGetAccessToken() = 0;
};

// A personal access token, or an access token the platform's API issued:
// used unchanged.
class PersonalAccessTokenRetriever : public AccessTokenRetriever {
 public:
  explicit PersonalAccessTokenRetriever(std::string token) : token_(std::move(token)) {}
  support::Expected<std::string> GetAccessToken(const support::CancelToken&) override { return token_; }
  support::Expected<UserInfo> GetUser(const support::CancelToken&) override { return UserInfo{}; }
  support::Expected<UserInfo> Log() override;
  std::string MustGetAccessToken() override { return token_; }

 private:
  std::string token_;
};

// A refresh token exchanged at authPrefix + "/realms/tolvern/protocol/
// openid-connect/token". The access token is cached and renewed 30 seconds
// before it expires; one caller at a time runs GetAccessToken, so
// at most one exchange runs at a time and nobody sees a half-written token.
class RefreshAccessTokenRetriever : public AccessTokenRetriever {
 public:
  RefreshAccessTokenRetriever(std::string authPrefix, std::string refreshToken, bool insecure, Clock clock = {});
  support::Expected<std::string> GetAccessToken(const support::CancelToken& cancel) override;
  support::Expected<UserInfo> GetUser(const support::CancelToken& cancel) override;
  support::Expected<UserInfo> Log() override;
  std::string MustGetAccessToken() override;

  // decodeJWT of the trimmed token plus "token has no expiration" and
  // "token has expired".
  support::Expected<jwtClaims> checkJWT(const std::string& token) const;

  // The refresh token's claims (expiry checked when `checkRefresh`) and the
  // current access token's, whose expiry is always checked.
  support::Expected<std::pair<jwtClaims, jwtClaims>> currentClaims(bool checkRefresh,
                                                                   const support::CancelToken& cancel);

  // Fixed limit of the exchange, independent of the configurable time-out.
  static constexpr std::chrono::seconds kExchangeTimeout{5};

  // Callers waiting for the turn another one holds (for tests).
  int Waiting();

 private:
  std::string authPrefix_;
  std::string refreshToken_;
  bool insecure_;
  std::string accessToken_;
  // Seconds since 1970 after which the cached token is renewed; the
  // smallest value at first, so the first request renews.
  int64_t accessTokenExpiresAt_ = INT64_MIN;
  std::chrono::seconds accessTokenMinimumExpiry_{30};
  Clock clock_;
  // The token state belongs to the one caller that holds busy_ (set and
  // cleared under mu_); the others wait on turn_, polling their own
  // cancellation, so a caller whose call is stopped gives up waiting.
  std::mutex mu_;
  std::condition_variable turn_;
  bool busy_ = false;
  int waiting_ = 0;
};

// Picks the token source for a credential (trimmed first): the personal
// prefix or the API's issuer give a personal source, any other readable
// token a refresh source. Failure: "failed to decode JWT: %w".
support::Expected<std::shared_ptr<AccessTokenRetriever>> CreateAccessTokenRetriever(const std::string& authPrefix,
                                                                                    const std::string& credential,
                                                                                    bool insecure, Clock clock = {});

// Whether a time point (with its sub-second part) is after `seconds` since 1970.
bool timeAfter(std::chrono::system_clock::time_point t, int64_t seconds);
// Whole seconds since 1970, rounded down.
int64_t unixSeconds(std::chrono::system_clock::time_point t);

}  // namespace platform
