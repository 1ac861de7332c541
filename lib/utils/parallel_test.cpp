// Tests of the bounded batch runner: every task runs once, at most `limit`
// at a time, and a throwing task is reported without stopping the others.
#include "lib/utils/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(RunBounded, RunsEveryTaskOnceWithinTheLimit) {
  for (size_t count : {0u, 1u, 3u, 30u}) {
    SCOPED_TRACE(count);
    std::atomic<int> running{0}, peak{0};
    std::vector<std::atomic<int>> runs(count);
    utils::RunBounded(
        count, 10,
        [&](size_t i) {
          int now = ++running;
          for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          ++runs[i];
          --running;
        },
        [](size_t, const std::string&) { FAIL(); });
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_LE(peak.load(), 10);
    if (count == 30) {
      EXPECT_GT(peak.load(), 1);
    }
  }
}

TEST(RunBounded, AFailingTaskIsReportedAndTheOthersRun) {
  std::mutex mu;
  std::set<size_t> done;
  std::vector<std::pair<size_t, std::string>> failures;
  utils::RunBounded(
      8, 3,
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
