// Fake servers on 127.0.0.1 for the unit, end-to-end and benchmark programs:
// a recording routed HTTP server, a raw socket server for bytes an HTTP
// library would not send (and for requests that are never answered), and a
// port where nothing listens.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

using namespace std::chrono_literals;

// One request as the fake server received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // raw request target: escaped path and query as sent
  std::string path;    // target before '?'
  std::string query;   // raw query after '?', empty when none
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, sorted by name
  std::string body;
  // First header with that name (case-insensitive), or nothing.
  std::optional<std::string> Header(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // The request is held this long before the answer, or less: until the
  // fake stops or the client closes the connection.
  std::chrono::milliseconds delay{0};
  // The whole body's length is promised, its first half sent, then the
  // connection is closed.
  bool cut_body = false;
};

// An HTTP server on 127.0.0.1 with a random free port. Routes are matched
// on method and path (exact, on the raw escaped path); unmatched requests
// get 404 with an empty body. Every request is recorded. Each connection is
// served on a thread of its own as soon as it comes, so a handler may hold
// its request for as long as it likes, any number of them at once; a
// Reply's delay holds only its own request.
class FakeHttpServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;
  FakeHttpServer();
  // Every request goes to `fallback` (see SetFallback).
  explicit FakeHttpServer(Handler fallback);
  ~FakeHttpServer();

  int port() const { return port_; }
  std::string url() const;            // http://127.0.0.1:PORT
  std::string localhost_url() const;  // http://localhost:PORT

  void On(const std::string& method, const std::string& path, Reply reply);
  void On(const std::string& method, const std::string& path, Handler handler);
  // Handles every request not matched by a route.
  void SetFallback(Handler handler);

  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();
  // Waits until at least `n` requests arrived.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout = 10s) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// A server on 127.0.0.1 with a random free port that speaks raw bytes, for
// what the HTTP library of FakeHttpServer never sends (a status line
// without a phrase or with one of its own) and for requests left
// unanswered. It records each request's raw bytes (head and the body its
// Content-Length names) and hands them to `script`: a reply is written as
// it stands and the connection closed; nothing holds the request, with its
// connection open, until AnswerAll. Without a script every request is held.
class RawHttpServer {
 public:
  using Script = std::function<std::optional<std::string>(const std::string& raw_request)>;
  explicit RawHttpServer(Script script = {});
  ~RawHttpServer();

  int port() const { return port_; }
  std::string url(const std::string& path = "") const;  // http://127.0.0.1:PORT + path
  std::string localhost_url() const;                    // http://localhost:PORT
  std::vector<std::string> requests() const;

  // From now on every request held, or held later, is answered with `reply`.
  void AnswerAll(std::string reply);
  // Requests held so far, those of them answered, and those whose client
  // closed the connection while they were held.
  int held() const;
  int answered() const;
  int closed() const;
  // Whether closed() reaches `n` within `timeout`: a close is counted when
  // the fake's loop next runs, which on a loaded machine can be a while
  // after the client closed.
  bool WaitForClosed(int n, std::chrono::milliseconds timeout = 20s) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// The request line of a raw request ("GET /x?y HTTP/1.1").
std::string RequestLine(const std::string& raw);
// A raw reply: `status_line` as it stands, `body` as JSON, the connection
// closed after it.
std::string RawJSONReply(const std::string& status_line, const std::string& body = "{}");

// A port on 127.0.0.1 where nothing listens: a connection is refused. The
// port stays bound (without listening) while this lives, so that no other
// test, and no client's own end, can take it in between.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int port() const { return port_; }
  std::string url() const;  // http://127.0.0.1:PORT

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace test_support
