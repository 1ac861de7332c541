/*
 * Answers HTTP on loopback ports from routes, handlers or scripts and keeps what it received for
 * the test to look at. The routed fake runs on httplib: one handler records the request, picks a
 * route under the mutex, then runs it and any delay with the mutex released, each connection on
 * its own worker. The raw fake has a single thread that polls, reads, answers and closes; callers
 * reach it through mutex-guarded fields and atomics. Both start serving in their constructor and
 * join their threads in the destructor before their state goes away.
 */
#include "tests/support/servers.h"

#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <tuple>

#include "tests/support/local_server.h"

namespace test_support {

std::optional<std::string> RecordedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return std::nullopt;
}

namespace {

// A socket bound to 127.0.0.1 at a free port, and that port.
int bindLoopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which makes bind choose a free one; getsockname below reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  // Bound but not listening: RawHttpServer calls listen itself, ClosedPort leaves it out so that
  // connections are refused.
  return fd;
}

// The fake's connection handlers: a thread for every connection that finds
// no idle one, so that any number of requests can be held at the same time
// (a fixed pool would queue those beyond its size, unseen by the server
// under test). Threads stay for later connections and end at shutdown,
// after the connections already handed over.
class GrowingTaskQueue : public httplib::TaskQueue {
 public:
  ~GrowingTaskQueue() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(fn));
    // A worker that was notified but has not woken still counts as idle, so the comparison is with
    // all queued jobs. With one idle worker and two quick jobs, the first finds 1 < 1 false and
    // notifies, the second finds 1 < 2 and starts a thread.
    if (idle_ < jobs_.size()) {
      threads_.emplace_back([this] { work(); });
    } else {
      cv_.notify_one();
    }
  }

  void shutdown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu_);
      closing_ = true;
      // Taken out under the lock and joined outside it, because workers need `mu_` to finish. A
      // second call, as from the destructor, finds no threads left to join.
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) t.join();
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      ++idle_;
      cv_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
      --idle_;
      // Woken with no job means closing. Jobs still queued at shutdown are run first, since this
      // is looked at before `closing_` matters.
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      // Released while the job runs, which may take long, so that enqueue and the other workers
      // can go on.
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool closing_ = false;
};

}  // namespace

// FakeHttpServer -----------------------------------------------------------------

struct FakeHttpServer::Impl {
  LocalServer http;
  // Readable once the fake stops: it ends every hold at once.
  int stopped = ::eventfd(0, EFD_CLOEXEC);
  // Guards `requests`, `routes` and `fallback`, which the test's thread and the workers share.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<RecordedRequest> requests;
  std::vector<std::tuple<std::string, std::string, Handler>> routes;
  Handler fallback;

  ~Impl() { ::close(stopped); }

  // A reply's delay: the request is held for `delay`, or until the fake
  // stops or the client closes the connection, so that nobody waits for a
  // delay whose client has given up.
  void hold(const httplib::Request& req, std::chrono::milliseconds delay) const {
    // POLLRDHUP reports the client closing its sending side without reading any data. The eventfd
    // is never read, so one write wakes the polls of all held requests.
    pollfd fds[] = {{ConnectionSocket(req), POLLRDHUP, 0}, {stopped, POLLIN, 0}};
    auto until = std::chrono::steady_clock::now() + delay;
    // The time left is worked out anew after an interrupted poll. Rounding up turns a remaining
    // 0.4 ms into 1, where cutting it to 0 would end the hold early.
    for (auto left = delay; left.count() > 0;
         left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())) {
      // A negative descriptor (no socket found) is left out by poll.
      int n = ::poll(fds, 2, static_cast<int>(left.count()));
      if (n > 0) return;
      if (n < 0 && errno != EINTR) return;
    }
  }
};

FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  httplib::Server& server = impl->http.server();
  server.new_task_queue = [] { return new GrowingTaskQueue(); };
  auto handle = [impl](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    size_t q = req.target.find('?');
    // The raw target is split without decoding: "/a%20b?x=1" gives path "/a%20b" and query "x=1".
    rec.path = q == std::string::npos ? req.target : req.target.substr(0, q);
    rec.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      // httplib adds these bookkeeping entries of its own.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      rec.headers.emplace_back(k, v);
    }
    rec.body = req.body;
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(impl->mu);
      // Recorded before the handler and the delay, so WaitForRequests can return while the request
      // is still being held.
      impl->requests.push_back(rec);
      for (const auto& [m, p, h] : impl->routes)
        if (m == rec.method && p == rec.path) handler = h;
      if (!handler) handler = impl->fallback;
      impl->cv.notify_all();
    }
    Reply reply;
    if (handler) {
      // Runs on a copy taken under the lock, with the lock released: a handler may block, or call
      // On or Requests on this fake, without a deadlock.
      reply = handler(rec);
    } else {
      reply.status = 404;
      reply.content_type = "";
    }
    if (reply.delay.count() > 0) impl->hold(req, reply.delay);
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.cut_body) {
      // The provider runs after this handler has returned, hence its own copy of the body. For 10
      // bytes the client is promised 10 and gets 5; returning false then makes httplib drop the
      // connection.
      res.set_content_provider(reply.body.size(), reply.content_type,
                               [body = reply.body](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write(body.data(), body.size() / 2);
                                 return false;
                               });
      return;
    }
    if (!reply.body.empty() || !reply.content_type.empty()) {
      res.set_content(reply.body, reply.content_type.c_str());
    }
    // An empty content type means no such header at all, even if `reply.headers` named one.
    if (reply.content_type.empty()) res.headers.erase("Content-Type");
  };
  // The catch-all pattern leaves routing to `handle`, which compares the raw target and not
  // httplib's decoded path.
  server.Get(".*", handle);
  server.Post(".*", handle);
  server.Put(".*", handle);
  server.Delete(".*", handle);
  server.Patch(".*", handle);
  // Comes after the queue and routes are set, as the accept loop uses them; the port is known only
  // once this has bound it.
  impl->http.Start();
  port_ = impl->http.port();
}

FakeHttpServer::FakeHttpServer(Handler fallback) : FakeHttpServer() { SetFallback(std::move(fallback)); }

FakeHttpServer::~FakeHttpServer() {
  // Held requests end first: stopping waits for their handlers.
  (void)!::eventfd_write(impl_->stopped, 1);
  impl_->http.Stop();
}

std::string FakeHttpServer::url() const { return impl_->http.url(); }
std::string FakeHttpServer::localhost_url() const { return impl_->http.url("", "localhost"); }

void FakeHttpServer::On(const std::string& method, const std::string& path, Reply reply) {
  On(method, path, [reply](const RecordedRequest&) { return reply; });
}

void FakeHttpServer::On(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Added even if the method and path are there already: the lookup keeps the last match, so a
  // later On overrides an earlier one.
  impl_->routes.emplace_back(method, path, std::move(handler));
}

void FakeHttpServer::SetFallback(Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->fallback = std::move(handler);
}

std::vector<RecordedRequest> FakeHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

// WaitForRequests looks at the size of this same list, so its count starts again from zero.
void FakeHttpServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->requests.clear();
}

bool FakeHttpServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

// RawHttpServer ------------------------------------------------------------------

struct RawHttpServer::Impl {
  struct Conn {
    int fd;
    std::string in;
    // Set once a whole request got no reply from the script; from then on only AnswerAll, the
    // client's close or the fake's end finishes the connection.
    bool holding = false;
  };

  Script script;
  int fd = -1;
  std::atomic<bool> stop{false};
  std::thread thread;
  mutable std::mutex mu;
  mutable std::condition_variable cv;  // signalled when `closed` grows
  std::vector<std::string> requests;
  std::optional<std::string> answer_all;
  // Running totals changed by the loop alone. They never go down: an answered request still counts
  // in `held`.
  std::atomic<int> held{0}, answered{0}, closed{0};
  std::vector<Conn> conns;  // the loop's own

  // Whether `in` holds a whole request: its head and the body its
  // Content-Length names. Closing on unread bytes would reset the
  // connection before the client reads the answer.
  static bool complete(const std::string& in) {
    size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    std::string head = in.substr(0, end);
    for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    size_t cl = head.find("\r\ncontent-length:");
    // 17 is the length of "\r\ncontent-length:", whose leading line break keeps names like
    // X-Content-Length from matching. With a head of 40 bytes and a length of 5, the request is
    // whole at 40 + 4 + 5 = 49 bytes; without the header the body counts as 0.
    size_t body = cl == std::string::npos ? 0 : std::strtoul(head.c_str() + cl + 17, nullptr, 10);
    return in.size() >= end + 4 + body;
  }

