// Runs a batch of independent tasks side by side, each on a thread of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace utils {

// Starts a thread that runs `body`; throws (std::system_error, as the
// std::thread constructor does) when the system refuses a further thread.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// Calls task(i) for every i in [0, count), all at once: one thread per task,
// every one started before the first is waited for, with no bound on their
// number. Only when the system refuses a further thread do the tasks not yet
// started wait: each runs on the first thread that is free again (the
// calling thread included), so none is lost. Returns once every call has
// ended. An exception that leaves a task is caught and handed to
// on_failure(i, what) (what: its text), so one failed task ends neither the
// batch nor the process. `start` makes the threads (empty: std::thread).
void RunAll(size_t count, const std::function<void(size_t)>& task,
            const std::function<void(size_t, const std::string&)>& on_failure, const ThreadStarter& start = {});

}  // namespace utils
