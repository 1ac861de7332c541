// An httplib server of the test's own (its routes, its content providers,
// TLS) run on 127.0.0.1 at a free port, on a thread of its own.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace test_support {

class LocalServer {
 public:
  LocalServer();
  // Another kind of server, such as an httplib::SSLServer.
  explicit LocalServer(std::unique_ptr<httplib::Server> server);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Routes and settings go here before Start.
  httplib::Server& server() { return *server_; }
  // Binds, listens and returns once the accept loop runs.
  void Start();
  // Ends the loop and the connections under way; nothing when not running.
  void Stop();

  int port() const { return port_; }
  // scheme://host:PORT + path
  std::string url(const std::string& path = "", const std::string& host = "127.0.0.1",
                  const std::string& scheme = "http") const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// The socket of the connection `req` came on to a server of this process
// (found by its two ends), or -1.
int ConnectionSocket(const httplib::Request& req);

}  // namespace test_support
