// The program's two compiled-in trees: instructions/... and prompts/<mode>/...
#pragma once

#include "lib/embed/embedded_fs.h"

namespace servers {

const embed::EmbeddedFS& InstructionsFS();
const embed::EmbeddedFS& PromptsFS();

}  // namespace servers
