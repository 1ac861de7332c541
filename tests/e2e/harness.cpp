// Process plumbing and Orlan-mode helpers of the end-to-end tests.
#include "tests/e2e/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

// Runs the server binary as a child process with its three standard streams on pipes, talks
// JSON-RPC to it line by line, and fails the running test if the server ends badly. Two reader
// threads move stdout into a queue of lines and stderr into one string; the mutex and condition
// variable they share with the caller also carry the pause, hold and stop flags. Ending follows a
// fixed order: close stdin, wait for the exit or kill, drain the pipes, join the readers, and only
// then judge status and stderr. The helpers further down build on this with a fake HTTP server,
// checking both what a tool answers and what it requested.
extern char** environ;

namespace e2e {

namespace {

// Whether the server under test (built with the same flags as this
// harness) has a sanitizer, whose reports go to its stderr; g++ and clang
// announce them differently.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The __has_feature test sits in an #if of its own because a compiler without that macro could not
// parse it in the same condition as the defined() check.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Where the first sanitizer report in `err` starts, or npos.
size_t SanitizerReport(const std::string& err) {
  // npos is the largest size_t, so the comparison below keeps the earliest match and a head that
  // is missing never replaces one that was found.
  size_t at = std::string::npos;
  for (const char* head : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                           "runtime error:"}) {
    size_t found = err.find(head);
    if (found < at) at = found;
  }
  if (at == std::string::npos) return at;
  // Backs up to the start of the line so that its prefix is kept: in "ok\n==1==ERROR:
  // AddressSanitizer" the head is at 8, the newline at 2, and the result is 3.
  size_t line = err.rfind('\n', at);
  return line == std::string::npos ? 0 : line + 1;
}

// At most the last `n` bytes of `text`.
std::string Tail(const std::string& text, size_t n) {
  // A cut text is marked with leading dots that come on top of `n`: six bytes "abcdef" with n = 4
  // give "...cdef".
  return text.size() <= n ? text : "..." + text.substr(text.size() - n);
}

// SIGTERM gives "SIGTERM", since sigabbrev_np returns the name without its prefix; a number it
// does not know gives null and is printed as "signal N".
std::string SignalName(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

// An ending as the failures name it.
std::string Ending(int status, int sig) {
  // A signal of 0 stands for a normal exit, so the status counts only then.
  return sig ? "by signal " + SignalName(sig) : "with status " + std::to_string(status);
}

// Both limits can be changed for a while by LimitOverride; the code reads them through EndLimit
// and DrainLimit at the moment of use, so an override also affects servers that are already
// running.
std::chrono::milliseconds end_limit = 15s;
std::chrono::milliseconds drain_limit = 15s;

// The processes other than this one that hold the pipe of `fd` open, each
// as "pid N: command"; once the server is gone, what it left behind.
std::vector<std::string> PipeHolders(int fd) {
  std::vector<std::string> holders;
  struct stat st {};
  if (fstat(fd, &st) != 0) return holders;
  // Linux shows an open pipe in /proc/PID/fd as a link to "pipe:[inode]", the same text for both
  // of its ends, so comparing link targets finds every holder whose descriptors can be read.
  const std::string pipe = "pipe:[" + std::to_string(st.st_ino) + "]";
  const std::string self = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  if (!proc) return holders;
  while (dirent* p = readdir(proc)) {
    const std::string pid = p->d_name;
    // Only the all-digit entries of /proc are processes. This process is skipped because it holds
    // the reading end itself.
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    const std::string fds = "/proc/" + pid + "/fd";
    DIR* dir = opendir(fds.c_str());  // none for another user's processes
    if (!dir) continue;
    bool holds = false;
    while (dirent* f = readdir(dir)) {
      char target[64];
      ssize_t n = readlink((fds + "/" + f->d_name).c_str(), target, sizeof target);
      // readlink writes no terminating null, so the string is built from the returned length.
      if (n > 0 && std::string(target, static_cast<size_t>(n)) == pipe) holds = true;
    }
    closedir(dir);
    if (!holds) continue;
    std::ifstream in("/proc/" + pid + "/cmdline");
    std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The arguments in cmdline are separated and ended by null bytes; they become spaces, and the
    // trailing ones are dropped.
    std::replace(command.begin(), command.end(), '\0', ' ');
    while (!command.empty() && command.back() == ' ') command.pop_back();
    holders.push_back("pid " + pid + ": " + command);
  }
  closedir(proc);
  return holders;
}

}  // namespace

// The environment variable wins over the path compiled in as a macro of the same name.
std::string ServerBinary() {
  if (const char* p = std::getenv("TOLVERN_SERVER_BINARY")) return p;
  return TOLVERN_SERVER_BINARY;
}

std::chrono::milliseconds EndLimit() { return end_limit; }

std::chrono::milliseconds DrainLimit() { return drain_limit; }

// saved_ is initialised from limit_, so limit_ has to be declared before saved_ in the class.
// Nested overrides of one limit must end in reverse order, as scopes do, or an older value is put
// back too early.
LimitOverride::LimitOverride(Limit which, std::chrono::milliseconds limit)
    : limit_(which == kEnd ? end_limit : drain_limit), saved_(limit_) {
  limit_ = limit;
}

LimitOverride::~LimitOverride() { limit_ = saved_; }

// ServerProcess ----------------------------------------------------------------

std::unique_ptr<ServerProcess> ServerProcess::Start(const std::vector<std::string>& args, const Env& env,
                                                    bool inherit_env, const std::function<void(pid_t)>& before_exec) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps these descriptors out of the server, and out of other servers started
  // meanwhile. A stray copy of a writing end would keep a reader from ever seeing the end of its
  // pipe.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return nullptr;
  // An eventfd that drain writes to in order to wake readers sitting in poll.
  const int stop = eventfd(0, EFD_CLOEXEC);
  if (stop < 0) return nullptr;
  // The child waits on `go` for the end of before_exec.
  int go[2] = {-1, -1};
  if (before_exec && pipe2(go, O_CLOEXEC)) return nullptr;
  std::vector<std::string> envStrings;
  if (inherit_env) {
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  } else {
    // The sanitizers' options reach the server too, so that a sanitizer
    // build of it reports (and fails) as the test runner asked.
    for (const char* keep : {"PATH", "HOME", "TZ", "LANG", "ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS",
                             "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(keep)) envStrings.push_back(std::string(keep) + "=" + v);
    }
  }
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<std::string> argStrings{ServerBinary()};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  // These arrays point into argStrings and envStrings, which must not change from here on.
  // Everything is built before the fork so that the child allocates nothing: another thread may
  // have held the allocator's lock at the fork, and in the child nobody would release it.
  std::vector<char*> argv, envp;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) {
    if (go[0] >= 0) {
      close(go[0]);
      close(go[1]);
    }
    return nullptr;
  }
  if (pid == 0) {
    if (go[0] >= 0) {
      // The child has to drop its own copy of the writing end, or its read below would never see
      // the end of the pipe.
      close(go[1]);
      char c;
      while (read(go[0], &c, 1) < 0 && errno == EINTR) {
      }
    }
    // The copies made by dup2 do not inherit close-on-exec, so just these three streams survive
    // the exec.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and buffered output copied from the parent. A binary that
    // could not be executed thus shows up as a server that ended with status 127.
    _exit(127);
  }
  if (go[0] >= 0) {
    close(go[0]);
    // The process exists here but still waits before its exec, so the callback can act on the pid
    // before the server runs a single instruction of its own.
    before_exec(pid);
    close(go[1]);  // the child reads the end and goes on
  }
  // The parent gives up the child's ends. With out[1] or err[1] still open here, the readers would
  // not see the end of output when the server exits.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  std::unique_ptr<ServerProcess> p(new ServerProcess());
  for (const auto& a : argStrings) p->command_ += (p->command_.empty() ? "" : " ") + a;
  p->pid_ = pid;
  p->in_fd_ = in[1];
  p->out_fd_ = out[0];
  p->err_fd_ = err[0];
  p->stop_fd_ = stop;
  // The threads start last because they use the descriptors set above. They hold a raw pointer,
  // which stays valid because the destructor joins them through end().
  p->out_thread_ = std::thread([raw = p.get()] { raw->readerLoop(raw->out_fd_, true); });
  p->err_thread_ = std::thread([raw = p.get()] { raw->readerLoop(raw->err_fd_, false); });
  return p;
}

