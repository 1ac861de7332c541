// The stdio loop: the line reader, the one reply writer, the pool of
// tool-call workers behind a bounded queue, and the serving thread that ends
// it all within the grace period of a stop signal (told through a pipe that
// every wait polls) or, after the end of input, once the calls have answered
// or the wait for them has run out.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <optional>
#include <system_error>
#include <vector>

#include "lib/mcp/server_impl.h"

namespace mcp {

namespace {

// Serving threads get a stack of their own size: deeply nested JSON (up to
// the reader's depth limit, in requests and in the API replies tools read)
// recurses, and a thread's default stack may be as small as 2 MiB.
constexpr size_t kServingStackBytes = size_t{32} << 20;

class ServingThread {
 public:
  // Throws std::system_error when no thread can be made.
  explicit ServingThread(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kServingStackBytes);
    int rc = pthread_create(&id_, &attr, &ServingThread::Main, heap);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      delete heap;
      throw std::system_error(rc, std::generic_category(), "pthread_create");
    }
  }
  ServingThread(ServingThread&& o) noexcept : id_(o.id_), joinable_(o.joinable_) { o.joinable_ = false; }
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;
  ~ServingThread() {
    if (joinable_) Detach();
  }
  void Join() {
    pthread_join(id_, nullptr);
    joinable_ = false;
  }
  void Detach() {
    pthread_detach(id_);
    joinable_ = false;
  }

 private:
  static void* Main(void* arg) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
    (*fn)();
    return nullptr;
  }
  pthread_t id_{};
  bool joinable_ = true;
};

// Write end of the stop pipe of the ServeStdio that watches signals, or -1,
// and its serving cancellation, fired from the handler itself so that a
// call under way stops even while the reader is busy with it.
std::atomic<int> g_signal_fd{-1};
std::atomic<const support::CancelToken*> g_signal_cancel{nullptr};
// Handlers running now: the watch waits for them before the pipe closes.
std::atomic<int> g_handlers_running{0};

constexpr char kSignalByte = 'S';
constexpr char kWakeByte = 'W';

extern "C" void OnStopSignal(int) {
  int saved = errno;
  g_handlers_running.fetch_add(1);
  if (const support::CancelToken* serving = g_signal_cancel.load()) serving->Cancel();
  int fd = g_signal_fd.load();
  if (fd >= 0) {
    ssize_t n = ::write(fd, &kSignalByte, 1);
    (void)n;
  }
  g_handlers_running.fetch_sub(1);
  errno = saved;
}

bool Blank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// State shared by the reading thread, the workers and the thread that
// serves (ServeStdio's own). Each holds it by shared pointer, so one that
// is given up after a stop stays safe.
struct Session {
  ~Session() {
    CloseFd(stop_r);
    CloseFd(stop_w);
    CloseFd(wake_r);
    CloseFd(wake_w);
  }

  int out_fd = 1;
  std::function<void(const std::string&)> error_log;
  std::chrono::milliseconds grace{0};
  // Fired by a stop signal; every tool call's cancellation hangs below it.
  const support::CancelToken serving = support::CancelToken::New();
  // The stop pipe: the signal handler writes to it and nobody reads it, so
  // once serving stops every wait that polls stop_r wakes and stays awake.
  int stop_r = -1, stop_w = -1;
  // Told when a worker exits and when the reader ends.
  int wake_r = -1, wake_w = -1;

  std::mutex write_mu;  // one writer: whole lines, never interleaved

  std::mutex mu;  // guards everything below
  std::condition_variable work_cv;
  std::condition_variable exit_cv;
  std::deque<std::function<std::optional<Reply>()>> queue;
  bool closing = false;      // no more work comes; workers exit when the queue is empty
  bool abandoned = false;    // serving has returned: write and log nothing more
  bool replies_closed = false;  // the wait after the end of input ran out: no new reply line
  bool trim_due = false;     // calls freed memory since the heap was last trimmed
  bool reader_done = false;  // the reading thread has ended
  int idle = 0;              // workers waiting for work
  int live = 0;              // worker threads that have not exited