  // Writes `reply` and closes the connection.
  static void answer(int c, const std::string& reply) {
    for (size_t off = 0; off < reply.size();) {
      // One send may take only part of the reply. MSG_NOSIGNAL turns a vanished client into an
      // error here, where SIGPIPE would by default end the test program.
      ssize_t n = ::send(c, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::shutdown(c, SHUT_WR);
    ::close(c);
  }

  void answerHeld() {
    std::optional<std::string> reply;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Copied, so that the sends below run without the lock, and left set, so that requests held
      // later are answered on a following pass.
      reply = answer_all;
    }
    if (!reply) return;
    // Backwards, because erasing moves the later entries down.
    for (size_t i = conns.size(); i-- > 0;) {
      if (!conns[i].holding) continue;
      answer(conns[i].fd, *reply);
      ++answered;
      conns.erase(conns.begin() + static_cast<long>(i));
    }
  }

  // A connection is readable: more of its request, or its end.
  void readFrom(size_t i) {
    Conn& c = conns[i];
    char buf[4096];
    ssize_t n = ::read(c.fd, buf, sizeof buf);
    if (n <= 0) {
      if (c.holding) {
        // `closed` is atomic, yet it changes under the lock: otherwise WaitForClosed could test
        // the count, miss this notify and sleep on.
        std::lock_guard<std::mutex> lock(mu);
        ++closed;
        cv.notify_all();
      }
      ::close(c.fd);
      conns.erase(conns.begin() + static_cast<long>(i));
      return;
    }
    // Further bytes of a held client are read and dropped; left unread, they would make every poll
    // return at once.
    if (c.holding) return;
    c.in.append(buf, static_cast<size_t>(n));
    if (!complete(c.in)) return;
    {
      std::lock_guard<std::mutex> lock(mu);
      requests.push_back(c.in);
    }
    // Runs on the loop's thread, so a slow script holds up all other connections. The mutex is
    // free meanwhile.
    std::optional<std::string> reply = script ? script(c.in) : std::nullopt;
    if (!reply) {
      c.holding = true;
      ++held;
      return;
    }
    // Not counted in `answered`, which is for held requests only.
    answer(c.fd, *reply);
    conns.erase(conns.begin() + static_cast<long>(i));
  }

  void loop() {
    while (!stop) {
      answerHeld();
      // Entry 0 is the listening socket and entry i belongs to `conns[i - 1]`.
      std::vector<pollfd> fds{{fd, POLLIN, 0}};
      for (const auto& c : conns) fds.push_back({c.fd, POLLIN, 0});
      // The 50 ms limit bounds how long an idle loop takes to notice `stop` or a new `answer_all`,
      // as neither wakes the poll.
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      // Downwards, so that a connection taken out leaves the rest in place.
      for (size_t i = fds.size() - 1; i >= 1; --i) {
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) readFrom(i - 1);
      }
      if (fds[0].revents & POLLIN) {
        // One connection per pass; others wait in the backlog and make the next poll return at
        // once.
        int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) conns.push_back({c, "", false});
      }
    }
  }
};

RawHttpServer::RawHttpServer(Script script) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->fd = bindLoopback(&port_);
  ::listen(impl_->fd, SOMAXCONN);
  // Started last, since the loop reads `script` and `fd` without a lock. Clients connecting before
  // it runs wait in the backlog.
  impl_->thread = std::thread([impl = impl_.get()] { impl->loop(); });
}

RawHttpServer::~RawHttpServer() {
  impl_->stop = true;
  // The loop uses the descriptors until it ends, so they are closed only after the join; requests
  // still held get no answer.
  impl_->thread.join();
  for (const auto& c : impl_->conns) ::close(c.fd);
  ::close(impl_->fd);
}

std::string RawHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}
std::string RawHttpServer::localhost_url() const { return "http://localhost:" + std::to_string(port_); }

std::vector<std::string> RawHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

void RawHttpServer::AnswerAll(std::string reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->answer_all = std::move(reply);
}

int RawHttpServer::held() const { return impl_->held.load(); }
int RawHttpServer::answered() const { return impl_->answered.load(); }
int RawHttpServer::closed() const { return impl_->closed.load(); }

bool RawHttpServer::WaitForClosed(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->closed.load() >= n; });
}

// Without a line end, find gives npos and the whole text is returned.
std::string RequestLine(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

std::string RawJSONReply(const std::string& status_line, const std::string& body) {
  return status_line + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

ClosedPort::ClosedPort() { fd_ = bindLoopback(&port_); }

ClosedPort::~ClosedPort() { ::close(fd_); }

std::string ClosedPort::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace test_support
