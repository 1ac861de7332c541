// Stopping the program on a programming fault, as Go's panic does.
#pragma once

#include <string_view>

namespace utils {

// Writes "panic: <message>" to standard error and ends the process with
// status 2. For faults no input can reach.
[[noreturn]] void Panic(std::string_view message);

}  // namespace utils
