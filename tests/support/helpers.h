// Small helpers of the tests: temporary directories and waiting for a
// condition on a loaded machine.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace test_support {

// A unique empty directory under /tmp for one test.
std::string TempDir();

// Whether `done` holds within `limit`, asked every 10 ms.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace test_support
