// Build facts, filled in from the build's settings.
#include "lib/version/version.h"

namespace version {

const char* const AppVersion = TOLVERN_APP_VERSION_TEXT;
const char* const AppBuild = TOLVERN_APP_BUILD_TEXT;
const char* const AppBranch = TOLVERN_APP_BRANCH_TEXT;
const char* const AppBuildID = "undefined";

const char* OSName() { return "linux"; }
const char* ArchName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

std::string GetUserAgentHeader() {
  return std::string("tolvern-orlan-mcp-server/") + AppVersion + "/" + OSName() + "-" + ArchName();
}

}  // namespace version
