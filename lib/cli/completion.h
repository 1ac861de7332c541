// The "completion" command: shell completion scripts for bash, zsh, fish
// and PowerShell, generated from the command tree.
#pragma once

#include <memory>
#include <string>

#include "lib/cli/cli.h"

namespace cli {

std::unique_ptr<Command> NewCompletionCommand(Command& root);

// The scripts themselves; exposed for tests.
std::string BashCompletion(Command& root);
std::string ZshCompletion(Command& root);
std::string FishCompletion(Command& root, bool descriptions);
std::string PowerShellCompletion(Command& root);

}  // namespace cli
