// The two mode runs, the MCP server set-up they share, and serving.
#include "cmd/tolvern-orlan-mcp-server/mode_runs.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "cmd/tolvern-orlan-mcp-server/diagnostics.h"
#include "lib/logging/logging.h"
#include "lib/services/jorv/tools.h"
#include "lib/services/platform/tools.h"
#include "lib/translations/translations.h"
#include "lib/utils/timeout.h"

namespace server_cmd {

support::Expected<std::unique_ptr<mcp::Server>> newMCPServer(const servers::ServerMode& mode) {
  auto instructions = mode.GetInstructions();
  if (!instructions.ok()) return support::Error::Wrap("error loading instructions", instructions.error());
  std::string text = *instructions + "\n" + "This tool is configured to run in " + mode.Name + " mode.\n\n";

  mcp::ServerOptions opts;
  opts.instructions = std::move(text);
  opts.logging = true;
  opts.prompts = true;
  opts.prompts_list_changed = false;
  opts.resources = true;
  opts.resources_subscribe = false;
  opts.resources_list_changed = false;
  auto server = std::make_unique<mcp::Server>(mode.Name, "0.0.1", std::move(opts));

  auto prompts = mode.GetPrompts();
  if (!prompts.ok()) return support::Error::Wrap("error loading prompts", prompts.error());
  for (const servers::Prompt& p : *prompts) {
    servers::Prompt copy = p;
    copy.RegisterPrompt(*server);
  }
  return server;
}

support::Expected<std::string> readCredential(const std::string& name, const char* fallback) {
  std::string var = name.empty() ? fallback : name;
  const char* value = std::getenv(var.c_str());
  if (!value || !*value) return support::Error::New("credential environment variable " + var + " is not set");
  return std::string(value);
}

support::Expected<std::shared_ptr<platform::PlatformClient>> createPlatformClient(const std::string& credential,
                                                                                  const ClientFactory& factory,
                                                                                  const platform::Config& config) {
  auto value = readCredential(credential, kOrlanCredentialEnv);
  if (!value.ok()) return value.error();
  std::shared_ptr<platform::PlatformClient> client = factory(config);
  if (auto err = client->SetSourceAccessToken(*value)) return err;
  return client;
}

void serve(mcp::Server& server, const ErrorLogger& errorLogger, std::chrono::nanoseconds httpTimeout) {
  mcp::StdioOptions opts;
  opts.workers = 5;
  opts.queue_size = 100;
  opts.error_log = errorLogger;
  opts.handle_signals = true;
  // After the end of input the calls still under way answer within their
  // HTTP time-out; with none, they get the default time-out's span.
  if (httpTimeout <= std::chrono::nanoseconds::zero()) opts.end_of_input_wait = utils::kDefaultHttpTimeout;
  if (support::Error err = server.ServeStdio(STDIN_FILENO, STDOUT_FILENO, opts)) {
    logging::Error("Server error: " + err.Text(), {logging::F("error", err)});
  }
}

support::Error RunOrlan(const servers::ServerMode& mode, const std::string& url, const std::string& credential,
                        bool insecure, const toolsets::Options& options, ErrorLogger errorLogger,
                        const std::string& organizationId) {
  auto server = newMCPServer(mode);
  if (!server.ok()) return support::Error::Wrap("error creating MCP server", server.error());

  auto config = platform::NewConfig(url, organizationId, insecure);
  if (!config.ok()) return support::Error::Wrap("error creating Orlan config", config.error());
  if (config->DefaultOrganizationId.empty()) return support::Error::New("organization ID must be set for Orlan mode");

  ClientFactory factory = [](const platform::Config& c) { return platform::NewLivePlatformClient(c); };
  auto client = createPlatformClient(credential, factory, *config);
  if (!client.ok()) return client.error();

  // Every tool call shares the one client made here.
  std::shared_ptr<platform::PlatformClient> shared = *client;
  platform_service::GetPlatformClientFn getClient = [shared](const mcp::RequestContext&) { return shared; };

  toolsets::ToolsetGroup orlan = toolsets::NewToolsetGroup("Orlan", "Tolvern Orlan");
  if (auto err = platform_service::InitTools(orlan, getClient, translations::NoopTranslationHelper))
    return support::Error::Wrap("error initializing orlan tools", err);
  orlan.RegisterTools(**server, options);

  toolsets::ToolsetGroup app =
      toolsets::NewToolsetGroup("mcp_server", "Tolvern MCP server Info and Diagnostics Tools");
  if (auto err = InitDiagnosticsTools(app, translations::NoopTranslationHelper))
    return support::Error::Wrap("error initializing application tools", err);
  app.RegisterTools(**server, options);

  serve(**server, errorLogger, config->Timeout);
  return {};
}

support::Error RunJORV(const servers::ServerMode& mode, const std::string& url, const std::string& credential,
                       bool insecure, const toolsets::Options& options, ErrorLogger errorLogger) {
  auto server = newMCPServer(mode);
  if (!server.ok()) return support::Error::Wrap("error creating MCP server", server.error());
  if (url.empty()) return support::Error::New("the --url flag is required for JORV mode");

  auto value = readCredential(credential, kJORVCredentialEnv);
  if (!value.ok()) return value.error();

  // A fresh context per tool call; the time-out is read anew each time.
  std::string token = *value;
  jorv_service::GetJORVToolContextFn getToolContext =
      [token, url, insecure](const mcp::RequestContext&) -> support::Expected<jorv_service::JORVToolContext> {
    return jorv_service::JORVToolContext{token, url, insecure, utils::InitHttpTimeout()};
  };

  toolsets::ToolsetGroup jorv = toolsets::NewToolsetGroup("jorv", "Tolvern JORV");
  if (auto err = jorv_service::InitTools(jorv, getToolContext, translations::NoopTranslationHelper))
    return support::Error::Wrap("error initializing jorv tools", err);
  jorv.RegisterTools(**server, options);

  serve(**server, errorLogger, utils::ReadHttpTimeout());
  return {};
}

}  // namespace server_cmd