ServerProcess::~ServerProcess() {
  end();
  // Closed only after end() has joined the readers, which poll this descriptor.
  close(stop_fd_);
  checkEnding();
}

// Brings the server to its end once; later calls return at once, so Finish followed by the
// destructor is fine. Afterwards the process has been waited for and both readers are joined, so
// no other thread touches the buffers.
void ServerProcess::end() {
  if (ended_) return;
  ended_ = true;
  // A server blocked on a full stdout pipe could not exit, so reading resumes before the wait.
  ResumeReadingStdout();
  CloseStdin();
  if (!exited_) {
    // The time runs from the first cause of the ending, not from this call: with a limit of 15 s
    // and a SIGTERM sent 4 s ago, 11 s are left. CloseStdin has set end_from_ by now if nothing
    // did before, so it can be dereferenced. An overdue ending is clamped to 0 and still gets one
    // look.
    auto left = *end_from_ + EndLimit() - std::chrono::steady_clock::now();
    if (waitExit(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left), 0ms)) < 0) {
      hung_ = true;
      kill(pid_, SIGKILL);
      waitExit(std::chrono::hours(1));  // SIGKILL cannot be ignored
    }
  }
  drain();  // stdout too, if it was not being read at the exit
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
}

// Judges the ending, and reads err_ without the lock because end() has already joined the readers.
// A hang is reported first and alone, since the SIGKILL that ended it would otherwise look like a
// wrong ending too. The exit code is compared only when no signal ended the process.
void ServerProcess::checkEnding() {
  if (hung_) {
    ADD_FAILURE() << "the server hung: it had not exited " << EndLimit().count() << " ms after " << end_cause_
                  << ", so it was killed: " << command_ << "\nits stderr:\n" << Tail(err_, 8000);
  } else if (exit_signal_ != want_signal_ || (exit_signal_ == 0 && exit_code_ != want_status_)) {
    ADD_FAILURE() << "the server ended " << Ending(exit_code_, exit_signal_) << ", not "
                  << Ending(want_status_, want_signal_) << ": " << command_ << "\nits stderr:\n" << Tail(err_, 8000);
  }
  if (!kSanitized) return;
  if (size_t at = SanitizerReport(err_); at != std::string::npos) {
    ADD_FAILURE() << "the server's stderr holds a sanitizer report: " << command_ << "\n"
                  << err_.substr(at, 16000);
  }
}

