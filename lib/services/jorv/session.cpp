// Session request of a JORV tool call and the API client configured with it.
#include "lib/services/jorv/session.h"

#include <utility>

#include "lib/logging/logging.h"
#include "lib/support/text.h"
#include "lib/version/version.h"

namespace jorv_service {

namespace {

constexpr std::string_view kSessionsPath = "/rest/v1.0/sessions";

void eraseAll(std::string& s, std::string_view what) {
  if (what.empty()) return;
  for (size_t i = s.find(what); i != std::string::npos; i = s.find(what, i)) s.erase(i, what.size());
}

}  // namespace

SessionRetriever::SessionRetriever(std::string url, std::string token, bool insecure, api::SendFn send,
                                   support::CancelToken cancel)
    : url_(std::move(url)),
      shown_(support::DisplayURL(url_)),
      insecure_(insecure),
      token_(std::move(token)),
      send_(send ? std::move(send) : api::SendFn(http::Do)),
      cancel_(std::move(cancel)) {}

SessionRetriever NewSessionRetriever(std::string url, std::string token, bool insecure) {
  return SessionRetriever(std::move(url), std::move(token), insecure);
}

std::string SessionRetriever::scrub(std::string text) const {
  eraseAll(text, "?token=" + support::QueryEscape(token_));
  return text;
}

support::Expected<std::string> SessionRetriever::GetSession() {
  if (!session_.empty()) return session_;
  logging::Debug("Retrieving session token for " + shown_);

  // The credential is query-escaped: a token holding "+", "&", "#" or "%"
  // would otherwise reach the server altered.
  std::string base = url_ + std::string(kSessionsPath);
  http::Request req;
  req.method = "POST";
  req.url = base + "?token=" + support::QueryEscape(token_);
  req.has_body = true;  // empty, sent with "Content-Length: 0"
  req.headers.emplace_back("Accept", "application/json");
  // A URL that does not parse is refused before anything is sent; the
  // failure names the URL without its query.
  if (auto parsed = support::ParseURL(base); !parsed) return support::Error::New(scrub(parsed.error().Text()));
  auto target = support::ParseURL(req.url);
  if (!target) return support::Error::New(scrub(target.error().Text()));
  // Sent as the parsed URL writes itself: a blank in the path of --url goes
  // out as %20.
  req.url = target->String();

  auto body = executeRequest(req);
  if (!body) return body.error();
  session_ = std::move(body.value());
  return session_;
}

support::Expected<std::string> SessionRetriever::executeRequest(const http::Request& request) const {
  http::ClientOptions opts;
  opts.timeout = kSessionTimeout;
  opts.insecure_skip_verify = insecure_;
  opts.proxy_from_environment = false;
  opts.reuse_connections = false;
  opts.query_holds_credential = true;
  opts.cancel = cancel_;
  auto reply = send_(request, opts);
  if (!reply) return support::Error::New(scrub(reply.error().Text()));
  if (reply->status != 200) return support::Error::New("bad response: " + reply->status_text);
  return std::move(reply->body);
}

std::string UserAgent() { return version::GetUserAgentHeader(); }

support::Expected<api::APIClient> ClientFactory::NewAPIClient(const JORVToolContext& ctx,
                                                              const support::CancelToken& cancel) const {
  const std::string shown = support::DisplayURL(ctx.URL);
  SessionRetriever retriever(ctx.URL, ctx.Credential, ctx.Insecure, send_, cancel);
  auto session = retriever.GetSession();
  if (!session) return support::Error::Wrap("failed to retrieve session for " + shown, session.error());

  auto parsed = support::ParseURL(ctx.URL);
  if (!parsed) {
    return support::Error::Wrap("failed to parse hostname " + shown, parsed.error());
  }

  api::Configuration cfg = api::NewConfiguration();
  cfg.Scheme = parsed->scheme;
  cfg.Host = parsed->host;
  cfg.AddDefaultHeader("Accept", "application/json");
  cfg.AddDefaultHeader("Cookie", "session=" + support::QueryEscape(session.value()));
  cfg.UserAgent = UserAgent();
  cfg.HTTPClient.timeout = ctx.Timeout.count() > 0 ? ctx.Timeout : std::chrono::nanoseconds{0};
  if (ctx.Insecure) {
    logging::Warn("Skipping TLS verification for JORV API client to " + shown);
    // A connection of this call's own: no proxy, no reuse.
    cfg.HTTPClient.insecure_skip_verify = true;
    cfg.HTTPClient.proxy_from_environment = false;
    cfg.HTTPClient.reuse_connections = false;
  } else {
    logging::Debug("Using secure TLS verification for JORV API client to " + shown);
    // The shared default transport: proxy from the environment, connections
    // kept for later calls.
    cfg.HTTPClient.proxy_from_environment = true;
    cfg.HTTPClient.reuse_connections = true;
  }
  cfg.Send = send_;
  return api::NewAPIClient(std::move(cfg));
}

support::Expected<api::APIClient> NewAPIClient(const JORVToolContext& ctx, const support::CancelToken& cancel) {
  return ClientFactory().NewAPIClient(ctx, cancel);
}

}  // namespace jorv_service
