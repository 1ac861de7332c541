// Program entry of tolvern-orlan-mcp-server.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cmd/tolvern-orlan-mcp-server/root.h"
#include "lib/support/heap.h"

// An AddressSanitizer build checks for leaks before it ends (g++ and clang
// announce the sanitizer differently).
#if defined(__SANITIZE_ADDRESS__)
#define TOLVERN_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVERN_LEAK_CHECK 1
#endif
#endif
#ifdef TOLVERN_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  // The time zone is set up once, before any thread starts: the log's
  // local times and the report tools' local dates (localtime_r) only read
  // it, and the C library's set-up is not safe to run on two threads at
  // once.
  tzset();
  support::KeepFreedMemoryForReuse();
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = server_cmd::Main(args);
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef TOLVERN_LEAK_CHECK
  // _exit skips the sanitizer's own check at exit.
  __lsan_do_leak_check();
#endif
  // Background senders may still be inside a request; end without waiting
  // for them (error reporting has had its flush).
  _exit(status);
}