// Body of both reader threads: wait for input, wait for permission, read, store, wake the waiters.
// It ends at the end of the pipe, on an error, or when drain stops the readers.
void ServerProcess::readerLoop(int fd, bool is_stdout) {
  char buf[65536];
  while (true) {
    // A read waits only once there is something to read, so that what comes
    // while the reader is held or paused stays in the pipe.
    pollfd fds[] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    {
      std::unique_lock<std::mutex> lock(mu_);
      // readers_stopped_ overrides hold and pause, so a stopped reader can leave from here. When
      // stop_fd_ is what ended the poll, the flag is already set, and the loop breaks before a
      // read that could block.
      cv_.wait(lock, [&] { return readers_stopped_ || !(readers_held_ || (is_stdout && out_paused_)); });
      if (readers_stopped_) break;
    }
    // Read without the lock, so callers can go on. A pause set just after the check above
    // therefore lets one last read of up to 65536 bytes through.
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mu_);
    if (is_stdout) {
      out_partial_.append(buf, static_cast<size_t>(n));
      size_t nl;
      // A read may end in the middle of a line: "a\nb" queues "a" and leaves "b" in out_partial_
      // until the rest arrives.
      while ((nl = out_partial_.find('\n')) != std::string::npos) {
        lines_.push_back(out_partial_.substr(0, nl));
        out_partial_.erase(0, nl + 1);
      }
    } else {
      err_.append(buf, static_cast<size_t>(n));
    }
    cv_.notify_all();
  }
  // Closed under the lock: drain looks at the open ones.
  std::lock_guard<std::mutex> lock(mu_);
  close(fd);
  if (is_stdout) {
    // Output that ends without a newline still counts as a line.
    if (!out_partial_.empty()) lines_.push_back(std::move(out_partial_));
    out_partial_.clear();
    out_closed_ = true;
  } else {
    err_closed_ = true;
  }
  cv_.notify_all();
}

