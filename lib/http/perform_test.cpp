// The exchange ends at once when its cancellation fires, whatever libcurl
// is waiting for: here a reply that never comes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "lib/http/http.h"

namespace http {
namespace {

// A port on 127.0.0.1 that takes connections (the kernel completes them)
// and never answers.
class MuteListener {
 public:
  MuteListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~MuteListener() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(Cancel, EndsAWaitingExchangeAtOnce) {
  using Clock = std::chrono::steady_clock;
  MuteListener mute;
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
    request.url = mute.url();
    auto got = Do(request, options);
    auto after = Clock::now() - fired;
    canceller.join();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Text(), "Post \"" + mute.url() + "\": context canceled");
    EXPECT_LT(after, std::chrono::milliseconds(250));
  }
}

TEST(Cancel, FiredBeforeSendingSendsNothing) {
  MuteListener mute;
  ClientOptions options;
  options.cancel = support::CancelToken::New();
  options.cancel.Cancel();
  Request request;
  request.url = mute.url();
  auto got = Do(request, options);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "Get \"" + mute.url() + "\": context canceled");
}

}  // namespace
}  // namespace http
