// Build facts set when the program is built.
#pragma once

namespace version {

extern const char* const AppVersion;
extern const char* const AppBuild;
extern const char* const AppBranch;
extern const char* const AppBuildID;

}  // namespace version
