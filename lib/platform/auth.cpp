// Token sources: personal tokens and the refresh-token exchange.
#include "lib/platform/auth.h"

#include <climits>

#include "lib/http/http.h"
#include "lib/logging/logging.h"
#include "lib/platform/settings.h"
#include "lib/support/base64.h"
#include "lib/support/text.h"
#include "lib/utils/panic.h"

namespace platform {

// Turns a credential into a source of access tokens. CreateAccessTokenRetriever wraps a prefixed
// token or a JWT from the platform's own issuer as it is, and treats any other JWT as a refresh
// token. The refresh source exchanges that token by POST, then caches the access token until a set
// margin before its expiry. One caller at a time holds the turn marked by busy_, which also guards
// the cache. Its GetUser and Log both go through currentClaims, so they can trigger an exchange
// too. Time is read through a Clock, with this one as the default.
Clock SystemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

// Rounds down before the epoch as well: half a second before it gives -1, where a plain duration
// cast would give 0.
int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// True once any fraction past `seconds` has gone by: for 100, a time of 100.0 is not after and
// 100.5 is. Only the clock's own seconds are turned back into a duration, so a huge expiry taken
// from a token cannot overflow here.
bool timeAfter(std::chrono::system_clock::time_point t, int64_t seconds) {
  auto since = t.time_since_epoch();
  int64_t s = std::chrono::floor<std::chrono::seconds>(since).count();
  if (s != seconds) return s > seconds;
  return since - std::chrono::seconds(s) > std::chrono::nanoseconds(0);
}

namespace {

// 13 blanks and the last eight characters; the blanks alone for a token of
// eight characters or fewer.
std::string lastEight(const std::string& token) {
  std::string out(13, ' ');
  if (token.size() > 8) out += token.substr(token.size() - 8);
  return out;
}

}  // namespace

support::Expected<jwtClaims> decodeJWT(const std::string& token) {
  std::vector<std::string> parts = support::Split(token, ".");
  // Only the middle part is read, as unpadded base64url holding JSON. Expiry is not judged here;
  // that is left to the callers.
  if (parts.size() != 3) return support::Error::New("invalid token format");
  auto payload = support::Base64Decode(parts[1], support::Base64Encoding::RawURL);
  if (!payload.ok()) return support::Error::Wrap("error decoding token", payload.error());
  logging::Debug("Decoded: " + *payload);
  auto claims = records::Parse<jwtClaims>(*payload);
  if (!claims.ok()) return support::Error::Wrap("error unmarshalling claims", claims.error());
  const jwtClaims& c = *claims;
  logging::Debug("JWT claims: {" + std::to_string(c.Exp) + " " + c.Iss + " {" + c.Metadata.UserId + "} " + c.Email +
                 " " + c.Name + "}");
  return claims;
}

// Personal tokens ------------------------------------------------------------

support::Expected<UserInfo> PersonalAccessTokenRetriever::Log() {
  logging::Info("Personal access token last eight: " + lastEight(token_));
  return UserInfo{};
}

// Refresh tokens -------------------------------------------------------------

RefreshAccessTokenRetriever::RefreshAccessTokenRetriever(std::string authPrefix, std::string refreshToken,
                                                         bool insecure, Clock clock)
    : authPrefix_(std::move(authPrefix)),
      refreshToken_(std::move(refreshToken)),
      insecure_(insecure),
      clock_(clock ? std::move(clock) : SystemClock()) {}

namespace {

// One exchange with the identity service under its own 5-second limit, on a
// connection made for it alone; it ends at once when `cancel` fires, as
// every other exchange of the call.
support::Expected<accessTokenResponse> executeRequest(const http::Request& request, bool insecure,
                                                      const support::CancelToken& cancel) {
  http::ClientOptions options;
  options.timeout = RefreshAccessTokenRetriever::kExchangeTimeout;
  options.insecure_skip_verify = insecure;
  options.cancel = cancel;
  auto resp = http::Do(request, options);
  if (!resp.ok()) return resp.error();
  // Any status but 200 fails, other 2xx codes included, and the body is then not parsed.
  if (resp->status != 200) return support::Error::New("bad response: " + resp->status_text);
  return records::Parse<accessTokenResponse>(resp->body);
}

// Clamps at INT64_MIN instead of overflowing, since the expiry comes from a token and can be any
// 64-bit value. 1000 less 60 gives 940; INT64_MIN + 5 less 10 gives INT64_MIN.
int64_t saturatingSub(int64_t a, int64_t b) {
  if (b > 0 && a < INT64_MIN + b) return INT64_MIN;
  return a - b;
}

}  // namespace

int RefreshAccessTokenRetriever::Waiting() {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_;
}

// Callers take turns, and the mutex is held only to change the turn, not during the exchange, so
// Waiting can still answer while a renewal runs.
support::Expected<std::string> RefreshAccessTokenRetriever::GetAccessToken(const support::CancelToken& cancel) {
  const std::string url = authPrefix_ + "/realms/" + kIdentityRealm + "/protocol/openid-connect/token";
  {
    // A renewal may take the exchange's whole limit: wait for the turn,
    // checking the caller's cancellation in between.
    std::unique_lock<std::mutex> lock(mu_);
    ++waiting_;
    while (busy_ && !cancel.Cancelled()) turn_.wait_for(lock, std::chrono::milliseconds(10));
    --waiting_;
    // Still busy after the loop means the caller was cancelled. If the turn came free at the same
    // moment, the caller takes it and goes on.
    if (busy_) return http::URLError("POST", url, {}, "context canceled");
    busy_ = true;
  }
  // Gives the turn back on every return path below; without it one failed exchange would block
  // later callers. The return value is copied before this runs, so accessToken_ is still guarded
  // while being read.
  struct Release {
    RefreshAccessTokenRetriever* self;
    ~Release() {
      {
        std::lock_guard<std::mutex> lock(self->mu_);
        self->busy_ = false;
      }
      self->turn_.notify_one();
    }
  } release{this};
  // Read after the wait, not before, so that a caller who waited for another's renewal judges the
  // fresh token by the current time and normally returns it without a second exchange.
  auto now = clock_();
  if (!timeAfter(now, accessTokenExpiresAt_)) return accessToken_;

  auto refresh = decodeJWT(refreshToken_);
  if (!refresh.ok()) return refresh.error();
  // Checked only when a renewal is needed: a cached access token is still served after the refresh
  // token has run out.
  if (timeAfter(now, refresh->Exp)) return support::Error::New("refresh token has expired");

  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.has_body = true;
  // Keys in sorted order, as url.Values.Encode writes them.
  req.body = std::string("client_id=") + support::QueryEscape(kIdentityClientID) +
             "&grant_type=refresh_token&refresh_token=" + support::QueryEscape(refreshToken_);
  auto answer = executeRequest(req, insecure_, cancel);
  if (!answer.ok()) return answer.error();

  // The cache is written only after the new token decodes, so a failed renewal leaves token and
  // expiry as a matching pair.
  auto access = decodeJWT(answer->AccessToken);
  if (!access.ok()) return access.error();
  accessToken_ = answer->AccessToken;
  accessTokenExpiresAt_ = saturatingSub(access->Exp, accessTokenMinimumExpiry_.count());
  return accessToken_;
}

// Stricter than decodeJWT: a zero expiry is refused. The comparison is in whole seconds, so an
// expiry of 100 still passes at 100.9.
support::Expected<jwtClaims> RefreshAccessTokenRetriever::checkJWT(const std::string& token) const {
  auto claims = decodeJWT(support::TrimSpace(token));
  if (!claims.ok()) return claims;
  if (claims->Exp == 0) return support::Error::New("token has no expiration");
  if (claims->Exp < unixSeconds(clock_())) return support::Error::New("token has expired");
  return claims;
}

support::Expected<std::pair<jwtClaims, jwtClaims>> RefreshAccessTokenRetriever::currentClaims(
    bool checkRefresh, const support::CancelToken& cancel) {
  // Without checkRefresh the refresh token is only decoded, and its expiry matters only if
  // GetAccessToken has to renew.
  auto refresh = checkRefresh ? checkJWT(refreshToken_) : decodeJWT(refreshToken_);
  if (!refresh.ok()) return refresh.error();
  auto token = GetAccessToken(cancel);
  if (!token.ok()) return token.error();
  auto access = checkJWT(*token);
  if (!access.ok()) return access.error();
  return std::make_pair(*refresh, *access);
}

namespace {

UserInfo userOf(const jwtClaims& refresh, const jwtClaims& access) {
  UserInfo info;
  // The identity comes from the access token, the expiry from the refresh token.
  info.user = User{access.Metadata.UserId, access.Email, access.Name};
  info.refresh_expiry = refresh.Exp;
  return info;
}

}  // namespace

support::Expected<UserInfo> RefreshAccessTokenRetriever::GetUser(const support::CancelToken& cancel) {
  auto claims = currentClaims(false, cancel);
  if (!claims.ok()) return claims.error();
  return userOf(claims->first, claims->second);
}

support::Expected<UserInfo> RefreshAccessTokenRetriever::Log() {
  // Unlike GetUser, this fails on an expired refresh token even when a cached access token would
  // do.
  auto claims = currentClaims(true, {});
  if (!claims.ok()) return claims.error();
  const auto& [refresh, access] = *claims;
  int64_t now = unixSeconds(clock_());
  logging::Info("Refresh token last eight: " + lastEight(refreshToken_));
  logging::Info("Refresh token expires:   " + std::to_string(refresh.Exp) + " (" + std::to_string(refresh.Exp - now) +
                " seconds)");
  logging::Info("Access token user email: " + access.Email);
  logging::Info("Access token user ID:    " + access.Metadata.UserId);
  logging::Info("Access token expires:    " + std::to_string(access.Exp) + " (" + std::to_string(access.Exp - now) +
                " seconds)");
  return userOf(refresh, access);
}

std::string RefreshAccessTokenRetriever::MustGetAccessToken() {
  auto token = GetAccessToken({});
  // Panic must not return, as the next line reads the token unconditionally.
  if (!token.ok()) utils::Panic(token.error().Text());
  return *token;
}

// Choosing the source --------------------------------------------------------

support::Expected<std::shared_ptr<AccessTokenRetriever>> CreateAccessTokenRetriever(const std::string& authPrefix,
                                                                                    const std::string& credential,
                                                                                    bool insecure, Clock clock) {
  std::string token = support::TrimSpace(credential);
  if (token.size() >= 7 && support::HasPrefix(token, kPersonalTokenPrefix)) {
    logging::Debug("Detected personal access token");
    return std::shared_ptr<AccessTokenRetriever>(std::make_shared<PersonalAccessTokenRetriever>(token));
  }
  auto claims = decodeJWT(token);
  if (!claims.ok()) return support::Error::Wrap("failed to decode JWT", claims.error());
  if (!clock) clock = SystemClock();
  // Expiry only warns here and the source is still created; for a refresh token the error comes
  // later, when an exchange is needed.
  if (claims->Exp < unixSeconds(clock())) logging::Warn("Token has expired");
  if (claims->Iss == kPlatformAPIIssuer) {
    logging::Debug("Detected Orlan access token");
    return std::shared_ptr<AccessTokenRetriever>(std::make_shared<PersonalAccessTokenRetriever>(token));
  }
  logging::Debug("Detected refresh access token");
  return std::shared_ptr<AccessTokenRetriever>(
      std::make_shared<RefreshAccessTokenRetriever>(authPrefix, token, insecure, std::move(clock)));
}

}  // namespace platform
