// The stdio loop: the line reader (woken by signals through a self-pipe), the
// one reply writer, and the pool of tool-call workers behind a bounded queue.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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

// Write end of the self-pipe of the ServeStdio that watches signals, or -1,
// and its serving cancellation, fired from the handler itself so that a
// call under way stops even while the reader is busy with it.
std::atomic<int> g_signal_fd{-1};
std::atomic<const support::CancelToken*> g_signal_cancel{nullptr};
// Handlers running now: the watch waits for them before the pipe closes.
std::atomic<int> g_handlers_running{0};

constexpr char kSignalByte = 'S';
constexpr char kWorkerExitByte = 'W';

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

// State shared by the reading thread and the workers. Workers hold it by
// shared pointer, so one that outlives a cancelled ServeStdio stays safe.
struct Session {
  int out_fd = 1;
  std::function<void(const std::string&)> error_log;
  // Fired by a stop signal (or when serving is cancelled otherwise); every
  // tool call's cancellation hangs below it.
  const support::CancelToken serving = support::CancelToken::New();

  std::mutex write_mu;  // one writer: whole lines, never interleaved

  std::mutex mu;  // guards everything below
  std::condition_variable work_cv;
  std::condition_variable exit_cv;
  std::deque<std::function<std::optional<std::string>()>> queue;
  bool closing = false;    // no more work comes; workers exit when the queue is empty
  bool abandoned = false;  // serving has returned: write and log nothing more
  bool trim_due = false;   // calls freed memory since the heap was last trimmed
  int idle = 0;            // workers waiting for work
  int live = 0;            // worker threads that have not exited
  int wake_fd = -1;        // self-pipe write end; told when a worker exits

  bool Abandoned() {
    std::lock_guard<std::mutex> lock(mu);
    return abandoned;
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

  void Write(std::string line, const char* failure) {
    if (Abandoned()) return;
    line += '\n';
    int err = 0;
    {
      std::lock_guard<std::mutex> lock(write_mu);
      const char* p = line.data();
      size_t left = line.size();
      while (left > 0) {
        ssize_t n = ::write(out_fd, p, left);
        if (n > 0) {
          p += n;
          left -= static_cast<size_t>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          pollfd pfd{out_fd, POLLOUT, 0};
          ::poll(&pfd, 1, -1);
          continue;
        }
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
  if (!s->abandoned && s->wake_fd >= 0) {
    ssize_t n = ::write(s->wake_fd, &kWorkerExitByte, 1);
    (void)n;
  }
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

// Empties the self-pipe; whether a stop signal came is the serving
// cancellation's to tell.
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

// One serving run over a pair of descriptors.
class Loop {
 public:
  Loop(Server::Impl& server, int in_fd, int out_fd, const StdioOptions& options)
      : server_(server), in_fd_(in_fd), options_(options), s_(std::make_shared<Session>()) {
    s_->out_fd = out_fd;
    s_->error_log = options.error_log;
    ctx_ = RequestContext(s_->serving);
  }

  support::Error Run() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      return support::Error::New("pipe: " + support::ErrnoText(errno));
    }
    wake_r_ = fds[0];
    s_->wake_fd = fds[1];
    support::Error result;
    {
      SignalWatch watch(options_.handle_signals, fds[1], &s_->serving);
      result = Serve();
    }
    {
      std::lock_guard<std::mutex> lock(s_->mu);
      s_->abandoned = true;
      ::close(s_->wake_fd);
      s_->wake_fd = -1;
    }
    ::close(wake_r_);
    return result;
  }

 private:
  support::Error Serve() {
    support::Error read_error;
    if (!ReadAll(&read_error)) return Cancel();
    if (read_error) s_->Log("Error reading input: " + read_error.Text());
    if (!Drain()) return Cancel();
    return read_error;
  }

  bool Stopped() const { return s_->serving.Cancelled(); }

  // Reads and handles lines until end of input or a read error (false: a
  // stop signal came first).
  bool ReadAll(support::Error* read_error) {
    constexpr size_t kChunk = 64 * 1024;
    while (true) {
      if (Stopped()) return false;
      pollfd fds[2] = {{in_fd_, POLLIN, 0}, {wake_r_, POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        *read_error = support::Error::New(support::PathErrorText("poll", "/dev/stdin", errno));
        return true;
      }
      if (fds[1].revents & POLLIN) DrainWakePipe(wake_r_);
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

  void Submit(std::function<std::optional<std::string>()> job) {
    std::unique_lock<std::mutex> lock(s_->mu);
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

  // Lets queued and running tool calls finish (false: a stop signal came).
  bool Drain() {
    std::unique_lock<std::mutex> lock(s_->mu);
    s_->closing = true;
    s_->work_cv.notify_all();
    while (s_->live > 0) {
      lock.unlock();
      if (Stopped()) return false;
      pollfd pfd{wake_r_, POLLIN, 0};
      if (::poll(&pfd, 1, -1) > 0) DrainWakePipe(wake_r_);
      lock.lock();
    }
    lock.unlock();
    for (auto& t : threads_) t.Join();
    threads_.clear();
    return true;
  }

  // Serving is cancelled: queued calls are dropped, running ones see the
  // cancellation and get a short grace period to write their replies.
  support::Error Cancel() {
    s_->serving.Cancel();
    std::unique_lock<std::mutex> lock(s_->mu);
    // Dropped outside the lock: a call's job unregisters it as it goes.
    auto dropped = std::move(s_->queue);
    s_->queue.clear();
    lock.unlock();
    dropped.clear();
    lock.lock();
    s_->closing = true;
    s_->work_cv.notify_all();
    bool done = s_->exit_cv.wait_for(lock, options_.cancel_grace, [&] { return s_->live == 0; });
    lock.unlock();
    for (auto& t : threads_) {
      if (done) {
        t.Join();
      } else {
        t.Detach();
      }
    }
    threads_.clear();
    return support::Error::New("context canceled");
  }

  Server::Impl& server_;
  int in_fd_;
  const StdioOptions& options_;
  std::shared_ptr<Session> s_;
  RequestContext ctx_;
  int wake_r_ = -1;
  std::string buf_;
  size_t scan_ = 0;
  bool discarding_ = false;
  std::vector<ServingThread> threads_;
};

}  // namespace

support::Error Server::ServeStdio(int in_fd, int out_fd, const StdioOptions& options) {
  Loop loop(*impl_, in_fd, out_fd, options);
  support::Error result;
  try {
    ServingThread reader([&] { result = loop.Run(); });
    reader.Join();
  } catch (const std::system_error&) {
    result = loop.Run();
  }
  return result;
}

}  // namespace mcp
