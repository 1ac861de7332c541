// Runs a batch of independent tasks side by side on a bounded set of threads.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace utils {

// Calls task(i) for every i in [0, count) on at most `limit` threads at a
// time and returns once every call has ended. An exception that leaves a
// task is caught and handed to on_failure(i, what) (what: its text), so one
// failed task ends neither the batch nor the process. When no thread can be
// started, the remaining tasks run on the calling thread.
void RunBounded(size_t count, size_t limit, const std::function<void(size_t)>& task,
                const std::function<void(size_t, const std::string&)>& on_failure);

}  // namespace utils
