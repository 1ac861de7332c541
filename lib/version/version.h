// Build facts set when the program is built.
#pragma once

#include <string>

namespace version {

extern const char* const AppVersion;
extern const char* const AppBuild;
extern const char* const AppBranch;
extern const char* const AppBuildID;

// "linux" and "amd64": the operating system and processor names as the Go
// toolchain spells them, for the User-Agent and the version output.
const char* OSName();
const char* ArchName();

// "tolvern-orlan-mcp-server/<version>/<os>-<arch>".
std::string GetUserAgentHeader();

}  // namespace version
