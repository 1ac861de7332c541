#include "tests/support/local_server.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <functional>

namespace test_support {
namespace {

// Calls `fn` with every socket of this process until it returns true.
void findSocket(const std::function<bool(int fd)>& fn) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    if (fn(static_cast<int>(fd))) break;
  }
  closedir(dir);
}

// The IPv4 port of a socket's own end (getsockname) or its peer's, or -1.
int portOf(int fd, decltype(&getsockname) end) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (end(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return -1;
  return ntohs(addr.sin_port);
}

// cpp-httplib listens with a backlog of 5: a burst of connections beyond it
// would wait for the client's SYN retries (a second and more). Listening
// again on the bound socket (found by its port) only raises the backlog.
void RaiseListenBacklog(int port) {
  findSocket([port](int fd) {
    int listening = 0;
    socklen_t len = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) return false;
    if (portOf(fd, &getsockname) != port) return false;
    ::listen(fd, SOMAXCONN);
    return true;
  });
}

}  // namespace

LocalServer::LocalServer() : LocalServer(std::make_unique<httplib::Server>()) {}

LocalServer::LocalServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {}

LocalServer::~LocalServer() { Stop(); }

void LocalServer::Start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  RaiseListenBacklog(port_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the loop runs would be lost.
  while (!server_->is_running()) std::this_thread::yield();
}

void LocalServer::Stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

std::string LocalServer::url(const std::string& path, const std::string& host, const std::string& scheme) const {
  return scheme + "://" + host + ":" + std::to_string(port_) + path;
}

int ConnectionSocket(const httplib::Request& req) {
  int found = -1;
  findSocket([&](int fd) {
    if (portOf(fd, &getsockname) != req.local_port || portOf(fd, &getpeername) != req.remote_port) return false;
    found = fd;
    return true;
  });
  return found;
}

}  // namespace test_support
