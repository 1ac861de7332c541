// Prompts as written in the embedded YAML files, and their registration on
// the MCP server.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lib/mcp/mcp.h"
#include "lib/support/error.h"

namespace servers {

struct PromptArgument {
  std::string Name;
  std::string Description;
  bool Required = false;
};

struct PromptMessage {
  std::string Role;
  std::string Content;  // may hold "{{argument}}" placeholders
};

struct Prompt {
  std::string Name;
  std::string Description;
  std::vector<PromptArgument> Arguments;
  std::vector<PromptMessage> Messages;

  // Registers the prompt and a prompts/get handler bound to a copy of it.
  void RegisterPrompt(mcp::Server& server) const;
};

// A YAML document whose key "prompts" holds a list of prompts.
support::Expected<std::vector<Prompt>> ParsePromptsFile(const std::string& bytes);

// The prompt's messages with every declared argument filled in; an
// argument missing from the request fails with "error getting argument %s".
support::Expected<std::vector<mcp::PromptMessage>> createMCPPromptResult(
    const std::map<std::string, std::string>& arguments, const Prompt& prompt);
// Every "{{name}}" in text replaced by value.
std::string replaceArg(const std::string& text, const std::string& name, const std::string& value);

}  // namespace servers
