// Bounded batch runner: workers take the next task index until none is left.
#include "lib/utils/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace utils {

void RunBounded(size_t count, size_t limit, const std::function<void(size_t)>& task,
                const std::function<void(size_t, const std::string&)>& on_failure) {
  std::atomic<size_t> next{0};
  auto guarded = [&](size_t i) {
    try {
      task(i);
    } catch (const std::exception& e) {
      on_failure(i, e.what());
    } catch (...) {
      on_failure(i, "unknown failure");
    }
  };
  auto worker = [&] {
    for (size_t i = next++; i < count; i = next++) guarded(i);
  };
  size_t threads = std::min(count, std::max<size_t>(limit, 1));
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (size_t t = 0; t < threads; ++t) {
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // the threads already started, and this one, share the rest
    }
  }
  if (pool.empty()) worker();
  for (auto& th : pool) th.join();
}

}  // namespace utils