// A pipe may take only part of the bytes, so the loop writes on from `off`. It blocks while the
// pipe is full and the server does not read. False means stdin was closed or a write failed,
// possibly after part of the bytes had gone out.
bool ServerProcess::SendRaw(const std::string& bytes) {
  if (in_fd_ < 0) return false;
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = write(in_fd_, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

bool ServerProcess::Send(const std::string& line) { return SendRaw(line + "\n"); }

// Takes the oldest queued line. Lines left over at the end of stdout are still handed out; nullopt
// means either a timeout or that no more will come.
std::optional<std::string> ServerProcess::ReadLine(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return !lines_.empty() || out_closed_; })) return std::nullopt;
  if (lines_.empty()) return std::nullopt;
  std::string l = std::move(lines_.front());
  lines_.pop_front();
  return l;
}

// Sends a request and waits for the reply with its id, in whatever order replies arrive. Other
// lines, such as notifications, stay queued for ReadLine. A failed send, the end of stdout and a
// timeout each give a default json::Value.
json::Value ServerProcess::Request(const std::string& method, const json::Value& params,
                                   std::chrono::milliseconds timeout) {
  int64_t id = next_id_++;
  json::Value req = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
  if (!Send(json::Write(req))) return json::Value();
  std::string idText = std::to_string(id);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    // The whole queue is searched again after every wake-up, since the reply may stand behind
    // unrelated lines. Lines that are not JSON are passed over and kept.
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
      auto v = json::Parse(*it);
      if (!v.ok()) continue;
      const json::Value* rid = v->find("id");
      // Ids are compared as written, so a reply with id 1.0 does not match request 1.
      if (rid && rid->is_number() && rid->number_text() == idText) {
        json::Value out = std::move(v.value());
        lines_.erase(it);
        return out;
      }
    }
    if (out_closed_) return json::Value();
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) return json::Value();
  }
}

void ServerProcess::Notify(const std::string& method, const json::Value& params) {
  Send(json::Write(json::Value{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}));
}

json::Value ServerProcess::Initialize(const std::string& protocol_version) {
  json::Value params = {{"protocolVersion", protocol_version},
                        {"capabilities", json::Value::EmptyObject()},
                        {"clientInfo", json::Value{{"name", "e2e"}, {"version", "1.0"}}}};
  json::Value reply = Request("initialize", params);
  // Sent whatever the reply was; an error reply comes back whole, so the caller can show it.
  Notify("notifications/initialized");
  const json::Value* result = reply.find("result");
  return result ? *result : reply;
}

json::Value ServerProcess::CallTool(const std::string& name, const json::Value& arguments,
                                    std::chrono::milliseconds timeout) {
  json::Value reply = Request("tools/call", json::Value{{"name", name}, {"arguments", arguments}}, timeout);
  const json::Value* result = reply.find("result");
  return result ? *result : reply;
}

// Returns the text of the first content item only, or "" when there is none or it is not a string.
std::string ServerProcess::ResultText(const json::Value& result) {
  const json::Value* content = result.find("content");
  if (!content || !content->is_array() || content->as_array().empty()) return "";
  const json::Value* text = content->as_array()[0].find("text");
  return text && text->is_string() ? text->as_string() : "";
}

// Lets the server's output pile up in the pipe, so that a test can bring it to block on writing.
void ServerProcess::StopReadingStdout() {
  std::lock_guard<std::mutex> lock(mu_);
  out_paused_ = true;
}

void ServerProcess::ResumeReadingStdout() {
  std::lock_guard<std::mutex> lock(mu_);
  out_paused_ = false;
  cv_.notify_all();
}

bool ServerProcess::StdoutFull() {
  // The reader closes our end under the lock.
  std::lock_guard<std::mutex> lock(mu_);
  // After the reader has closed the descriptor, its number may belong to another file.
  if (out_closed_) return false;
  const int size = fcntl(out_fd_, F_GETPIPE_SZ);
  int held = 0;
  // Compares the unread bytes with the pipe's capacity, so it is of use mainly while reading is
  // paused.
  return size > 0 && ioctl(out_fd_, FIONREAD, &held) == 0 && held >= size;
}

