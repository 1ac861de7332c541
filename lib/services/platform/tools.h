// The Orlan tool package: its entry InitTools and what every tool
// constructor and handler shares.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "lib/mcp/mcp.h"
#include "lib/platform/platform.h"
#include "lib/services/platform/provider.h"
#include "lib/services/toolsets/toolsets.h"
#include "lib/support/error.h"
#include "lib/translations/translations.h"

namespace platform_service {

// The shared platform client for a call's context.
using GetPlatformClientFn = std::function<std::shared_ptr<platform::PlatformClient>(const mcp::RequestContext&)>;

// What a tool constructor returns: the definition and its handler.
using ToolDefinition = std::pair<mcp::Tool, toolsets::ToolHandler>;

// Fills the group with the eleven Orlan toolsets and their tools.
support::Error InitTools(toolsets::ToolsetGroup& group, GetPlatformClientFn getClient, translations::TranslationHelper t);

// Declared as the pattern of identifier parameters; handlers check
// identifiers with RequiredUuidParam, never with it.
inline constexpr const char* kUuidPattern = "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$";

// The service client of one API group on a fresh transport, for one call.
// Its requests end when the call's Serving() fires (a stop, or the end of
// input after the client cancelled the call); a call the client cancels
// while the input goes on still runs to its end, bounded by the HTTP
// time-out.
template <class ServiceClient>
ServiceClient NewServiceClient(const GetPlatformClientFn& getClient, const mcp::RequestContext& ctx) {
  return ServiceClient(NewTransport(getClient(ctx), ctx.Serving()), client::DefaultFormats());
}

// The error result of a failed API call: "<message>: <error text>".
mcp::CallToolResult ApiErrorResult(std::string_view message, const support::Error& err);

// True when the failure is the response kind `Response` of an operation
// (ServiceEndpointListServicesDefault, ...) with the given status.
template <class Response>
bool IsResponse(const support::Error& err, int status) {
  const Response* response = err.As<Response>();
  return response && response->Code() == status;
}

// Tool constructors.
#define TOOLSET(Key, Name, Description)
#define TOOL(Set, Kind, Constructor) ToolDefinition Constructor(GetPlatformClientFn getClient, translations::TranslationHelper t);
#define TOOL_NO_CLIENT(Set, Kind, Constructor) ToolDefinition Constructor(translations::TranslationHelper t);
#include "lib/services/platform/tools.def"
#undef TOOLSET
#undef TOOL

}  // namespace platform_service
