// Building the platform configuration.
#include "lib/platform/config.h"

#include "lib/logging/logging.h"
#include "lib/utils/timeout.h"

namespace platform {

support::Expected<std::pair<std::string, std::string>> parseOrlanURL(const std::string& url) {
  std::string text = url;
  if (text.find("://") == std::string::npos) text = "https://" + text;
  auto parsed = support::ParseURL(text);
  if (!parsed.ok()) return support::Error::Wrap("failed to parse URL", parsed.error());
  return std::make_pair(parsed->scheme, parsed->host);
}

namespace {

support::URL schemeHost(const std::string& scheme, const std::string& host) {
  support::URL u;
  u.scheme = scheme;
  u.host = host;
  return u;
}

}  // namespace

support::Expected<Config> NewConfig(const std::string& url, const std::string& organizationId, bool insecure) {
  // Log lines and the error use this display form instead of the raw argument.
  const std::string shown = support::DisplayURL(url);
  auto parts = parseOrlanURL(url);
  if (!parts.ok()) return support::Error::Wrap("failed to parse Orlan URL: " + shown, parts.error());
  const auto& [scheme, host] = *parts;
  logging::Debug("Creating Orlan config for " + shown + " with organization ID " + organizationId);
  logging::Debug("Parsed scheme: " + scheme + ", host: " + host);
  logging::Debug(std::string("Insecure mode: ") + (insecure ? "true" : "false"));
  Config c;
  c.DefaultOrganizationId = organizationId;
  c.WebURL = schemeHost(scheme, host);
  // The host still carries its port at the end, so a prefix is enough: "localhost:8080" becomes
  // "api.localhost:8080".
  c.APIURL = schemeHost(scheme, "api." + host);
  c.AuthURL = schemeHost(scheme, "id." + host);
  c.InsecureSkipVerify = insecure;
  // The time-out is fixed here, and later changes of its setting do not reach this Config.
  c.Timeout = utils::InitHttpTimeout();
  return c;
}

}  // namespace platform