// True once the server has read every byte from the pipe; that does not say it has acted on them.
bool ServerProcess::InputTaken() {
  int held = 0;
  return in_fd_ >= 0 && ioctl(in_fd_, FIONREAD, &held) == 0 && held == 0;
}

// Holds back both streams until drain lifts it after the exit, so a server that writes more than a
// pipe takes will block.
void ServerProcess::HoldReadersUntilExit() {
  std::lock_guard<std::mutex> lock(mu_);
  readers_held_ = true;
}

void ServerProcess::ExpectStatus(int status) {
  want_status_ = status;
  want_signal_ = 0;
}

// want_status_ may keep its value, as checkEnding ignores the status when a signal is expected.
void ServerProcess::ExpectSignal(int sig) { want_signal_ = sig; }

void ServerProcess::endFrom(const std::string& cause) {
  // The first cause wins: closing stdin after a SIGTERM does not restart the clock.
  if (end_from_) return;
  end_from_ = std::chrono::steady_clock::now();
  end_cause_ = cause;
}

void ServerProcess::CloseStdin() {
  endFrom("its input ended");
  if (in_fd_ >= 0) {
    close(in_fd_);
    // Marks stdin as closed, so SendRaw and InputTaken return false instead of using a dead
    // descriptor.
    in_fd_ = -1;
  }
}

int ServerProcess::Wait(std::chrono::milliseconds timeout) { return waitExit(timeout); }

// Polls for the exit and returns the exit code, 128 plus the signal number (SIGKILL, 9, gives
// 137), or -1 if it is still running at the timeout. Even a timeout of 0 looks once. waitpid can
// report an exit only once, so the result is kept for later calls.
int ServerProcess::waitExit(std::chrono::milliseconds timeout) {
  if (exited_) return exit_status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      if (WIFEXITED(status)) {
        exit_code_ = WEXITSTATUS(status);
        exit_status_ = exit_code_;
      } else {
        exit_signal_ = WTERMSIG(status);
        exit_status_ = 128 + exit_signal_;
      }
      // Once the exit has been seen, the rest of the output is collected before returning, so a
      // caller that gets a status can read complete stderr.
      drain();
      return exit_status_;
    }
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(5ms);
  }
}

// Lifts the hold and waits for both readers to reach the end of their pipes. A paused stdout
// counts as done, which is why end() resumes reading and then drains again. After one timeout
// readers_stopped_ makes further calls return at once, so the failure is reported a single time.
void ServerProcess::drain() {
  std::unique_lock<std::mutex> lock(mu_);
  readers_held_ = false;
  cv_.notify_all();
  if (cv_.wait_for(lock, DrainLimit(),
                   [&] { return readers_stopped_ || (err_closed_ && (out_closed_ || out_paused_)); })) {
    return;
  }
  // Held open by a process of its own that the server left behind: name
  // it, and stop the readers, which would otherwise wait for it.
  struct Pipe {
    const char* name;
    int fd;
    bool done;
  };
  std::string open;
  int count = 0;
  // The lock is still held, so a pipe not marked closed cannot be closed while its holders are
  // looked up.
  for (const Pipe& p : {Pipe{"stdout", out_fd_, out_closed_ || out_paused_}, Pipe{"stderr", err_fd_, err_closed_}}) {
    if (p.done) continue;
    std::string by;
    for (const auto& holder : PipeHolders(p.fd)) by += (by.empty() ? "" : ", ") + holder;
    open += std::string(count++ ? " and " : "") + p.name + " (held by " +
            (by.empty() ? "no process that could be found" : "a process the server left behind: " + by) + ")";
  }
  ADD_FAILURE() << "the server's " << open << (count > 1 ? " were" : " was") << " still open " << DrainLimit().count()
                << " ms after it exited, so the harness stopped reading: " << command_ << "\nits stderr:\n"
                << Tail(err_, 8000);
  readers_stopped_ = true;
  // Two wake-ups are needed: this one reaches a reader waiting for permission, the eventfd one
  // sitting in poll. Nobody reads the eventfd, so it stays readable and a single write wakes both.
  cv_.notify_all();
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t woken = write(stop_fd_, &one, sizeof one);  // the readers leave their poll
}

