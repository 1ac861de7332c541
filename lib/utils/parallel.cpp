// RunAll: a thread per task; what the system gives no thread of its own is
// taken by whichever thread is free first.
#include "lib/utils/parallel.h"

#include <atomic>
#include <exception>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace utils {

void RunAll(size_t count, const std::function<void(size_t)>& task,
            const std::function<void(size_t, const std::string&)>& on_failure, const ThreadStarter& start) {
  auto guarded = [&](size_t i) {
    try {
      task(i);
    } catch (const std::exception& e) {
      on_failure(i, e.what());
    } catch (...) {
      on_failure(i, "unknown failure");
    }
  };
  // The first task that got no thread of its own; `count` while every task
  // has one. Each free thread takes the next one until none is left, so a
  // task is taken exactly once.
  std::atomic<size_t> next{count};
  auto drain = [&] {
    for (size_t i = next++; i < count; i = next++) guarded(i);
  };
  std::vector<std::thread> threads;
  size_t started = 0;
  try {
    threads.reserve(count);
  } catch (const std::exception&) {
    // No room to keep threads: the calling thread runs every task.
    next.store(0);
    drain();
    return;
  }
  for (; started < count; ++started) {
    try {
      std::function<void()> body = [&guarded, &drain, i = started] {
        guarded(i);
        drain();
      };
      threads.push_back(start ? start(std::move(body)) : std::thread(std::move(body)));
    } catch (const std::system_error&) {
      break;  // refused: the threads already running share the rest
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  if (started < count) {
    next.store(started);
    drain();  // the calling thread would only wait: it takes its share too
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

}  // namespace utils
