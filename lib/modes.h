// Server modes: the table of products the server can offer, with their
// embedded instruction files and prompts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/prompts.h"
#include "lib/support/error.h"

namespace servers {

struct ServerMode {
  std::string Key;   // the --mode value
  std::string Name;  // display name and MCP server name
  std::vector<std::string> Instructions;  // paths in the instruction tree, in order

  // Every instruction file followed by "\n\n".
  support::Expected<std::string> GetInstructions() const;
  // The prompts of prompts/<Key>, file by file in name order.
  support::Expected<std::vector<Prompt>> GetPrompts() const;
};

const std::vector<ServerMode>& getServerModes();
// Exact, case-sensitive match of the key.
std::optional<ServerMode> GetServerMode(const std::string& key);

}  // namespace servers
