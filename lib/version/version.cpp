// Build facts, filled in from the build's settings.
#include "lib/version/version.h"

namespace version {

const char* const AppVersion = TOLVERN_APP_VERSION_TEXT;
const char* const AppBuild = TOLVERN_APP_BUILD_TEXT;
const char* const AppBranch = TOLVERN_APP_BRANCH_TEXT;
const char* const AppBuildID = "undefined";

}  // namespace version
