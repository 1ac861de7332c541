// The exchange ends at once when its cancellation fires, whatever libcurl
// is waiting for: here a reply that never comes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "lib/http/http.h"
#include "tests/support/helpers.h"
#include "tests/support/servers.h"

namespace http {
namespace {

// How many times thread `tid` of this process has blocked and woken again.
long Wakeups(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  ADD_FAILURE() << "no " << key << " for thread " << tid;
  return 0;
}

// Told apart by the client's own wakeups rather than by the clock alone: a
// loaded machine delays them, it never adds any. While the reply is held
// the client must wake far more often than waits of a second allow, and it
// must end at its first wake after the cancel.
TEST(Cancel, EndsAWaitingExchangeAtOnce) {
  using namespace std::chrono_literals;
  test_support::RawHttpServer mute;  // holds every request unanswered
  for (std::chrono::nanoseconds timeout :
       {std::chrono::nanoseconds(0), std::chrono::nanoseconds(std::chrono::minutes(10))}) {
    SCOPED_TRACE(timeout.count());
    ClientOptions options;
    options.timeout = timeout;
    options.cancel = support::CancelToken::New();
    Request request;
    request.method = "POST";
    request.url = mute.url("/x");
    const int held = mute.held();
    std::atomic<pid_t> tid{0};
    long at_end = 0;
    auto got = std::async(std::launch::async, [&] {
      tid = gettid();
      auto r = Do(request, options);
      at_end = Wakeups(gettid());
      return r;
    });
    EXPECT_TRUE(test_support::WaitFor([&] { return mute.held() > held; })) << "the request did not arrive";
    // Past libcurl's first progress calls, into what would be its waits of
    // a second: those wake it three times at most here, polls of 20 ms some
    // sixty.
    const long before = Wakeups(tid);
    std::this_thread::sleep_for(1300ms);
    const long at_cancel = Wakeups(tid);
    options.cancel.Cancel();
    EXPECT_GE(at_cancel - before, 10) << "the client waits too long to look at its cancellation";
    if (got.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the exchange had not ended 20 s after the cancel";
      mute.AnswerAll(test_support::RawJSONReply("HTTP/1.1 200 OK"));
    }
    auto result = got.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().Text(), "Post \"" + mute.url("/x") + "\": context canceled");
    EXPECT_LE(at_end - at_cancel, 2) << "the cancel was not acted on at the client's next wake";
  }
}

TEST(Cancel, FiredBeforeSendingSendsNothing) {
  test_support::RawHttpServer mute;  // holds every request unanswered
  ClientOptions options;
  options.cancel = support::CancelToken::New();
  options.cancel.Cancel();
  Request request;
  request.url = mute.url("/x");
  auto got = Do(request, options);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "Get \"" + mute.url("/x") + "\": context canceled");
}

}  // namespace
}  // namespace http
