// The exchange ends at once when its cancellation fires, whatever libcurl
// is waiting for: here a reply that never comes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "lib/http/http.h"
#include "tests/support/servers.h"

namespace http {
namespace {

TEST(Cancel, EndsAWaitingExchangeAtOnce) {
  using Clock = std::chrono::steady_clock;
  test_support::RawHttpServer mute;  // holds every request unanswered
  for (std::chrono::nanoseconds timeout :
       {std::chrono::nanoseconds(0), std::chrono::nanoseconds(std::chrono::minutes(10))}) {
    SCOPED_TRACE(timeout.count());
    ClientOptions options;
    options.timeout = timeout;
    options.cancel = support::CancelToken::New();
    Clock::time_point fired;
    std::thread canceller([&] {
      // Past libcurl's first progress calls, into its waits of a second.
      std::this_thread::sleep_for(std::chrono::milliseconds(1300));
      fired = Clock::now();
      options.cancel.Cancel();
    });
    Request request;
    request.method = "POST";
    request.url = mute.url("/x");
    auto got = Do(request, options);
    auto after = Clock::now() - fired;
    canceller.join();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Text(), "Post \"" + mute.url("/x") + "\": context canceled");
    // At once, with room for a loaded machine: unanswered, it would wait
    // for its time-out or for ever.
    EXPECT_LT(after, std::chrono::seconds(5));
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
