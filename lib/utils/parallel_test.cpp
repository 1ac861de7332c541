// Tests of the batch runner: every task runs once, all of them at the same
// time; when the system refuses threads, the tasks left over wait for a free
// one and none is lost; a throwing task is reported without stopping the
// others.
#include "lib/utils/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Tasks that each wait until `want` of them run at the same time (or until a
// generous time-out), so that the peak shows how many ran side by side
// without depending on how fast the machine is.
struct Rendezvous {
  explicit Rendezvous(int want) : want(want) {}
  void arrive() {
    std::unique_lock<std::mutex> lock(mu);
    ++running;
    peak = std::max(peak, running);
    if (running >= want) all_came = true;
    cv.notify_all();
    // Everyone leaves only once all have come (or the wait is given up).
    if (!cv.wait_for(lock, 20s, [&] { return all_came || gave_up; })) gave_up = true;
    cv.notify_all();
    --running;
  }
  const int want;
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  int peak = 0;
  bool all_came = false;
  bool gave_up = false;
};

TEST(RunAll, EveryTaskRunsOnceAndAllAtOnce) {
  for (size_t count : {0u, 1u, 3u, 30u, 100u}) {
    SCOPED_TRACE(count);
    Rendezvous meet(static_cast<int>(count));
    std::vector<std::atomic<int>> runs(count);
    std::set<std::thread::id> threads;
    std::mutex mu;
    utils::RunAll(
        count,
        [&](size_t i) {
          {
            std::lock_guard<std::mutex> lock(mu);
            threads.insert(std::this_thread::get_id());
          }
          meet.arrive();
          ++runs[i];
        },
        [](size_t, const std::string& what) { FAIL() << what; });
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_FALSE(meet.gave_up);
    EXPECT_EQ(meet.peak, static_cast<int>(count));
    EXPECT_EQ(threads.size(), count);  // a thread of its own for each
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  }
}

// A starter that gives `allowed` threads and then refuses, as the system does
// when it has no more (std::thread throws std::system_error then).
utils::ThreadStarter refusingAfter(size_t allowed, std::atomic<size_t>& asked) {
  return [allowed, &asked](std::function<void()> body) {
    if (asked++ >= allowed) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
}

TEST(RunAll, RefusedThreadsLeaveTheRestWaitingForAFreeOne) {
  for (size_t allowed : {0u, 1u, 4u}) {
    SCOPED_TRACE(allowed);
    constexpr size_t kCount = 40;
    std::atomic<size_t> asked{0};
    std::atomic<int> running{0}, peak{0};
    std::vector<std::atomic<int>> runs(kCount);
    std::mutex mu;
    std::set<std::thread::id> threads;
    utils::RunAll(
        kCount,
        [&](size_t i) {
          int now = ++running;
          for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
          }
          {
            std::lock_guard<std::mutex> lock(mu);
            threads.insert(std::this_thread::get_id());
          }
          std::this_thread::sleep_for(2ms);
          ++runs[i];
          --running;
        },
        [](size_t, const std::string& what) { FAIL() << what; }, refusingAfter(allowed, asked));
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);  // none lost, none twice
    // Once refused, no further thread is asked for.
    EXPECT_EQ(asked.load(), allowed + 1);
    // The threads given and the calling thread share the work.
    EXPECT_LE(threads.size(), allowed + 1);
    EXPECT_LE(peak.load(), static_cast<int>(allowed + 1));
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);
  }
}

// The tasks that got a thread of their own run at once, not one after the
// other, even when the rest must wait.
TEST(RunAll, TheThreadsGivenRunTheirTasksAtOnce) {
  std::atomic<size_t> asked{0};
  Rendezvous meet(4);  // the tasks of the four threads given
  std::vector<std::atomic<int>> runs(12);
  utils::RunAll(
      runs.size(),
      [&](size_t i) {
        if (i < 4) meet.arrive();
        ++runs[i];
      },
      [](size_t, const std::string& what) { FAIL() << what; },
      [&](std::function<void()> body) {
        if (asked++ >= 4) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
      });
  for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
  EXPECT_FALSE(meet.gave_up);
  EXPECT_EQ(meet.peak, 4);
}

TEST(RunAll, AFailingTaskIsReportedAndTheOthersRun) {
  std::mutex mu;
  std::set<size_t> done;
  std::vector<std::pair<size_t, std::string>> failures;
  utils::RunAll(
      8,
      [&](size_t i) {
        if (i == 2) throw std::runtime_error("broken");
        if (i == 5) throw 42;
        std::lock_guard<std::mutex> lock(mu);
        done.insert(i);
      },
      [&](size_t i, const std::string& what) {
        std::lock_guard<std::mutex> lock(mu);
        failures.emplace_back(i, what);
      });
  EXPECT_EQ(done, (std::set<size_t>{0, 1, 3, 4, 6, 7}));
  std::sort(failures.begin(), failures.end());
  EXPECT_EQ(failures, (std::vector<std::pair<size_t, std::string>>{{2, "broken"}, {5, "unknown failure"}}));
}

}  // namespace
