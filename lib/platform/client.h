// The shared connection to the Orlan platform: configuration, token source,
// authenticated GET and POST to the REST API, User-Agent and path templates.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "lib/http/http.h"
#include "lib/json/json.h"
#include "lib/platform/auth.h"
#include "lib/platform/config.h"
#include "lib/support/cancel.h"
#include "lib/support/error.h"

namespace platform {

// The error of a 403 answer: "access denied: %s" with the status line.
class AccessDeniedError : public support::ErrorNode {
 public:
  explicit AccessDeniedError(std::string message) : Message(std::move(message)) {}
  std::string Text() const override { return "access denied: " + Message; }
  std::string Message;
};

// What ExecuteGet and ExecutePost give: the response when one came (also
// with an error for a status other than 200), its whole body, the error.
struct ExecuteResult {
  std::optional<http::Response> response;
  std::string body;
  support::Error error;
};

class PlatformClient {
 public:
  virtual ~PlatformClient() = default;
  // A copy of the client's configuration.
  virtual platform::Config Config() const = 0;
  virtual bool Debug() const = 0;
  // GET of the API URL followed by `path` (which begins with "/"). The
  // exchange ends when `cancel` fires: the tools pass serving's stop.
  virtual ExecuteResult ExecuteGet(const std::string& path, const support::CancelToken& cancel) = 0;
  // POST with the body's JSON text; without a body value, "{}".
  virtual ExecuteResult ExecutePost(const std::string& path, const std::optional<json::Value>& body,
                                    const support::CancelToken& cancel) = 0;
  // The token source's, with the caller's cancellation (see
  // AccessTokenRetriever).
  virtual support::Expected<std::string> GetAccessToken(const support::CancelToken& cancel) = 0;
  virtual support::Expected<UserInfo> GetUser(const support::CancelToken& cancel) = 0;
  // A failure stops the program.
  virtual std::string MustGetAccessToken() = 0;
  virtual void SetDebug(bool debug) = 0;
  // Picks the token source for the credential; a credential that is neither
  // a personal token nor readable fails with "failed to decode JWT: %w" and
  // leaves the client without one.
  virtual support::Error SetSourceAccessToken(const std::string& credential) = 0;
};

class LivePlatformClient : public PlatformClient {
 public:
  explicit LivePlatformClient(platform::Config config, Clock clock = {});

  platform::Config Config() const override { return config_; }
  bool Debug() const override { return debug_.load(); }
  ExecuteResult ExecuteGet(const std::string& path, const support::CancelToken& cancel) override;
  ExecuteResult ExecutePost(const std::string& path, const std::optional<json::Value>& body,
                            const support::CancelToken& cancel) override;
  support::Expected<std::string> GetAccessToken(const support::CancelToken& cancel) override;
  support::Expected<UserInfo> GetUser(const support::CancelToken& cancel) override;
  std::string MustGetAccessToken() override;
  void SetDebug(bool debug) override { debug_.store(debug); }
  support::Error SetSourceAccessToken(const std::string& credential) override;
  // Whether a token can be had.
  support::Error Auth();

 private:
  std::shared_ptr<AccessTokenRetriever> source() const;
  ExecuteResult execute(const std::string& method, const std::string& path, const std::optional<json::Value>& body,
                        const support::CancelToken& cancel);

  std::atomic<bool> debug_{false};
  const platform::Config config_;
  Clock clock_;
  mutable std::mutex mu_;
  std::shared_ptr<AccessTokenRetriever> accessTokenRetriever_;
};

std::shared_ptr<PlatformClient> NewLivePlatformClient(const Config& config, Clock clock = {});

// A value put into a path template.
using PathValue = std::variant<std::string, int64_t, bool>;

// Fills the "{name}" placeholders of an API path in one left-to-right pass:
// texts go in unchanged (nothing is escaped), integers in decimal, booleans
// as true/false; placeholders without an entry stay as they are. A value of
// exactly "." or ".." is refused. A caller that puts outside text into the
// path escapes it as one segment first (support::PathEscape), so that a "/"
// or "?" in it cannot change the path or add a query.
support::Expected<std::string> ReplaceVariables(const std::string& pathTemplate,
                                                const std::map<std::string, PathValue>& values);

}  // namespace platform
