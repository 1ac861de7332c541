// Per-call connection settings of a JORV tool and the function that makes them.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "lib/mcp/mcp.h"
#include "lib/support/error.h"

namespace jorv_service {

struct JORVToolContext {
  // The user's JORV access token.
  std::string Credential;
  // The server address given with --url, used as given.
  std::string URL;
  // Skip TLS certificate checks.
  bool Insecure = false;
  // Time limit of one API request; zero or negative means none.
  std::chrono::nanoseconds Timeout{0};
};

// Called once per tool call for fresh settings.
using GetJORVToolContextFn = std::function<support::Expected<JORVToolContext>(const mcp::RequestContext&)>;

}  // namespace jorv_service