void ServerProcess::Kill(int sig) {
  // One that ended by itself is checked as it ended.
  if (waitExit(0ms) >= 0) return;
  // Only SIGKILL changes the expected ending. After SIGINT or SIGTERM the server still has to end
  // as expected before, and its time to do so starts now.
  if (sig == SIGKILL) ExpectSignal(SIGKILL);
  if (sig == SIGINT || sig == SIGTERM) endFrom(SignalName(sig));
  kill(pid_, sig);
}

// Ends the server and returns its complete stderr; the ending itself is judged later, in the
// destructor.
std::string ServerProcess::Finish() {
  end();
  return Stderr();
}

std::string ServerProcess::Stderr() {
  std::lock_guard<std::mutex> lock(mu_);
  return err_;
}

// Waits for stderr to end, but on a timeout returns what has come so far.
std::string ServerProcess::WaitStderr(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return err_closed_; });
  return err_;
}

std::unique_ptr<ServerProcess> StartInitialized(const std::vector<std::string>& args, const Env& env,
                                                std::string* failure) {
  auto server = ServerProcess::Start(args, env);
  if (!server) {
    if (failure) *failure = "server did not start";
    return server;
  }
  // A server that answers badly is still returned, with `failure` filled in. On success `failure`
  // is left alone, which is why StartChecked can take an empty one for success.
  json::Value init = server->Initialize();
  if (!init.find("serverInfo") && failure) *failure = json::Write(init) + "\n" + server->Stderr();
  return server;
}

std::unique_ptr<ServerProcess> StartChecked(const std::vector<std::string>& args, const Env& env) {
  std::string failure;
  auto server = StartInitialized(args, env, &failure);
  EXPECT_TRUE(server && failure.empty()) << failure;
  return server;
}

RunResult Run(const std::vector<std::string>& args, const Env& env, const std::string& stdin_text,
              int want_status) {
  RunResult r;
  auto p = ServerProcess::Start(args, env);
  if (!p) {
    ADD_FAILURE() << "the server did not start: " << ServerBinary();
    return r;
  }
  // Set before the ending because the destructor compares against it when this function returns.
  p->ExpectStatus(want_status);
  p->SendRaw(stdin_text);
  r.err = p->Finish();
  // Finish has already seen the exit, so this returns the stored status, and the loop below
  // empties a queue that no longer grows. Each line gets a newline, even a last one that came
  // without.
  r.status = p->Wait(0ms);
  while (auto line = p->ReadLine(0ms)) r.out += *line + "\n";
  return r;
}

// Orlan-mode helpers ----------------------------------------------------------

