// Program entry of tolvern-orlan-mcp-server.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cmd/tolvern-orlan-mcp-server/root.h"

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
  // A large reply frees tens of megabytes that the next one needs again:
  // keep them (and large buffers in the heap, not in mappings of their own)
  // instead of handing every page back and faulting it in anew, and share
  // one heap among the threads so that each call finds the memory the last
  // one left. The serving loop gives it back once calls pause.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Small blocks freed go straight back to the heap, merged with their
  // neighbours while these are still in the cache; kept aside instead, they
  // would all be merged in one walk over a large reply's records later.
  mallopt(M_MXFAST, 0);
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
