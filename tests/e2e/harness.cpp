// Process and fake-server plumbing for the end-to-end tests.
#include "tests/e2e/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <httplib.h>

extern char** environ;

namespace e2e {

std::string ServerBinary() {
  if (const char* p = std::getenv("TOLVERN_SERVER_BINARY")) return p;
  return TOLVERN_SERVER_BINARY;
}

// ServerProcess ----------------------------------------------------------------

std::unique_ptr<ServerProcess> ServerProcess::Start(const std::vector<std::string>& args, const Env& env,
                                                    bool inherit_env, const std::function<void(pid_t)>& before_exec) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return nullptr;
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
      close(go[1]);
      char c;
      while (read(go[0], &c, 1) < 0 && errno == EINTR) {
      }
    }
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (go[0] >= 0) {
    close(go[0]);
    before_exec(pid);
    close(go[1]);  // the child reads the end and goes on
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  std::unique_ptr<ServerProcess> p(new ServerProcess());
  p->pid_ = pid;
  p->in_fd_ = in[1];
  int outFd = out[0], errFd = err[0];
  p->out_thread_ = std::thread([raw = p.get(), outFd] { raw->readerLoop(outFd, true); });
  p->err_thread_ = std::thread([raw = p.get(), errFd] { raw->readerLoop(errFd, false); });
  return p;
}

ServerProcess::~ServerProcess() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    out_paused_ = false;
    cv_.notify_all();
  }
  CloseStdin();
  if (!exited_ && Wait(5s) < 0) {
    Kill(SIGKILL);
    Wait(5s);
  }
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
}

void ServerProcess::readerLoop(int fd, bool is_stdout) {
  char buf[65536];
  while (true) {
    if (is_stdout) {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return !out_paused_; });
    }
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mu_);
    if (is_stdout) {
      out_partial_.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = out_partial_.find('\n')) != std::string::npos) {
        lines_.push_back(out_partial_.substr(0, nl));
        out_partial_.erase(0, nl + 1);
      }
    } else {
      err_.append(buf, static_cast<size_t>(n));
    }
    cv_.notify_all();
  }
  close(fd);
  std::lock_guard<std::mutex> lock(mu_);
  if (is_stdout) {
    if (!out_partial_.empty()) lines_.push_back(std::move(out_partial_));
    out_partial_.clear();
    out_closed_ = true;
  } else {
    err_closed_ = true;
  }
  cv_.notify_all();
}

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

std::optional<std::string> ServerProcess::ReadLine(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return !lines_.empty() || out_closed_; })) return std::nullopt;
  if (lines_.empty()) return std::nullopt;
  std::string l = std::move(lines_.front());
  lines_.pop_front();
  return l;
}

json::Value ServerProcess::Request(const std::string& method, const json::Value& params,
                                   std::chrono::milliseconds timeout) {
  int64_t id = next_id_++;
  json::Value req = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
  if (!Send(json::Write(req))) return json::Value();
  std::string idText = std::to_string(id);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
      auto v = json::Parse(*it);
      if (!v.ok()) continue;
      const json::Value* rid = v->find("id");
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

std::string ServerProcess::ResultText(const json::Value& result) {
  const json::Value* content = result.find("content");
  if (!content || !content->is_array() || content->as_array().empty()) return "";
  const json::Value* text = content->as_array()[0].find("text");
  return text && text->is_string() ? text->as_string() : "";
}

void ServerProcess::StopReadingStdout() {
  std::lock_guard<std::mutex> lock(mu_);
  out_paused_ = true;
}

void ServerProcess::CloseStdin() {
  if (in_fd_ >= 0) {
    close(in_fd_);
    in_fd_ = -1;
  }
}

int ServerProcess::Wait(std::chrono::milliseconds timeout) {
  if (exited_) return exit_status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(5ms);
  }
}

void ServerProcess::Kill(int sig) {
  if (!exited_ && pid_ > 0) kill(pid_, sig);
}

