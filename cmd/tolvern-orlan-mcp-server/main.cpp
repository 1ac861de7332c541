// Program entry of tolvern-orlan-mcp-server.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cmd/tolvern-orlan-mcp-server/root.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = server_cmd::Main(args);
  std::fflush(stdout);
  std::fflush(stderr);
  // Background senders may still be inside a request; end without waiting
  // for them (error reporting has had its flush).
  _exit(status);
}