std::vector<std::string> OrlanArgs(const std::string& url, const std::string& organization_id,
                                   const std::vector<std::string>& extra, const std::string& logfile) {
  std::vector<std::string> args = {"stdio", "--url", url, "--organization-id", organization_id, "--logfile", logfile};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::unique_ptr<ServerProcess> StartOrlan(const FakeHttpServer& api, const std::string& organization_id,
                                          const std::string& credential, const std::vector<std::string>& extra,
                                          std::string* failure) {
  return StartInitialized(OrlanArgs(api.localhost_url(), organization_id, extra),
                          {{"TOLVERN_PERSONAL_ACCESS_TOKEN", credential}}, failure);
}

std::vector<json::Value> ListTools(ServerProcess& server) {
  json::Value reply = server.Request("tools/list");
  const json::Value* result = reply.find("result");
  const json::Value* tools = result ? result->find("tools") : nullptr;
  EXPECT_TRUE(tools && tools->is_array()) << json::Write(reply);
  // The expectation above does not stop the test, so a bad reply gives an empty list here instead
  // of a null dereference.
  return tools && tools->is_array() ? tools->as_array() : std::vector<json::Value>{};
}

// The pointer leads into `tools`, so it is valid only while that vector lives unchanged. Of
// several tools with one name the first is returned.
const json::Value* FindTool(const std::vector<json::Value>& tools, const std::string& name) {
  for (const auto& t : tools) {
    const json::Value* n = t.find("name");
    if (n && n->is_string() && n->as_string() == name) return &t;
  }
  return nullptr;
}

// Keeps every content item: one without a string text is stored as its JSON, and a result without
// a content array becomes a "no content" entry, so a failed comparison shows what came instead.
ToolAnswer CallToolAnswer(ServerProcess& server, const std::string& tool, const json::Value& arguments) {
  ToolAnswer answer;
  json::Value result = server.CallTool(tool, arguments);
  if (const json::Value* content = result.find("content"); content && content->is_array()) {
    for (const auto& item : content->as_array()) {
      const json::Value* text = item.find("text");
      answer.texts.push_back(text && text->is_string() ? text->as_string() : json::Write(item));
    }
  } else {
    answer.texts.push_back("no content: " + json::Write(result));
  }
  const json::Value* is_error = result.find("isError");
  answer.is_error = is_error && is_error->is_bool() && is_error->as_bool();
  return answer;
}

// For tools that answer with exactly one item; any other count fails the test, though the first
// text is still returned.
std::pair<std::string, bool> CallToolText(ServerProcess& server, const std::string& tool,
                                          const json::Value& arguments) {
  json::Value result = server.CallTool(tool, arguments);
  const json::Value* content = result.find("content");
  EXPECT_TRUE(content && content->is_array() && content->size() == 1) << json::Write(result);
  const json::Value* is_error = result.find("isError");
  return {ServerProcess::ResultText(result), is_error && is_error->is_bool() && is_error->as_bool()};
}

bool StderrHas(ServerProcess& server, const std::string& text, std::chrono::milliseconds timeout) {
  return test_support::WaitFor([&] { return server.Stderr().find(text) != std::string::npos; }, timeout);
}

void CheckDefinitions(const std::vector<json::Value>& tools, const std::vector<DefinitionCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value* tool = FindTool(tools, c.name);
    auto want = json::Parse(c.want);
    // ASSERT leaves the whole function, so cases after an unparsable definition or a missing tool
    // are not checked.
    ASSERT_TRUE(want.ok()) << c.want;
    ASSERT_NE(tool, nullptr);
    // Sorted keys make the comparison independent of the order in which object members were
    // written.
    EXPECT_EQ(json::Write(*tool, {.sort_keys = true}), json::Write(*want, {.sort_keys = true}));
  }
}

namespace {

// CheckAnswers; with `as_one_text` the answer counts as the text of a
// single-item answer ("" otherwise), else its texts must be just the case's.
std::vector<RecordedRequest> checkAnswers(ServerProcess& server, FakeHttpServer& api, const std::string& tool,
                                          const json::Value& arguments, const std::string& method,
                                          const std::string& target, const std::vector<AnswerCase>& cases,
                                          bool as_one_text) {
  // The reply is registered for the path alone, while the target is compared with its query:
  // "/a?b=1" is registered as "/a". Without a '?' the whole target is used.
  const std::string path = target.substr(0, target.find('?'));
  std::vector<RecordedRequest> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the count of one below covers this call alone.
    api.ClearRequests();
    api.On(method, path, c.reply);
    auto answer = CallToolAnswer(server, tool, arguments);
    EXPECT_EQ(answer.is_error, c.is_error);
    if (as_one_text) {
      EXPECT_EQ(answer.text(), c.want);
    } else {
      EXPECT_EQ(answer.texts, std::vector<std::string>{c.want});
    }
    auto reqs = api.Requests();
    EXPECT_EQ(reqs.size(), 1u);
    // A case that sent no request adds nothing, so `seen` can be shorter than `cases`.
    if (reqs.empty()) continue;
    EXPECT_EQ(reqs[0].method, method);
    EXPECT_EQ(reqs[0].target, target);
    seen.push_back(reqs[0]);
  }
  return seen;
}

}  // namespace

std::vector<RecordedRequest> CheckAnswers(ServerProcess& server, FakeHttpServer& api, const std::string& tool,
                                          const json::Value& arguments, const std::string& method,
                                          const std::string& target, const std::vector<AnswerCase>& cases) {
  return checkAnswers(server, api, tool, arguments, method, target, cases, false);
}