  bool Stopped() const { return serving.Cancelled(); }

  bool Abandoned() {
    std::lock_guard<std::mutex> lock(mu);
    return abandoned;
  }

  bool RepliesClosed() {
    std::lock_guard<std::mutex> lock(mu);
    return replies_closed;
  }

  // Under mu.
  void Wake() {
    ssize_t n = ::write(wake_w, &kWakeByte, 1);
    (void)n;
  }

  void Log(const std::string& line) {
    if (Abandoned()) return;
    if (error_log) {
      error_log(line);
      return;
    }
    std::string text = line + "\n";
    ssize_t n = ::write(2, text.data(), text.size());
    (void)n;
  }

  // Waits until the output takes data (or has failed, which the write then
  // tells). Once serving has stopped it waits at most the grace period:
  // false when the client took nothing in that time.
  bool AwaitOutput() {
    const int grace_ms = static_cast<int>(std::clamp<int64_t>(grace.count(), 0, INT_MAX));
    pollfd fds[2] = {{out_fd, POLLOUT, 0}, {stop_r, POLLIN, 0}};
    while (true) {
      bool stopped = Stopped();
      int n = ::poll(fds, stopped ? 1 : 2, stopped ? grace_ms : -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[0].revents != 0) return true;
      if (stopped) return false;
    }
  }

  void Write(std::string line, const char* failure) { Write(Reply{std::move(line), nullptr}, failure); }

  void Write(Reply reply, const char* failure) {
    if (Abandoned()) return;
    std::string& line = reply.line;
    line += '\n';
    auto dropped = [&] { return reply.dropped && reply.dropped->load(); };
    int err = 0;
    {
      std::lock_guard<std::mutex> lock(write_mu);
      // A line already begun is finished; none starts after the cut-off,
      // nor once the client has cancelled its call.
      if (RepliesClosed() || dropped()) return;
      const char* p = line.data();
      size_t left = line.size();
      while (left > 0) {
        // A client that stops reading must not hold serving past a stop.
        if (!AwaitOutput() || Abandoned()) return;
        // The cancel may have come while the line waited for the output.
        if (left == line.size() && dropped()) return;
        ssize_t n = ::write(out_fd, p, left);
        if (n > 0) {
          p += n;
          left -= static_cast<size_t>(n);
          continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        err = n < 0 ? errno : EIO;
        break;
      }
    }
    if (err != 0) Log(std::string(failure) + ": " + support::PathErrorText("write", "/dev/stdout", err));
  }
};

constexpr auto kTrimWhenIdleFor = std::chrono::seconds(2);

void WorkerLoop(std::shared_ptr<Session> s) {
  std::unique_lock<std::mutex> lock(s->mu);
  while (true) {
    ++s->idle;
    auto ready = [&] { return !s->queue.empty() || s->closing; };
    // Memory a call freed stays for the next one while calls keep coming;
    // once every worker has waited a while for work, it goes back.
    while (s->trim_due && !ready()) {
      if (s->work_cv.wait_for(lock, kTrimWhenIdleFor, ready)) break;
      if (s->trim_due && s->idle == s->live) {
        s->trim_due = false;
        lock.unlock();
        ::malloc_trim(0);
        lock.lock();
      }
    }
    s->work_cv.wait(lock, ready);
    --s->idle;
    if (s->queue.empty()) break;
    auto job = std::move(s->queue.front());
    s->queue.pop_front();
    lock.unlock();
    try {
      if (auto reply = job()) s->Write(std::move(*reply), "Error writing tool response");
    } catch (...) {
      // Out of memory while writing: the reply is lost, the worker lives on.
    }
    job = nullptr;
    lock.lock();
    s->trim_due = true;
  }
  --s->live;
  s->exit_cv.notify_all();
  s->Wake();
}

// Installs the stop-signal handlers for one ServeStdio; restores the old ones.
class SignalWatch {
 public:
  SignalWatch(bool wanted, int fd, const support::CancelToken* serving) {
    struct sigaction cur {};
    // A vanished client must show as a write error, not end the process.
    if (::sigaction(SIGPIPE, nullptr, &cur) == 0 && cur.sa_handler == SIG_DFL) {
      struct sigaction ign {};
      ign.sa_handler = SIG_IGN;
      sigemptyset(&ign.sa_mask);
      ::sigaction(SIGPIPE, &ign, nullptr);
    }
    int none = -1;
    if (!wanted || !g_signal_fd.compare_exchange_strong(none, fd)) return;
    active_ = true;
    g_signal_cancel.store(serving);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // Every wait of serving polls the stop pipe, so no call needs to be
    // interrupted; other blocking calls of the process carry on.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &old_int_);
    ::sigaction(SIGTERM, &sa, &old_term_);
  }
  ~SignalWatch() {
    if (!active_) return;
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    g_signal_cancel.store(nullptr);
    g_signal_fd.store(-1);
    // A handler that began before the stores may still write to the pipe.
    while (g_handlers_running.load() > 0) sched_yield();
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  bool active_ = false;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// Empties the wake pipe; what woke it is the session's state to tell.
void DrainWakePipe(int fd) {
  char buf[64];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
  }
}

// One serving run over a pair of descriptors: the reading thread handles
// the lines, the serving thread (ServeStdio's caller) waits for the end of
// input or a stop and then for the calls, at most the grace period after a
// stop.
class Loop : public std::enable_shared_from_this<Loop> {
 public:
  Loop(Server::Impl& server, int in_fd, int out_fd, const StdioOptions& options)
      : server_(server), calls_(server.calls), in_fd_(in_fd), options_(options), s_(std::make_shared<Session>()) {
    s_->out_fd = out_fd;
    s_->error_log = options.error_log;
    s_->grace = options.cancel_grace;
    ctx_ = RequestContext(s_->serving);
  }

