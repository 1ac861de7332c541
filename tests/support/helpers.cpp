/*
 * Gives tests a fresh directory per call, a polling wait and a builder for long comma-separated
 * texts; the three share no state.
 */
#include "tests/support/helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace test_support {

std::string TempDir() {
  static std::atomic<int> counter{0};
  std::string dir = "/tmp/tolvern-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  // Process ids come round again, so an earlier run may have left a directory of this name.
  std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) {
  }
  mkdir(dir.c_str(), 0700);
  return dir;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Asked before the clock is read, so a condition that came true during the last sleep still
  // counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string Repeated(const std::string& head, const std::string& item, size_t n, const std::string& tail) {
  std::string text = head;
  text.reserve(head.size() + n * (item.size() + 1) + tail.size());
  for (size_t i = 0; i < n; ++i) {
    if (i) text += ',';
    text += item;
  }
  return text + tail;
}

}  // namespace test_support