std::string LocalDate(const char* tz, int days_back) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer from getenv.
  std::string saved = old ? old : "";
  setenv("TZ", tz, 1);
  // localtime_r need not look at TZ by itself, so the change is applied here and again after TZ is
  // restored. The variable belongs to the whole process, so other threads see the change
  // meanwhile.
  tzset();
  time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  t.tm_mday -= days_back;
  t.tm_hour = 12;  // away from any daylight-saving change
  // mktime brings an out-of-range day back into the calendar: one day before the 1st gives day 0,
  // which becomes the last day of the month before.
  mktime(&t);
  char buf[16];
  strftime(buf, sizeof buf, "%Y-%m-%d", &t);
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  return buf;
}

// OrlanTest ----------------------------------------------------------------------

std::unique_ptr<ServerProcess> OrlanTest::start(const std::vector<std::string>& extra, Env env) {
  // emplace does not replace an entry, so a token the caller put into `env` wins over the default.
  env.emplace("TOLVERN_PERSONAL_ACCESS_TOKEN", token);
  return StartChecked(OrlanArgs(api.localhost_url(), kOrg, extra), env);
}

std::unique_ptr<ServerProcess> OrlanTest::startAs(const std::string& credential,
                                                  const std::vector<std::string>& extra) {
  return StartChecked(OrlanArgs(api.localhost_url(), kOrg, extra), {{"TOLVERN_PERSONAL_ACCESS_TOKEN", credential}});
}

std::unique_ptr<ServerProcess> OrlanTest::startAt(const std::string& url, Env env) {
  env.emplace("TOLVERN_PERSONAL_ACCESS_TOKEN", token);
  return StartChecked(OrlanArgs(url, kOrg), env);
}

std::map<std::string, std::string> OrlanTest::listedTools(ServerProcess& s) {
  std::map<std::string, std::string> out;
  for (const auto& t : ListTools(s)) {
    const json::Value* name = t.find("name");
    // Tools without a string name share the key "", and a repeated name keeps the last definition.
    out[name && name->is_string() ? name->as_string() : ""] = json::Write(t, {.sort_keys = true});
  }
  return out;
}

// Writes a definition in the same sorted form as the values of listedTools, so the two compare as
// strings.
std::string OrlanTest::sorted(const char* definition) {
  auto v = json::Parse(definition);
  EXPECT_TRUE(v.ok()) << definition;
  return v.ok() ? json::Write(*v, {.sort_keys = true}) : "";
}

void OrlanTest::expectSigned(const RecordedRequest& r) const {
  EXPECT_EQ(r.Header("Authorization").value_or(""), "Bearer " + token);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // version after it open.
  EXPECT_EQ(r.Header("User-Agent").value_or("").rfind("tolvern-orlan-mcp-server/", 0), 0u);
  if (accept_json_) {
    EXPECT_EQ(r.Header("Accept").value_or(""), "application/json");
  }
}

RecordedRequest OrlanTest::onlyRequest() const {
  auto reqs = api.Requests();
  EXPECT_EQ(reqs.size(), 1u);
  // Returns an empty request after the failed count, so there is no access past the end.
  if (reqs.empty()) return {};
  expectSigned(reqs[0]);
  return reqs[0];
}

void OrlanTest::expectRefusals(ServerProcess& s, const std::vector<Refusal>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args);
    auto a = call(s, c.tool, json::Parse(c.args).value());
    EXPECT_EQ(a.text(), c.want);
    EXPECT_TRUE(a.is_error);
  }
  // Looked at once after all cases: none of the refused calls may have reached the API. Requests
  // recorded before this call would count too.
  EXPECT_TRUE(api.Requests().empty());
}

void OrlanTest::expectAnswers(ServerProcess& s, const std::string& tool, const json::Value& args,
                              const std::string& method, const std::string& target,
                              const std::vector<AnswerCase>& cases) {
  // Checks the answers first, then the headers of the requests they caused.
  expectSigned(checkAnswers(s, api, tool, args, method, target, cases, true));
}

}  // namespace e2e