std::string ServerProcess::Stderr() {
  std::lock_guard<std::mutex> lock(mu_);
  return err_;
}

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
              std::chrono::milliseconds timeout) {
  RunResult r;
  auto p = ServerProcess::Start(args, env);
  if (!p) return r;
  p->SendRaw(stdin_text);
  p->CloseStdin();
  r.status = p->Wait(timeout);
  if (r.status < 0) {
    p->Kill(SIGKILL);
    p->Wait(5s);
  }
  // Drain stdout fully: the reader thread ends once the pipe closes.
  while (auto line = p->ReadLine(2s)) r.out += *line + "\n";
  r.err = p->WaitStderr(5s);
  return r;
}

// FakeHttpServer -----------------------------------------------------------------

std::optional<std::string> RecordedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return std::nullopt;
}

namespace {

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
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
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

// cpp-httplib listens with a backlog of 5: a burst of connections beyond it
// would wait for the client's SYN retries (a second and more). Listening
// again on the bound socket (found by its port) only raises the backlog.
void RaiseListenBacklog(int port) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    int listening = 0;
    socklen_t len = sizeof listening;
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    sockaddr_in addr{};
    len = sizeof addr;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        addr.sin_family != AF_INET || ntohs(addr.sin_port) != port) {
      continue;
    }
    ::listen(static_cast<int>(fd), SOMAXCONN);
  }
  closedir(dir);
}

}  // namespace

struct FakeHttpServer::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<RecordedRequest> requests;
  std::vector<std::tuple<std::string, std::string, Handler>> routes;
  Handler fallback;
};

FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  impl->server.new_task_queue = [] { return new GrowingTaskQueue(); };
  auto handle = [impl](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    size_t q = req.target.find('?');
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
      impl->requests.push_back(rec);
      for (const auto& [m, p, h] : impl->routes)
        if (m == rec.method && p == rec.path) handler = h;
      if (!handler) handler = impl->fallback;
      impl->cv.notify_all();
    }
    Reply reply;
    if (handler) {
      reply = handler(rec);
    } else {
      reply.status = 404;
      reply.content_type = "";
    }
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (!reply.body.empty() || !reply.content_type.empty()) {
      res.set_content(reply.body, reply.content_type.c_str());
    }
    if (reply.content_type.empty()) res.headers.erase("Content-Type");
  };
  for (const char* m : {"GET", "POST", "PUT", "DELETE", "PATCH"}) {
    std::string method = m;
    if (method == "GET") impl->server.Get(".*", handle);
    if (method == "POST") impl->server.Post(".*", handle);
    if (method == "PUT") impl->server.Put(".*", handle);
    if (method == "DELETE") impl->server.Delete(".*", handle);
    if (method == "PATCH") impl->server.Patch(".*", handle);
  }
  port_ = impl->server.bind_to_any_port("127.0.0.1");
  RaiseListenBacklog(port_);
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  // The socket is bound and listening already; wait until the loop runs.
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeHttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string FakeHttpServer::localhost_url() const { return "http://localhost:" + std::to_string(port_); }

void FakeHttpServer::On(const std::string& method, const std::string& path, Reply reply) {
  On(method, path, [reply](const RecordedRequest&) { return reply; });
}

void FakeHttpServer::On(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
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
  Script script;
  int fd = -1;
  std::atomic<bool> stop{false};
  std::thread thread;
  mutable std::mutex mu;
  std::vector<std::string> requests;

  // The whole request: its head and the body its Content-Length names.
  // Closing on unread bytes would reset the connection before the client
  // reads the answer.
  static std::string readRequest(int c) {
    std::string raw;
    size_t want = std::string::npos;
    char buf[4096];
    while (raw.size() < want) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      raw.append(buf, static_cast<size_t>(n));
      size_t end = raw.find("\r\n\r\n");
      if (end == std::string::npos || want != std::string::npos) continue;
      std::string head = raw.substr(0, end);
      for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      size_t cl = head.find("\r\ncontent-length:");
      want = end + 4 + (cl == std::string::npos ? 0 : std::strtoul(head.c_str() + cl + 17, nullptr, 10));
    }
    return raw;
  }

  void loop() {
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      std::string raw = readRequest(c);
      {
        std::lock_guard<std::mutex> lock(mu);
        requests.push_back(raw);
      }
      std::string reply = script(raw);
      for (size_t off = 0; off < reply.size();) {
        ssize_t n = write(c, reply.data() + off, reply.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      shutdown(c, SHUT_WR);
      close(c);
    }
  }
};

