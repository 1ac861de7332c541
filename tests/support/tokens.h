// Credentials and time for the tests of the token sources: unsigned JWTs
// and a clock the test sets by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "lib/support/base64.h"

namespace test_support {

inline std::string base64URL(const std::string& in) {
  return support::Base64Encode(in, support::Base64Encoding::RawURL);
}

// header.payload.signature with the payload's JSON text; the signature is
// not a real one (nothing checks it).
inline std::string MakeJWT(const std::string& payloadJSON) {
  return base64URL(R"({"alg":"RS256","typ":"JWT"})") + "." + base64URL(payloadJSON) + ".c2lnbmF0dXJl";
}

// A clock the test moves by hand; clock() is what the token sources take.
class FakeClock {
 public:
  explicit FakeClock(int64_t unixSeconds) { SetSeconds(unixSeconds); }
  void SetSeconds(int64_t s) { nanos_ = s * 1000000000; }
  void SetNanos(int64_t n) { nanos_ = n; }
  std::function<std::chrono::system_clock::time_point()> clock() {
    return [this] { return std::chrono::system_clock::time_point(std::chrono::nanoseconds(nanos_.load())); };
  }

 private:
  std::atomic<int64_t> nanos_{0};
};

}  // namespace test_support
