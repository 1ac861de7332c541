// The live platform client and the path-template filler.
#include "lib/platform/client.h"

#include "lib/logging/logging.h"
#include "lib/support/path_template.h"
#include "lib/support/text.h"
#include "lib/utils/panic.h"
#include "lib/version/version.h"

namespace platform {

// Sends requests to the platform's API with a bearer token taken from the current token source.
// SetSourceAccessToken has to succeed first; without a source, requests end with an error before
// anything is sent. ExecuteGet and ExecutePost both lead to execute, which obtains the token,
// sends the request and reports reply and error together. The source pointer is guarded by mu_,
// but the token work happens outside that lock. ReplaceVariables stands apart and only fills path
// templates.
LivePlatformClient::LivePlatformClient(platform::Config config, Clock clock)
    : config_(std::move(config)), clock_(std::move(clock)) {}

std::shared_ptr<PlatformClient> NewLivePlatformClient(const Config& config, Clock clock) {
  return std::make_shared<LivePlatformClient>(config, std::move(clock));
}

// Returns a copy of the shared pointer, so a source replaced during a call stays alive until that
// call ends, and mu_ is not held through an exchange.
std::shared_ptr<AccessTokenRetriever> LivePlatformClient::source() const {
  std::lock_guard<std::mutex> lock(mu_);
  return accessTokenRetriever_;
}

support::Error LivePlatformClient::SetSourceAccessToken(const std::string& credential) {
  // Built before the lock is taken; if the credential is refused, the previous source stays in
  // use.
  auto created = CreateAccessTokenRetriever(config_.AuthURL.String(), credential, config_.InsecureSkipVerify, clock_);
  if (!created.ok()) return created.error();
  std::lock_guard<std::mutex> lock(mu_);
  accessTokenRetriever_ = *created;
  return {};
}

namespace {

support::Error noSource() { return support::Error::New("source access token not set"); }

}  // namespace

support::Expected<std::string> LivePlatformClient::GetAccessToken(const support::CancelToken& cancel) {
  auto s = source();
  if (!s) return noSource();
  return s->GetAccessToken(cancel);
}

support::Expected<UserInfo> LivePlatformClient::GetUser(const support::CancelToken& cancel) {
  auto s = source();
  if (!s) return support::Error::New("AccessTokenRetriever not set");
  return s->GetUser(cancel);
}

std::string LivePlatformClient::MustGetAccessToken() {
  auto s = source();
  // Panic must not return here, since the next line dereferences the pointer.
  if (!s) utils::Panic(noSource().Text());
  return s->MustGetAccessToken();
}

support::Error LivePlatformClient::Auth() {
  // The token itself is dropped: what counts is whether one can be had. A refresh source may run
  // an exchange for this and then has it cached for later requests.
  auto token = GetAccessToken({});
  return token.ok() ? support::Error() : token.error();
}

ExecuteResult LivePlatformClient::ExecuteGet(const std::string& path, const support::CancelToken& cancel) {
  return execute("GET", path, std::nullopt, cancel);
}

ExecuteResult LivePlatformClient::ExecutePost(const std::string& path, const std::optional<json::Value>& body,
                                              const support::CancelToken& cancel) {
  return execute("POST", path, body, cancel);
}

ExecuteResult LivePlatformClient::execute(const std::string& method, const std::string& path,
                                          const std::optional<json::Value>& body, const support::CancelToken& cancel) {
  ExecuteResult out;
  // createRequest
  http::Request req;
  req.method = method;
  // Plain joining, so the path must bring any slash needed between the two.
  req.url = config_.APIURL.String() + path;
  logging::Debug("Requesting Method=" + method + " URL=" + req.url);
  if (body) {
    // As the platform's own JSON writer sends a map: members by name, and
    // "<", ">" and "&" escaped.
    json::WriteOptions w;
    w.escape_html = true;
    w.sort_keys = true;
    req.body = json::Write(*body, w);
    req.has_body = true;
    logging::Debug("Payload: " + req.body);
  } else if (method == "POST" || method == "PUT") {
    // A POST without a body still sends an empty JSON object.
    req.body = "{}";
    req.has_body = true;
  }
  req.headers.emplace_back("User-Agent", version::GetUserAgentHeader());

  // executeRequestRaw
  logging::Info("Request: method=" + method + " url=" + req.url);
  // Fetched under the caller's cancellation, as the request is below. On failure nothing goes to
  // the API and the result has no response.
  auto token = GetAccessToken(cancel);
  if (!token.ok()) {
    out.error = token.error();
    return out;
  }
  logging::Debug("Adding Authorization header: " + (token->size() > 8 ? token->substr(0, 8) : std::string()));
  req.headers.emplace_back("Authorization", "Bearer " + *token);

  http::ClientOptions options;
  options.timeout = config_.Timeout;
  options.insecure_skip_verify = config_.InsecureSkipVerify;
  options.cancel = cancel;
  auto resp = http::Do(req, options);
  if (!resp.ok()) {
    out.error = resp.error();
    // A body that could not be read still leaves the response to report.
    if (const auto* read = out.error.As<http::BodyReadError>()) out.response = read->response;
    return out;
  }
  // The body is kept once, in `body`: a reply can be tens of MiB.
  out.body = std::move(resp->body);
  // A moved-from string has unspecified content, so it is emptied before the response is handed
  // over.
  resp->body.clear();
  // The level is checked first to avoid copying a large body into a message that would be dropped.
  if (logging::Enabled(logging::Level::Debug)) logging::Debug("Response: " + out.body);
  // A 403 gets its own error type, so callers can tell it from other failures. Only 200 counts as
  // success; even 201 or 204 becomes "bad response".
  if (resp->status == 403) {
    out.error = support::Error(std::make_shared<AccessDeniedError>(resp->status_text));
  } else if (resp->status != 200) {
    out.error = support::Error::New("bad response: " + resp->status_text);
  }
  // Comes last because it empties resp, whose status is read above. Error statuses also keep their
  // response and body.
  out.response = std::move(*resp);
  return out;
}

// Path templates --------------------------------------------------------------

support::Expected<std::string> ReplaceVariables(const std::string& pathTemplate,
                                                const std::map<std::string, PathValue>& values) {
  std::map<std::string, std::string> texts;
  for (const auto& [name, value] : values) {
    if (const auto* s = std::get_if<std::string>(&value)) {
      texts[name] = *s;
    } else if (const auto* i = std::get_if<int64_t>(&value)) {
      texts[name] = std::to_string(*i);
    } else {
      // The last branch assumes bool, and std::get throws for anything else, so a new PathValue
      // type needs its own branch before it.
      texts[name] = std::get<bool>(value) ? "true" : "false";
    }
  }
  return support::FillPathTemplate(pathTemplate, texts, support::PathValues::AsGiven);
}

}  // namespace platform
