// NewTransport: the REST runtime set up from the platform configuration.
#include "lib/services/platform/provider.h"

#include <string>
#include <vector>

#include "lib/version/version.h"

namespace platform_service {

std::shared_ptr<client::Runtime> NewTransport(std::shared_ptr<platform::PlatformClient> platform_client,
                                              support::CancelToken cancel) {
  auto config = platform_client->Config();
  std::vector<std::string> schemes;
  if (!config.APIURL.scheme.empty()) schemes.push_back(config.APIURL.scheme);
  std::string host = config.APIURL.host;

  auto runtime = std::make_shared<client::Runtime>(host, "", schemes);
  auto& options = runtime->client_options();
  options.timeout = config.Timeout;
  options.insecure_skip_verify = config.InsecureSkipVerify;
  options.proxy_from_environment = false;
  options.reuse_connections = false;
  options.cancel = cancel;

  runtime->SetDefaultMediaType("application/json");
  runtime->SetConsumer("application/json", &client::JSONConsumer());
  runtime->SetConsumer("application/grpc", &client::JSONConsumer());
  runtime->SetConsumer("application/x-yaml", &client::YAMLConsumer());
  for (const char* text_type : {"text/plain", "text/html", "text/csv", "application/octet-stream", "application/xml"}) {
    runtime->SetConsumer(text_type, &client::TextConsumer());
  }

  // A renewal of the token ends with the call's other exchanges.
  runtime->SetDefaultAuthWriter([platform_client, cancel](client::OperationRequest& request,
                                                          const client::FormatRegistry&) {
    request.SetHeaderParam("User-Agent", {version::GetUserAgentHeader()});
    auto token = platform_client->GetAccessToken(cancel);
    if (!token.ok()) return token.error();
    request.SetHeaderParam("Authorization", {"Bearer " + *token});
    return support::Error();
  });
  // Only the platform client's own switch: no environment setting turns on
  // dumps, which would show user data.
  if (platform_client->Debug()) runtime->SetDebug(true);
  return runtime;
}

}  // namespace platform_service
