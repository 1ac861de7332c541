// The workflow schema compiled into the program and the check of workflow
// YAML against it.
#pragma once

#include <string>
#include <string_view>

#include "lib/support/error.h"

namespace platform_service {

// The schema's JSON text as compiled in.
const std::string& WorkflowSchemaText();

// No error for a valid workflow; otherwise "invalid YAML: %w", "failed to
// convert YAML to JSON: %w", "schema validation error: %w" or "schema
// validation failed:\n" followed by one "<field>: <description>\n" line per
// violation. Keeps no state.
support::Error ValidateWorkflowYAML(std::string_view content);

}  // namespace platform_service
