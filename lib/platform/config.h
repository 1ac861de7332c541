// Platform configuration: the service addresses derived from --url, the TLS
// switch and the HTTP time-out.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "lib/support/error.h"
#include "lib/support/text.h"

namespace platform {

// Passed and returned by value. Each URL holds only a scheme and a host
// (with the port, if any); String() gives "scheme://host".
struct Config {
  std::string DefaultOrganizationId;
  support::URL WebURL;
  support::URL APIURL;
  support::URL AuthURL;
  bool InsecureSkipVerify = false;
  std::chrono::nanoseconds Timeout{0};
};

// Scheme and host of the URL; "https://" is assumed when it names no scheme.
// Failure: "failed to parse URL: %w".
support::Expected<std::pair<std::string, std::string>> parseOrlanURL(const std::string& url);

// Web host as given, API host "api.<host>", identity host "id.<host>"; the
// time-out from InitHttpTimeout. Failure: "failed to parse Orlan URL: %s: %w".
support::Expected<Config> NewConfig(const std::string& url, const std::string& organizationId, bool insecure);

}  // namespace platform
