// Programming-fault stop.
#include "lib/utils/panic.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace utils {

void Panic(std::string_view message) {
  std::string line = "panic: " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace utils
