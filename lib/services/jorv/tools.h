// The ten read tools of the JORV mode (toolset "projects") and their set-up.
#pragma once

#include "lib/json/json.h"
#include "lib/services/jorv/context.h"
#include "lib/services/toolsets/toolsets.h"
#include "lib/support/error.h"
#include "lib/support/glob.h"
#include "lib/translations/translations.h"

namespace jorv_service {

// Makes the toolset "projects" with the ten tools and adds it to `group`.
// Calls neither `getCtx` nor the server; never fails.
support::Error InitTools(toolsets::ToolsetGroup& group, GetJORVToolContextFn getCtx,
                         translations::TranslationHelper t);

#define JORV_TOOL(Constructor, ...) \
  toolsets::ServerTool Constructor(GetJORVToolContextFn getCtx, translations::TranslationHelper t);
#include "lib/services/jorv/tools.def"

// The search's name test: the pattern against the project's lower-cased
// name (the empty text when it has none), given as text or as the
// project's JSON object.
bool matchProjectName(const support::FoldedContains& pattern, const std::string& name);
bool matchProject(const support::FoldedContains& pattern, const json::Value& project);

}  // namespace jorv_service