  support::Error Open() {
    int stop[2], wake[2];
    if (::pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0) return support::Error::New("pipe: " + support::ErrnoText(errno));
    s_->stop_r = stop[0];
    s_->stop_w = stop[1];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return support::Error::New("pipe: " + support::ErrnoText(errno));
    s_->wake_r = wake[0];
    s_->wake_w = wake[1];
    return {};
  }
  int StopFd() const { return s_->stop_w; }
  const support::CancelToken* Serving() const { return &s_->serving; }

  support::Error Serve() {
    std::optional<ServingThread> reader;
    try {
      reader.emplace([self = shared_from_this()] { self->Read(); });
    } catch (const std::system_error&) {
      Read();
    }
    return Supervise(reader);
  }

 private:
  bool Stopped() const { return s_->Stopped(); }

  // The reading thread: lines until end of input, a read error or a stop.
  void Read() {
    support::Error read_error;
    if (ReadAll(&read_error)) {
      if (read_error) s_->Log("Error reading input: " + read_error.Text());
      // No cancel can come any more, and nobody waits for the cancelled
      // calls: their exchanges end now.
      calls_->EndDropped();
    }
    std::lock_guard<std::mutex> lock(s_->mu);
    read_error_ = std::move(read_error);
    s_->reader_done = true;
    // Workers exit once the queue is empty.
    s_->closing = true;
    s_->work_cv.notify_all();
    s_->exit_cv.notify_all();
    s_->Wake();
  }

