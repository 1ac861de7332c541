// Small helpers of the tests: temporary directories, waiting for a
// condition on a loaded machine, and long texts of repeated items.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace test_support {

// A unique empty directory under /tmp for one test.
std::string TempDir();

// Whether `done` holds within `limit`, asked every 10 ms.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// `n` copies of `item`, comma-separated, between `head` and `tail`.
std::string Repeated(const std::string& head, const std::string& item, size_t n, const std::string& tail);

}  // namespace test_support