RawHttpServer::RawHttpServer(Script script) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(impl_->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(impl_->fd, 16);
  socklen_t len = sizeof addr;
  getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  impl_->thread = std::thread([impl = impl_.get()] { impl->loop(); });
}

RawHttpServer::~RawHttpServer() {
  impl_->stop = true;
  impl_->thread.join();
  close(impl_->fd);
}

std::string RawHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}
std::string RawHttpServer::localhost_url() const { return "http://localhost:" + std::to_string(port_); }

std::vector<std::string> RawHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

std::string RequestLine(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

std::string RawJSONReply(const std::string& status_line, const std::string& body) {
  return status_line + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);  // nothing listens there any more
  return port;
}

std::string TempDir() {
  static std::atomic<int> counter{0};
  std::string dir = "/tmp/tolvern-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) {
  }
  mkdir(dir.c_str(), 0700);
  return dir;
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
  return tools && tools->is_array() ? tools->as_array() : std::vector<json::Value>{};
}

const json::Value* FindTool(const std::vector<json::Value>& tools, const std::string& name) {
  for (const auto& t : tools) {
    const json::Value* n = t.find("name");
    if (n && n->is_string() && n->as_string() == name) return &t;
  }
  return nullptr;
}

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

std::pair<std::string, bool> CallToolText(ServerProcess& server, const std::string& tool,
                                          const json::Value& arguments) {
  json::Value result = server.CallTool(tool, arguments);
  const json::Value* content = result.find("content");
  EXPECT_TRUE(content && content->is_array() && content->size() == 1) << json::Write(result);
  const json::Value* is_error = result.find("isError");
  return {ServerProcess::ResultText(result), is_error && is_error->is_bool() && is_error->as_bool()};
}

bool StderrHas(ServerProcess& server, const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (server.Stderr().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void CheckDefinitions(const std::vector<json::Value>& tools, const std::vector<DefinitionCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value* tool = FindTool(tools, c.name);
    auto want = json::Parse(c.want);
    ASSERT_TRUE(want.ok()) << c.want;
    ASSERT_NE(tool, nullptr);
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
  const std::string path = target.substr(0, target.find('?'));
  std::vector<RecordedRequest> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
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
  std::string saved = old ? old : "";
  setenv("TZ", tz, 1);
  tzset();
  time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  t.tm_mday -= days_back;
  t.tm_hour = 12;  // away from any daylight-saving change
  mktime(&t);
  char buf[16];
  strftime(buf, sizeof buf, "%Y-%m-%d", &t);
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  return buf;
}

// OrlanTest ----------------------------------------------------------------------

std::unique_ptr<ServerProcess> OrlanTest::start(const std::vector<std::string>& extra, Env env) {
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
    out[name && name->is_string() ? name->as_string() : ""] = json::Write(t, {.sort_keys = true});
  }
  return out;
}

std::string OrlanTest::sorted(const char* definition) {
  auto v = json::Parse(definition);
  EXPECT_TRUE(v.ok()) << definition;
  return v.ok() ? json::Write(*v, {.sort_keys = true}) : "";
}

void OrlanTest::expectSigned(const RecordedRequest& r) const {
  EXPECT_EQ(r.Header("Authorization").value_or(""), "Bearer " + token);
  EXPECT_EQ(r.Header("User-Agent").value_or("").rfind("tolvern-orlan-mcp-server/", 0), 0u);
  if (accept_json_) {
    EXPECT_EQ(r.Header("Accept").value_or(""), "application/json");
  }
}

RecordedRequest OrlanTest::onlyRequest() const {
  auto reqs = api.Requests();
  EXPECT_EQ(reqs.size(), 1u);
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
  EXPECT_TRUE(api.Requests().empty());
}

void OrlanTest::expectAnswers(ServerProcess& s, const std::string& tool, const json::Value& args,
                              const std::string& method, const std::string& target,
                              const std::vector<AnswerCase>& cases) {
  expectSigned(checkAnswers(s, api, tool, args, method, target, cases, true));
}

}  // namespace e2e
