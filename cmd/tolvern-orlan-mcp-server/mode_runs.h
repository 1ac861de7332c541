// Mode runs: the MCP server of one product, its tool groups, and serving
// over standard input and output.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "lib/mcp/mcp.h"
#include "lib/modes.h"
#include "lib/platform/client.h"
#include "lib/platform/config.h"
#include "lib/services/toolsets/toolsets.h"
#include "lib/support/error.h"

namespace server_cmd {

// The MCP library's error log: each line becomes one info-level entry.
using ErrorLogger = std::function<void(const std::string&)>;

inline constexpr const char* kOrlanCredentialEnv = "TOLVERN_PERSONAL_ACCESS_TOKEN";
inline constexpr const char* kJORVCredentialEnv = "TOLVERN_JORV_PERSONAL_ACCESS_TOKEN";

// Name "Tolvern Orlan"/"Tolvern JORV", version "0.0.1", the mode's
// instructions and prompts, logging, prompt and resource capabilities.
support::Expected<std::unique_ptr<mcp::Server>> newMCPServer(const servers::ServerMode& mode);

support::Error RunOrlan(const servers::ServerMode& mode, const std::string& url, const std::string& credential,
                        bool insecure, const toolsets::Options& options, ErrorLogger errorLogger,
                        const std::string& organizationId);

support::Error RunJORV(const servers::ServerMode& mode, const std::string& url, const std::string& credential,
                       bool insecure, const toolsets::Options& options, ErrorLogger errorLogger);

using ClientFactory = std::function<std::shared_ptr<platform::PlatformClient>(const platform::Config&)>;

// Reads the credential variable (the given name, else
// TOLVERN_PERSONAL_ACCESS_TOKEN) and hands it to a new client.
support::Expected<std::shared_ptr<platform::PlatformClient>> createPlatformClient(const std::string& credential,
                                                                                  const ClientFactory& factory,
                                                                                  const platform::Config& config);

// The value of the variable `name` (or `fallback` when name is empty);
// unset or empty: "credential environment variable %s is not set".
support::Expected<std::string> readCredential(const std::string& name, const char* fallback);

// Serves until input ends or a signal cancels; a serving error is logged
// as "Server error: %v" and is not returned. After the end of input the
// calls under way are waited for, at most the default HTTP time-out when
// `httpTimeout` (the mode's) is off (zero or negative).
void serve(mcp::Server& server, const ErrorLogger& errorLogger, std::chrono::nanoseconds httpTimeout);

}  // namespace server_cmd