  // Waits for the reader and then for queued and running tool calls, at
  // most end_of_input_wait after the end of input; a stop cuts that short.
  support::Error Supervise(std::optional<ServingThread>& reader) {
    using Clock = std::chrono::steady_clock;
    // A century stands for no bound (and keeps the clock from overflowing).
    const auto wait =
        std::min<std::chrono::milliseconds>(options_.end_of_input_wait, std::chrono::hours(24 * 365 * 100));
    std::optional<Clock::time_point> cut_at;
    while (true) {
      if (Stopped()) return Cancel(reader);
      int timeout_ms = -1;
      {
        std::lock_guard<std::mutex> lock(s_->mu);
        if (s_->reader_done && s_->live == 0) break;
        if (s_->reader_done && wait.count() > 0) {
          auto now = Clock::now();
          if (!cut_at) cut_at = now + wait;
          timeout_ms = now >= *cut_at ? 0
                                      : static_cast<int>(std::min<int64_t>(
                                            std::chrono::ceil<std::chrono::milliseconds>(*cut_at - now).count(),
                                            INT_MAX));
        }
      }
      if (timeout_ms == 0) return CutOff(reader);
      pollfd fds[2] = {{s_->wake_r, POLLIN, 0}, {s_->stop_r, POLLIN, 0}};
      if (::poll(fds, 2, timeout_ms) > 0 && (fds[0].revents & POLLIN)) DrainWakePipe(s_->wake_r);
    }
    if (reader) reader->Join();
    std::unique_lock<std::mutex> lock(s_->mu);
    s_->abandoned = true;
    std::vector<ServingThread> threads = std::move(threads_);
    threads_.clear();
    support::Error result = read_error_;
    lock.unlock();
    for (auto& t : threads) t.Join();
    return result;
  }

  // Serving is stopped: queued calls are dropped, running ones (the
  // reader's own included) see the stop and get the grace period to write
  // their replies; whatever still runs then is given up.
  support::Error Cancel(std::optional<ServingThread>& reader) {
    GiveUp(reader);
    return support::Error::New("context canceled");
  }

  // The input has ended and the calls still running have had their time:
  // they see the stop and end without a reply, within the grace period or
  // given up; serving ends as at the end of input.
  support::Error CutOff(std::optional<ServingThread>& reader) {
    s_->Log("Tool calls still running after the end of input given up, without replies");
    {
      std::lock_guard<std::mutex> lock(s_->mu);
      s_->replies_closed = true;
    }
    s_->serving.Cancel();
    GiveUp(reader);
    std::lock_guard<std::mutex> lock(s_->mu);
    return read_error_;
  }

  // Serving has stopped: queued calls are dropped and running ones get the
  // grace period to end; whatever still runs then is given up.
  void GiveUp(std::optional<ServingThread>& reader) {
    const auto deadline = std::chrono::steady_clock::now() + options_.cancel_grace;
    std::unique_lock<std::mutex> lock(s_->mu);
    // Dropped outside the lock: a call's job unregisters it as it goes.
    auto dropped = std::move(s_->queue);
    s_->queue.clear();
    s_->closing = true;
    s_->work_cv.notify_all();
    lock.unlock();
    dropped.clear();
    lock.lock();
    bool done = s_->exit_cv.wait_until(lock, deadline, [&] { return s_->reader_done && s_->live == 0; });
    s_->abandoned = true;
    std::vector<ServingThread> threads = std::move(threads_);
    threads_.clear();
    lock.unlock();
    if (reader) threads.push_back(std::move(*reader));
    reader.reset();
    for (auto& t : threads) {
      if (done) {
        t.Join();
      } else {
        t.Detach();
      }
    }
  }

  // Reads and handles lines until end of input or a read error (false: a
  // stop signal came first).
  bool ReadAll(support::Error* read_error) {
    constexpr size_t kChunk = 64 * 1024;
    while (true) {
      if (Stopped()) return false;
      pollfd fds[2] = {{in_fd_, POLLIN, 0}, {s_->stop_r, POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        *read_error = support::Error::New(support::PathErrorText("poll", "/dev/stdin", errno));
        return true;
      }
      if (Stopped()) return false;
      if (fds[0].revents & POLLNVAL) {
        *read_error = support::Error::New(support::PathErrorText("read", "/dev/stdin", EBADF));
        return true;
      }
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      size_t old = buf_.size();
      buf_.resize(old + kChunk);
      ssize_t n = ::read(in_fd_, buf_.data() + old, kChunk);
      buf_.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        *read_error = support::Error::New(support::PathErrorText("read", "/dev/stdin", errno));
        return true;
      }
      if (n == 0) {
        // A last line without its line end still counts.
        if (discarding_) {
          TooLong();
        } else if (!buf_.empty()) {
          HandleLine(buf_);
        }
        buf_.clear();
        return true;
      }
      SplitLines();
    }
  }

  // Handles the complete lines in the buffer; stops early, leaving the
  // rest, once serving is cancelled.
  void SplitLines() {
    size_t start = 0;
    while (!Stopped()) {
      size_t nl = buf_.find('\n', scan_);
      if (nl == std::string::npos) break;
      if (discarding_) {
        discarding_ = false;
        TooLong();
      } else {
        HandleLine(std::string_view(buf_).substr(start, nl - start));
      }
      start = scan_ = nl + 1;
    }
    buf_.erase(0, start);
    scan_ = buf_.size();
    // An over-long line is dropped as it comes in, not held in memory.
    if (discarding_ || buf_.size() > options_.max_line_bytes) {
      discarding_ = true;
      buf_.clear();
      scan_ = 0;
    }
    // After a huge message the buffer and the freed tree go back to the system.
    constexpr size_t kKeep = size_t{1} << 20;
    if (buf_.capacity() > kKeep && buf_.size() < kKeep / 4) {
      buf_.shrink_to_fit();
      ::malloc_trim(0);
    }
  }

  void TooLong() {
    s_->Write(ErrorLine("null", kInvalidRequestCode,
                        "Invalid Request: message longer than " +
                            std::to_string(options_.max_line_bytes) + " bytes"),
              "Error writing response");
  }

  void HandleLine(std::string_view line) {
    if (Blank(line)) return;
    if (line.size() > options_.max_line_bytes) {
      TooLong();
      return;
    }
    Step step = server_.Handle(line, ctx_);
    if (step.tool_call) {
      Submit(std::move(step.tool_call));
    } else if (step.reply) {
      s_->Write(std::move(*step.reply), "Error writing response");
    }
  }

  void Submit(std::function<std::optional<Reply>()> job) {
    std::unique_lock<std::mutex> lock(s_->mu);
    // Serving has stopped: the call would not run anyway.
    if (s_->closing) return;
    if (s_->queue.size() >= options_.queue_size) {
      lock.unlock();
      // Its cancellation hangs below serving's, so a stop signal ends it too.
      s_->Log("Tool call queue full, processing synchronously");
      if (auto reply = job()) s_->Write(std::move(*reply), "Error writing tool response");
      return;
    }
    s_->queue.push_back(std::move(job));
    // Workers start as calls need them, up to the pool's size.
    int pool = options_.workers > 0 ? options_.workers : 1;
    if (s_->queue.size() > static_cast<size_t>(s_->idle) && s_->live < pool) {
      try {
        threads_.emplace_back([s = s_] { WorkerLoop(s); });
        ++s_->live;
      } catch (const std::system_error&) {
        if (s_->live == 0) {
          auto pending = std::move(s_->queue.back());
          s_->queue.pop_back();
          lock.unlock();
          if (auto reply = pending()) s_->Write(std::move(*reply), "Error writing tool response");
          return;
        }
      }
    }
    s_->work_cv.notify_one();
  }

  Server::Impl& server_;
  // Held here too: a given-up reader may outlive the server.
  const std::shared_ptr<CallRegistry> calls_;
  const int in_fd_;
  const StdioOptions options_;  // a copy: a given-up reader may outlive the caller's
  const std::shared_ptr<Session> s_;
  RequestContext ctx_;
  // The reading thread's own.
  std::string buf_;
  size_t scan_ = 0;
  bool discarding_ = false;
  // Under s_->mu.
  std::vector<ServingThread> threads_;
  support::Error read_error_;
};

}  // namespace

support::Error Server::ServeStdio(int in_fd, int out_fd, const StdioOptions& options) {
  auto loop = std::make_shared<Loop>(*impl_, in_fd, out_fd, options);
  if (support::Error err = loop->Open()) return err;
  SignalWatch watch(options.handle_signals, loop->StopFd(), loop->Serving());
  return loop->Serve();
}

}  // namespace mcp
