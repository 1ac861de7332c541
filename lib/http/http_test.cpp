// Tests of the HTTP client against servers on 127.0.0.1: the bytes sent,
// status texts, redirects, time-outs, TLS and Go-like failure texts.
#include "lib/http/http.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "lib/http/transport_error.h"
#include "lib/support/text.h"
#include "tests/support/local_server.h"
#include "tests/support/servers.h"

namespace http {
namespace {

using test_support::LocalServer;
using test_support::RawHttpServer;
using test_support::RequestLine;

std::string okReply(const std::string& body = "ok") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The request's header lines, request line excluded.
std::vector<std::string> headerLines(const std::string& raw) {
  std::vector<std::string> lines;
  std::string head = raw.substr(0, raw.find("\r\n\r\n"));
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos) {
    size_t next = head.find("\r\n", pos + 2);
    lines.push_back(head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2));
    pos = next;
  }
  return lines;
}

TEST(HttpDo, GetSendsOnlyGivenHeaders) {
  RawHttpServer server([](const std::string&) { return okReply("hello"); });
  Request req;
  req.url = server.url("/v1/x?a=1");
  req.headers = {{"User-Agent", "ua/1"}, {"authorization", "Bearer t"}};
  auto resp = Do(req, {});
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->status_text, "200 OK");
  EXPECT_EQ(resp->body, "hello");
  EXPECT_EQ(resp->Header("content-length"), "5");
  auto raw = server.requests().at(0);
  EXPECT_EQ(raw.substr(0, raw.find("\r\n")), "GET /v1/x?a=1 HTTP/1.1");
  EXPECT_EQ(headerLines(raw), (std::vector<std::string>{"Host: 127.0.0.1:" + std::to_string(server.port()),
                                                        "User-Agent: ua/1", "Authorization: Bearer t"}));
}

TEST(HttpDo, BodyMethodsSendNoFormTypeOrExpect) {
  RawHttpServer server([](const std::string&) { return okReply(); });
  struct Case {
    const char* method;
    bool has_body;
    std::string body;
    Headers headers;
    std::vector<std::string> want_headers;  // after Host
  } cases[] = {
      {"POST", true, std::string(3000, 'x'), {}, {"Content-Length: 3000"}},
      {"POST", false, "", {}, {"Content-Length: 0"}},
      {"PUT", true, "{}", {{"Content-Type", "application/json"}}, {"Content-Type: application/json", "Content-Length: 2"}},
      {"DELETE", false, "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    size_t before = server.requests().size();
    Request req;
    req.method = c.method;
    req.url = server.url("/p");
    req.has_body = c.has_body;
    req.body = c.body;
    req.headers = c.headers;
    auto resp = Do(req, {});
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    auto raw = server.requests().at(before);
    EXPECT_EQ(raw.substr(0, raw.find("\r\n")), std::string(c.method) + " /p HTTP/1.1");
    auto lines = headerLines(raw);
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());  // Host
    EXPECT_EQ(lines, c.want_headers);
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), c.body);
  }
}

TEST(HttpDo, StatusText) {
  struct Case {
    const char* status_line;
    int status;
    const char* want;
  } cases[] = {
      // The code and the phrase as the server sent them; no phrase is filled in.
      {"HTTP/1.1 404 Not Found", 404, "404 Not Found"},
      {"HTTP/1.1 404", 404, "404"},
      {"HTTP/1.1 404 ", 404, "404 "},
      {"HTTP/1.1 403 Forbidden", 403, "403 Forbidden"},
      {"HTTP/1.1 403 forbidden (by policy)", 403, "403 forbidden (by policy)"},
      {"HTTP/1.1 200 Fine Thanks", 200, "200 Fine Thanks"},
      {"HTTP/1.1 201", 201, "201"},
      {"HTTP/1.1 500  Server  Broke ", 500, "500  Server  Broke "},
      {"HTTP/1.1  502 Bad Gateway", 502, "502 Bad Gateway"},
      {"HTTP/1.1 599", 599, "599"},
      {"HTTP/1.0 500 Internal Server Error", 500, "500 Internal Server Error"},
      {"HTTP/1.0 503", 503, "503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_line);
    std::string line = c.status_line;
    RawHttpServer server([&](const std::string&) { return line + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno"; });
    auto resp = Do(Request{"GET", server.url("/"), {}, false, ""}, {});
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    EXPECT_EQ(resp->status, c.status);
    EXPECT_EQ(resp->status_text, c.want);
    EXPECT_EQ(resp->body, "no");
  }
}

TEST(HttpDo, RefusedConnectionText) {
  const test_support::ClosedPort closed;
  const int port = closed.port();
  std::string base = closed.url();
  struct Case {
    const char* method;
    bool without_query;
    std::string url;
    std::string want;
  } cases[] = {
      {"GET", false, base + "/x", "Get \"" + base + "/x\": dial tcp 127.0.0.1:" + std::to_string(port) +
                                      ": connect: connection refused"},
      {"POST", false, base + "/x", "Post \"" + base + "/x\": dial tcp 127.0.0.1:" + std::to_string(port) +
                                       ": connect: connection refused"},
      {"PUT", true, base + "/s?token=secret", "Put \"" + base + "/s\": dial tcp 127.0.0.1:" + std::to_string(port) +
                                                  ": connect: connection refused"},
      {"DELETE", false, "http://user:pw@127.0.0.1:" + std::to_string(port) + "/d",
       "Delete \"http://user:***@127.0.0.1:" + std::to_string(port) + "/d\": dial tcp 127.0.0.1:" +
           std::to_string(port) + ": connect: connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    ClientOptions o;
    o.query_holds_credential = c.without_query;
    auto resp = Do(Request{c.method, c.url, {}, false, ""}, o);
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().Text(), c.want);
  }
}

// Failures that a test on 127.0.0.1 cannot bring about (a failed name
// lookup needs DNS), from what libcurl would leave behind.
TEST(TransportError, GoTexts) {
  struct Case {
    const char* name;
    const char* method;
    std::string url;
    TransportFailure failure;
    std::string want;
  } cases[] = {
      {"unknown host", "GET", "https://nohost.invalid/x", {.code = CURLE_COULDNT_RESOLVE_HOST},
       "Get \"https://nohost.invalid/x\": dial tcp: lookup nohost.invalid: no such host"},
      {"unknown host with port", "POST", "http://api.h.example:8080/v1", {.code = CURLE_COULDNT_RESOLVE_HOST},
       "Post \"http://api.h.example:8080/v1\": dial tcp: lookup api.h.example: no such host"},
      {"unknown host, password hidden", "GET", "https://u:pw@nohost.invalid/", {.code = CURLE_COULDNT_RESOLVE_HOST},
       "Get \"https://u:***@nohost.invalid/\": dial tcp: lookup nohost.invalid: no such host"},
      {"refused at the address dialled", "GET", "https://h.example/",
       {.code = CURLE_COULDNT_CONNECT, .os_errno = ECONNREFUSED, .primary_ip = "10.0.0.1", .primary_port = 443},
       "Get \"https://h.example/\": dial tcp 10.0.0.1:443: connect: connection refused"},
      {"unreachable network", "GET", "https://h.example:8443/",
       {.code = CURLE_COULDNT_CONNECT, .os_errno = ENETUNREACH, .primary_ip = "10.0.0.1", .primary_port = 8443},
       "Get \"https://h.example:8443/\": dial tcp 10.0.0.1:8443: connect: network is unreachable"},
      {"expired certificate", "GET", "https://h.example/", {.code = CURLE_PEER_FAILED_VERIFICATION, .ssl_verify = 10},
       "Get \"https://h.example/\": tls: failed to verify certificate: x509: certificate has expired or is not yet "
       "valid"},
      {"plain HTTP server", "GET", "https://h.example/",
       {.code = CURLE_SSL_CONNECT_ERROR, .errbuf = "error:0A00010B:SSL routines::wrong version number"},
       "Get \"https://h.example/\": http: server gave HTTP response to HTTPS client"},
      {"nothing answered", "GET", "http://h.example/", {.code = CURLE_GOT_NOTHING}, "Get \"http://h.example/\": EOF"},
      {"reset while the body is read", "GET", "http://h.example/",
       {.code = CURLE_RECV_ERROR, .os_errno = ECONNRESET, .primary_ip = "10.0.0.1", .primary_port = 80,
        .local_ip = "10.0.0.2", .local_port = 50000, .headers_done = true},
       "read tcp 10.0.0.2:50000->10.0.0.1:80: read: connection reset by peer"},
      // What libcurl finds wrong in a reply's bytes, named as Go names it.
      {"headers over libcurl's limit", "GET", "http://h.example/",
       {.code = CURLE_RECV_ERROR, .errbuf = "Too large response headers: 307957 > 307200"},
       "Get \"http://h.example/\": net/http: server response headers exceeded 307200 bytes; aborted"},
      {"a header line over libcurl's limit", "GET", "http://h.example/", {.code = CURLE_OUT_OF_MEMORY},
       "Get \"http://h.example/\": net/http: server response header line exceeded 102400 bytes; aborted"},
      {"a chunk length that does not read", "GET", "http://h.example/",
       {.code = CURLE_RECV_ERROR, .errbuf = "Illegal or missing hexadecimal sequence in chunked-encoding",
        .headers_done = true},
       "invalid byte in chunk length"},
      {"a chunk length too long", "GET", "http://h.example/",
       {.code = CURLE_RECV_ERROR, .errbuf = "Too long hexadecimal number in chunked-encoding", .headers_done = true},
       "http chunk length too large"},
      {"a chunk without its line end", "GET", "http://h.example/",
       {.code = CURLE_RECV_ERROR, .errbuf = "Malformed encoding found in chunked-encoding", .headers_done = true},
       "malformed chunked encoding"},
      {"no HTTP/1 status line", "GET", "http://h.example/",
       {.code = CURLE_UNSUPPORTED_PROTOCOL, .errbuf = "Received HTTP/0.9 when not allowed"},
       "Get \"http://h.example/\": malformed HTTP response"},
      {"a status line that does not read", "POST", "https://h.example/",
       {.code = CURLE_UNSUPPORTED_PROTOCOL, .errbuf = "Unsupported HTTP version in response"},
       "Post \"https://h.example/\": malformed HTTP response"},
      {"a receive failure without a reset names none", "GET", "http://h.example/",
       {.code = CURLE_RECV_ERROR, .errbuf = "some other fault", .primary_ip = "10.0.0.1", .primary_port = 80,
        .local_ip = "10.0.0.2", .local_port = 50000},
       "Get \"http://h.example/\": read tcp 10.0.0.2:50000->10.0.0.1:80: read: some other fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TransportError(c.method, c.url, c.failure, {}).Text(), c.want);
  }
}

TEST(HttpDo, InvalidHeaderValueIsRefusedBeforeSending) {
  RawHttpServer server([](const std::string&) { return okReply(); });
  Request req;
  req.url = server.url("/x");
  req.headers = {{"Cookie", "session=a\r\nX-Evil: 1"}};
  auto resp = Do(req, {});
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Text(), "Get \"" + server.url("/x") + "\": net/http: invalid header field value for \"Cookie\"");
  EXPECT_TRUE(server.requests().empty());
}

// Releases handlers that hold a request open until the test is done.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [this] { return open; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(HttpDo, TimeoutOverWholeExchange) {
  Gate gate;
  LocalServer s;
  s.server().Get("/slow-headers", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  s.server().Get("/slow-body", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("part", 4);
        return true;
      }
      gate.wait();
      sink.done();
      return true;
    });
  });
  s.Start();
  ClientOptions o;
  // Long enough for the headers of /slow-body to come on a loaded machine;
  // the gate holds the rest back far longer (10 s).
  o.timeout = std::chrono::seconds(2);
  auto a = Do(Request{"GET", s.url("/slow-headers"), {}, false, ""}, o);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().Text(), "Get \"" + s.url("/slow-headers") +
                                  "\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
  EXPECT_EQ(a.error().As<BodyReadError>(), nullptr);
  auto b = Do(Request{"GET", s.url("/slow-body"), {}, false, ""}, o);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().Text(), "context deadline exceeded (Client.Timeout or context cancellation while reading body)");
  // The headers had come: the response is kept with the body reader's error.
  const auto* read = b.error().As<BodyReadError>();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->response.status_text, "200 OK");
  EXPECT_EQ(read->response.Header("content-type"), "text/plain");
  EXPECT_EQ(read->response.body, "");
  gate.release();
}

TEST(HttpDo, CancellationEndsTheExchange) {
  Gate gate;
  LocalServer s;
  std::atomic<int> arrived{0};
  s.server().Get("/wait", [&](const httplib::Request&, httplib::Response& res) {
    arrived++;
    gate.wait();
    res.set_content("late", "text/plain");
  });
  s.Start();
  ClientOptions o;
  o.cancel = support::CancelToken::New();
  std::thread canceller([&] {
    while (arrived.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    o.cancel.Cancel();
  });
  auto r = Do(Request{"GET", s.url("/wait"), {}, false, ""}, o);
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "Get \"" + s.url("/wait") + "\": context canceled");
  // Already cancelled: nothing is sent.
  auto again = Do(Request{"GET", s.url("/wait"), {}, false, ""}, o);
  EXPECT_EQ(again.error().Text(), "Get \"" + s.url("/wait") + "\": context canceled");
  EXPECT_EQ(arrived.load(), 1);
  gate.release();
}

// The longest time-out the environment can set must not wrap the clock
// into an instant failure.
TEST(HttpDo, LongestTimeoutWaitsAsLongAsNeeded) {
  RawHttpServer server([](const std::string&) { return okReply("fine"); });
  ClientOptions o;
  o.timeout = std::chrono::nanoseconds::max();
  auto resp = Do(Request{"GET", server.url("/"), {}, false, ""}, o);
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->body, "fine");
}

TEST(HttpDo, CutBodyKeepsTheResponse) {
  RawHttpServer server([](const std::string&) {
    return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\nX-Id: 7\r\nConnection: close\r\n\r\nabc");
  });
  auto resp = Do(Request{"GET", server.url("/x"), {}, false, ""}, {});
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Text(), "unexpected EOF");
  const auto* read = resp.error().As<BodyReadError>();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->response.status, 404);
  EXPECT_EQ(read->response.Header("X-Id"), "7");
  EXPECT_EQ(read->response.body, "");
}

// A reply whose header block never ended is no reply: the request fails
// with Go's "unexpected EOF" before any response is handed over, whatever
// status line had come; a body that ends before its Content-Length or its
// last chunk fails its reader the same way (the response kept).
TEST(HttpDo, RepliesCutShortFail) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* name;
    const char* method;
    std::string reply;
    bool body_read;    // the headers had come: a BodyReadError with the response
  } cases[] = {
      {"after the status line", "GET", "HTTP/1.1 200 OK\r\n", false},
      {"after the status line, POST", "POST", "HTTP/1.1 200 OK\r\n", false},
      {"after the status line, PUT", "PUT", "HTTP/1.1 200 OK\r\n", false},
      {"after the status line, DELETE", "DELETE", "HTTP/1.1 200 OK\r\n", false},
      {"HTTP/1.0 status line", "GET", "HTTP/1.0 200 OK\r\n", false},
      {"a status without a phrase", "GET", "HTTP/1.1 204\r\n", false},
      {"an error status", "GET", "HTTP/1.1 404 Not Found\r\n", false},
      {"a redirect is not followed", "GET", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\n", false},
      {"inside a header line", "GET", "HTTP/1.1 200 OK\r\nContent-Type: applic", false},
      {"after a header line", "GET", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", false},
      {"after the Content-Length", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", false},
      {"inside the closing line end", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r", false},
      {"after an interim reply", "GET", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", false},
      {"after an interim reply's block", "GET", "HTTP/1.1 100 Continue\r\n\r\n", false},
      {"body before its Content-Length", "GET",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc", true},
      {"no body of a Content-Length", "GET",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n", true},
      {"chunks without the last chunk", "GET", chunked + "3\r\nabc\r\n", true},
      {"inside a chunk", "GET", chunked + "5\r\nab", true},
      {"inside a chunk's length", "GET", chunked + "3\r\nabc\r\n1", true},
      {"last chunk without its closing line end", "GET", chunked + "3\r\nabc\r\n0\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server([&](const std::string&) { return c.reply; });
    Request req{c.method, server.url("/x"), {}, false, ""};
    auto resp = Do(req, {});
    ASSERT_FALSE(resp.ok()) << "status " << resp->status << ", body \"" << resp->body << "\"";
    const auto* read = resp.error().As<BodyReadError>();
    if (c.body_read) {
      EXPECT_EQ(resp.error().Text(), "unexpected EOF");
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->response.status, 200);
    } else {
      std::string op = std::string(1, c.method[0]) + support::ToLower(std::string(c.method + 1));
      EXPECT_EQ(resp.error().Text(), op + " \"" + server.url("/x") + "\": unexpected EOF");
      EXPECT_EQ(read, nullptr);
    }
    EXPECT_EQ(server.requests().size(), 1u);
  }
  // Whole replies stand: a body that runs to the connection's end, an empty
  // one, chunks with their last chunk and a trailer.
  struct Whole {
    std::string reply;
    std::string body;
  } whole[] = {
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc", "abc"},
      {"HTTP/1.0 200 OK\r\n\r\nabc", "abc"},
      {"HTTP/1.1 204 No Content\r\n\r\n", ""},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok"},
      {chunked + "3\r\nabc\r\n0\r\n\r\n", "abc"},
      {chunked + "3\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n", "abc"},
  };
  for (const Whole& w : whole) {
    SCOPED_TRACE(w.reply);
    RawHttpServer server([&](const std::string&) { return w.reply; });
    auto resp = Do(Request{"GET", server.url("/x"), {}, false, ""}, {});
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    EXPECT_EQ(resp->body, w.body);
    EXPECT_EQ(resp->Header("X-Trailer"), "");  // a trailer is not a header
  }
}

// Replies that break the protocol fail with Go's words for what is wrong,
// never with a fault that did not happen ("Out of memory", "connection
// reset by peer", "unsupported protocol scheme").
TEST(HttpDo, MalformedRepliesNameTheirFault) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  std::string manyHeaders = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 1000; ++i) manyHeaders += "X-H" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  manyHeaders += "Content-Length: 0\r\n\r\n";
  struct Case {
    const char* name;
    std::string reply;
    std::string want;  // after `Get "url": ` unless body_read
    bool body_read;
  } cases[] = {
      {"a header line of 1 MB",
       "HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\nContent-Length: 0\r\n\r\n",
       "net/http: server response header line exceeded 102400 bytes; aborted", false},
      // libcurl's limit of a whole header block (300 KiB in libcurl 7.88).
      {"1 MB of headers", manyHeaders, "net/http: server response headers exceeded 307200 bytes; aborted", false},
      {"a chunk length that is no number", chunked + "zz\r\nabc\r\n0\r\n\r\n", "invalid byte in chunk length", true},
      {"a chunk length too long", chunked + "ffffffffffffffffff\r\nabc\r\n0\r\n\r\n", "http chunk length too large",
       true},
      {"a chunk without its line end", chunked + "3\r\nabcX\r\n0\r\n\r\n", "malformed chunked encoding", true},
      {"no status line", "GARBAGE\r\n\r\n", "malformed HTTP response", false},
      {"a status line of another protocol", "HTTQ/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "malformed HTTP response",
       false},
      {"a status code that is no number", "HTTP/1.1 abc OK\r\nContent-Length: 0\r\n\r\n", "malformed HTTP response",
       false},
      {"two Content-Lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde",
       "http: message cannot contain multiple Content-Length headers; got [\"3\" \"5\"]", false},
      {"three Content-Lengths, the last differs",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5\r\nContent-Length: 3\r\n\r\nabcde",
       "http: message cannot contain multiple Content-Length headers; got [\"5\" \"5\" \"3\"]", false},
      {"a Content-Length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nabc", "bad Content-Length",
       false},
      // Values whose first digits libcurl would take for the length.
      {"two lengths in one Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 2, 3\r\n\r\nabc",
       "bad Content-Length \"2, 3\"", false},
      {"one length twice in one Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\n\r\nabc",
       "bad Content-Length \"3, 3\"", false},
      {"a Content-Length with a letter after its digits", "HTTP/1.1 200 OK\r\nContent-Length: 12a\r\n\r\nabc",
       "bad Content-Length \"12a\"", false},
      {"a Content-Length with a sign", "HTTP/1.1 200 OK\r\nContent-Length: +3\r\n\r\nabc",
       "bad Content-Length \"+3\"", false},
      {"a Content-Length of 2^63", "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\nabc",
       "bad Content-Length \"9223372036854775808\"", false},
      {"a bad Content-Length after a good one",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3a\r\n\r\nabc",
       "http: message cannot contain multiple Content-Length headers; got [\"3\" \"3a\"]", false},
      {"a header line without a colon", "HTTP/1.1 200 OK\r\nNoColon\r\nContent-Length: 0\r\n\r\n",
       "malformed MIME header line", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server([&](const std::string&) { return c.reply; });
    auto resp = Do(Request{"GET", server.url("/x"), {}, false, ""}, {});
    ASSERT_FALSE(resp.ok()) << "status " << resp->status << ", body \"" << resp->body << "\"";
    EXPECT_EQ(resp.error().Text(), c.body_read ? c.want : "Get \"" + server.url("/x") + "\": " + c.want);
    EXPECT_EQ(resp.error().As<BodyReadError>() != nullptr, c.body_read);
  }
  // Copies of one length are one length, as in Go; a reply whose body is
  // not read by its length is not judged by it.
  const struct {
    const char* method;
    std::string reply;
    std::string body;
  } good[] = {
      {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc", "abc"},
      {"GET", "HTTP/1.1 200 OK\r\nContent-Length:  3 \r\nConnection: close\r\n\r\nabc", "abc"},
      {"GET", "HTTP/1.1 204 No Content\r\nContent-Length: 12a\r\nConnection: close\r\n\r\n", ""},
      {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 2, 3\r\nConnection: close\r\n\r\n", ""},
      {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 2, 3\r\nConnection: close\r\n\r\n"
              "3\r\nabc\r\n0\r\n\r\n", "abc"},
  };
  for (const auto& g : good) {
    SCOPED_TRACE(g.reply);
    RawHttpServer same([&](const std::string&) { return g.reply; });
    auto resp = Do(Request{g.method, same.url("/x"), {}, false, ""}, {});
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    EXPECT_EQ(resp->body, g.body);
  }
}

// A body without a Content-Length grows its buffer as it comes, but never
// past the limit: std::string's own doubling gave a 61 MiB body a 120 MiB
// buffer (with the 60 MiB one alive while it was copied).
TEST(HttpDo, BodyBufferNeverGrowsPastTheLimit) {
  struct Case {
    const char* name;
    size_t limit;
    size_t size;
    bool chunked;
  } cases[] = {
      {"the limit, chunked", 1000, 1000, true},
      {"under the limit, chunked", 1000, 999, true},
      {"half the limit and one", 4096, 2049, true},
      {"the limit, to the connection's end", 100000, 100000, false},
      {"an odd limit", (1 << 20) + 7, (1 << 20) + 7, true},
      {"over half an odd limit", (1 << 20) + 7, (1 << 19) + 9, false},
      // The case of the fault: near the default limit of 64 MiB.
      {"near the default limit", ClientOptions{}.max_body_bytes, (63u << 20) + 12345, false},
      {"the default limit", ClientOptions{}.max_body_bytes, ClientOptions{}.max_body_bytes, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body(c.size, 'x');
    std::string reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    if (c.chunked) {
      reply += "Transfer-Encoding: chunked\r\n\r\n";
      // Chunks of 16 KiB, the size libcurl hands over at a time.
      for (size_t off = 0; off < body.size(); off += 16384) {
        size_t n = std::min<size_t>(16384, body.size() - off);
        char len[32];
        std::snprintf(len, sizeof len, "%zx\r\n", n);
        reply += len + body.substr(off, n) + "\r\n";
      }
      reply += "0\r\n\r\n";
    } else {
      reply += "\r\n" + body;
    }
    RawHttpServer server([&](const std::string&) { return reply; });
    ClientOptions o;
    o.max_body_bytes = c.limit;
    auto resp = Do(Request{"GET", server.url("/x"), {}, false, ""}, o);
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    EXPECT_EQ(resp->body.size(), c.size);
    EXPECT_TRUE(resp->body == body);
    EXPECT_LE(resp->body.capacity(), c.limit);
  }
  // Without a limit the buffer grows as it must.
  RawHttpServer server([](const std::string&) {
    return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(300000, 'y');
  });
  ClientOptions unlimited;
  unlimited.max_body_bytes = 0;
  auto resp = Do(Request{"GET", server.url("/x"), {}, false, ""}, unlimited);
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->body, std::string(300000, 'y'));
}

TEST(HttpDo, BodyOverTheLimitIsRefused) {
  EXPECT_EQ(ClientOptions{}.max_body_bytes, size_t{64} << 20);
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Id: 7\r\nConnection: close\r\n\r\n";
  for (int i = 0; i < 50; ++i) chunked += "64\r\n" + std::string(100, 'x') + "\r\n";
  chunked += "0\r\n\r\n";
  struct Case {
    const char* name;
    size_t limit;
    std::string reply;
    const char* error;  // nullptr: read whole
  } cases[] = {
      // Only announced: refused before anything of the body is read.
      {"announced, default limit", ClientOptions{}.max_body_bytes,
       "HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\nX-Id: 7\r\nConnection: close\r\n\r\n{",
       "http: response body too large: over the limit of 64 MiB, not read"},
      {"streamed without announcing", 1000, chunked,
       "http: response body too large: over the limit of 1000 bytes, not read"},
      {"exactly the limit", 5000, chunked, nullptr},
      {"announced exactly the limit", 3, okReply("abc"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server([&](const std::string&) { return c.reply; });
    ClientOptions o;
    o.max_body_bytes = c.limit;
    auto resp = Do(Request{"GET", server.url("/x"), {}, false, ""}, o);
    if (!c.error) {
      ASSERT_TRUE(resp.ok()) << resp.error().Text();
      EXPECT_EQ(resp->body.size(), c.limit);
      continue;
    }
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().Text(), c.error);
    const auto* read = resp.error().As<BodyReadError>();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->response.status, 200);
    EXPECT_EQ(read->response.Header("X-Id"), "7");
    EXPECT_EQ(read->response.body, "");
  }
}

TEST(HttpDo, Redirects) {
  LocalServer s;
  std::mutex mu;
  std::vector<std::string> seen;  // "METHOD path auth cookie ctype body"
  auto record = [&](const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(req.method + " " + req.path + " a=" + req.get_header_value("Authorization") +
                   " c=" + req.get_header_value("Cookie") + " t=" + req.get_header_value("Content-Type") +
                   " b=" + req.body);
  };
  LocalServer other;
  other.server().Get("/elsewhere", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content("other", "text/plain");
  });
  other.Start();
  s.server().set_error_handler([](const httplib::Request&, httplib::Response&) {});
  s.server().Get(R"(/loop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.status = 302;
    res.set_header("Location", "/loop/" + std::to_string(std::stoi(req.matches[1]) + 1));
  });
  s.server().Post("/see-other", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.status = 303;
    res.set_header("Location", "final");
  });
  s.server().Post("/temporary", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.status = 307;
    res.set_header("Location", "/final");
  });
  s.server().Get("/away", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.status = 301;
    res.set_header("Location", other.url("/elsewhere", "localhost"));
  });
  s.server().Get("/final", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content("done", "text/plain");
  });
  s.server().Post("/final", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content("posted", "text/plain");
  });
  s.Start();
  Headers secret = {{"Authorization", "Bearer t"}, {"Cookie", "session=s"}, {"Content-Type", "application/json"}};

  struct Case {
    const char* name;
    Request req;
    std::string want_body;
    std::string want_error;
    std::vector<std::string> want_seen;
  } cases[] = {
      {"ten redirects then stop",
       {"GET", s.url("/loop/0"), {}, false, ""},
       "",
       "Get \"" + s.url("/loop/10") + "\": stopped after 10 redirects",
       {}},
      {"303 turns POST into GET without body",
       {"POST", s.url("/see-other"), secret, true, "{\"a\":1}"},
       "done",
       "",
       {"POST /see-other a=Bearer t c=session=s t=application/json b={\"a\":1}",
        "GET /final a=Bearer t c=session=s t= b="}},
      {"307 keeps method and body",
       {"POST", s.url("/temporary"), secret, true, "{}"},
       "posted",
       "",
       {"POST /temporary a=Bearer t c=session=s t=application/json b={}",
        "POST /final a=Bearer t c=session=s t=application/json b={}"}},
      {"another host gets no credentials",
       {"GET", s.url("/away"), secret, false, ""},
       "other",
       "",
       {"GET /away a=Bearer t c=session=s t=application/json b=", "GET /elsewhere a= c= t=application/json b="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(mu);
      seen.clear();
    }
    auto resp = Do(c.req, {});
    if (!c.want_error.empty()) {
      ASSERT_FALSE(resp.ok());
      EXPECT_EQ(resp.error().Text(), c.want_error);
      std::lock_guard<std::mutex> lock(mu);
      EXPECT_EQ(seen.size(), 10u);
      continue;
    }
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    EXPECT_EQ(resp->body, c.want_body);
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(seen, c.want_seen);
  }
}

// A credential in a request's body (the token exchange's refresh token) or
// in a query that holds one (the JORV session request's token) never goes
// to another origin: a redirect there ends the request with an error that
// names the redirect's target (without its query), and nothing is sent
// there. Credentials in headers keep Go's rule: Authorization and Cookie
// are dropped when the host name changes (the port aside), and stay dropped.
TEST(HttpDo, CredentialsStayOnTheirOrigin) {
  struct Case {
    const char* name;
    std::string method;
    bool body;                // the form with the refresh token
    bool query_credential;    // ClientOptions::query_holds_credential
    Headers headers;
    std::string code;         // of the origin's redirect
    std::string location;     // "OTHER" stands for the other server's base, "ORIGIN" for the origin's
    std::string want_error;   // after the method and the quoted target; empty: followed
    std::string want_target;  // the error's quoted URL ("OTHER"/"ORIGIN" replaced)
    std::string want_body;    // when followed
    size_t origin_requests;
    size_t other_requests;
    bool other_sees_headers;  // Authorization and Cookie reached the other server
  };
  const std::string refused_body = "redirect to another host not followed (the request's body may hold a credential)";
  const std::string refused_query = "redirect to another host not followed (the request's query may hold a credential)";
  Headers secretHeaders = {{"Authorization", "Bearer secret-header"}, {"Cookie", "session=secret-cookie"}};
  std::vector<Case> cases = {
      {"307 to another port", "POST", true, false, {}, "307", "OTHER/token", refused_body, "OTHER/token", "", 1, 0},
      {"308 to another host name and port", "POST", true, false, {}, "308", "LOCAL_OTHER/token", refused_body,
       "LOCAL_OTHER/token", "", 1, 0},
      {"307 to another host name, same port", "POST", true, false, {}, "307", "LOCAL_ORIGIN/final", refused_body,
       "LOCAL_ORIGIN/final", "", 1, 0},
      {"307 to another scheme", "POST", true, false, {}, "307", "https://127.0.0.1:PORT/final", refused_body,
       "https://127.0.0.1:PORT/final", "", 1, 0},
      {"302 to another host, though the body would be dropped", "POST", true, false, {}, "302", "OTHER/token",
       refused_body, "OTHER/token", "", 1, 0},
      {"303 to another host", "POST", true, false, {}, "303", "OTHER/token", refused_body, "OTHER/token", "", 1, 0},
      {"PUT 307 to another host", "PUT", true, false, {}, "307", "OTHER/token", refused_body, "OTHER/token", "", 1, 0},
      {"the target's query is not named", "POST", true, false, {}, "307",
       "OTHER/token?refresh_token=secret-refresh", refused_body, "OTHER/token", "", 1, 0},
      {"307 on the origin, then to another host", "POST", true, false, {}, "307", "/hop", refused_body,
       "OTHER/token", "", 2, 0},
      {"307 on the origin is followed", "POST", true, false, {}, "307", "/final", "", "", "final", 2, 0},
      {"307 to the origin written in full is followed", "POST", true, false, {}, "307", "ORIGIN/final", "", "",
       "final", 2, 0},
      {"session request: its token copied into the Location", "POST", false, true, {}, "307",
       "OTHER/rest/v1.0/sessions?token=secret-query", refused_query, "OTHER/rest/v1.0/sessions", "", 1, 0},
      {"session request: 302 to another host", "POST", false, true, {}, "302", "OTHER/s", refused_query, "OTHER/s",
       "", 1, 0},
      {"query credential: GET to another port", "GET", false, true, {}, "301", "OTHER/s", refused_query, "OTHER/s",
       "", 1, 0},
      {"query credential: redirect on the origin is followed", "GET", false, true, {}, "302", "/final?x=1", "", "",
       "final", 2, 0},
      // Headers: Go's rule, kept.
      {"headers dropped for another host name", "GET", false, false, secretHeaders, "302", "LOCAL_OTHER/plain", "", "",
       "other", 1, 1, false},
      {"headers stay dropped on the other host's own redirect", "GET", false, false, secretHeaders, "302",
       "LOCAL_OTHER/1", "", "", "other", 1, 2, false},
      {"headers stay dropped when the other host sends the request back", "GET", false, false, secretHeaders, "302",
       "LOCAL_OTHER/back", "", "", "final", 2, 1, false},
      {"headers kept for another port of the same host name (as Go)", "GET", false, false, secretHeaders, "302",
       "OTHER/plain", "", "", "other", 1, 1, true},
      {"a request without credentials is redirected anywhere", "GET", false, false, {}, "307", "LOCAL_OTHER/plain",
       "", "", "other", 1, 1, false},
  };
  std::atomic<size_t> at{0};
  std::unique_ptr<RawHttpServer> other;
  std::unique_ptr<RawHttpServer> origin;
  auto expand = [&](std::string text) {
    text = support::ReplaceAll(text, "LOCAL_OTHER", other->localhost_url());
    text = support::ReplaceAll(text, "LOCAL_ORIGIN", origin->localhost_url());
    text = support::ReplaceAll(text, "OTHER", other->url());
    text = support::ReplaceAll(text, "ORIGIN", origin->url());
    return support::ReplaceAll(text, "PORT", std::to_string(origin->port()));
  };
  other = std::make_unique<RawHttpServer>([&](const std::string& raw) {
    if (RequestLine(raw).rfind("GET /1 ", 0) == 0) {
      return std::string("HTTP/1.1 302 Found\r\nLocation: /2\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    if (RequestLine(raw).rfind("GET /back ", 0) == 0) {
      return "HTTP/1.1 302 Found\r\nLocation: " + origin->url("/final/chosen") +
             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    return okReply("other");
  });
  origin = std::make_unique<RawHttpServer>([&](const std::string& raw) {
    const Case& c = cases[at.load()];
    std::string line = RequestLine(raw);
    std::string path = line.substr(line.find(' ') + 1);
    if (path.rfind("/final", 0) == 0) return okReply("final");
    std::string location = path.rfind("/hop", 0) == 0 ? expand("OTHER/token") : expand(c.location);
    return "HTTP/1.1 " + c.code + " Moved\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  });
  const std::string form = "client_id=x&grant_type=refresh_token&refresh_token=secret-refresh";
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    at = i;
    size_t originBefore = origin->requests().size();
    size_t otherBefore = other->requests().size();
    Request req;
    req.method = c.method;
    req.url = origin->url(c.query_credential ? "/start?token=secret-query" : "/start");
    req.headers = c.headers;
    if (c.body) {
      req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      req.has_body = true;
      req.body = form;
    } else if (c.method == "POST") {
      req.has_body = true;  // empty, as the session request sends it
    }
    ClientOptions o;
    o.query_holds_credential = c.query_credential;
    auto resp = Do(req, o);
    std::vector<std::string> toOther = other->requests();
    toOther.erase(toOther.begin(), toOther.begin() + static_cast<long>(otherBefore));
    EXPECT_EQ(origin->requests().size() - originBefore, c.origin_requests);
    EXPECT_EQ(toOther.size(), c.other_requests);
    for (const std::string& raw : toOther) {
      EXPECT_EQ(raw.find("secret-refresh"), std::string::npos) << raw;
      EXPECT_EQ(raw.find("secret-query"), std::string::npos) << raw;
      EXPECT_EQ(raw.find("secret-header") != std::string::npos, c.other_sees_headers) << raw;
      EXPECT_EQ(raw.find("secret-cookie") != std::string::npos, c.other_sees_headers) << raw;
    }
    // Nor does the origin get them again once the other host had the request.
    if (!toOther.empty() && !c.other_sees_headers) {
      std::vector<std::string> toOrigin = origin->requests();
      for (size_t k = originBefore + 1; k < toOrigin.size(); ++k) {
        EXPECT_EQ(toOrigin[k].find("secret-header"), std::string::npos) << toOrigin[k];
        EXPECT_EQ(toOrigin[k].find("secret-cookie"), std::string::npos) << toOrigin[k];
      }
    }
    if (c.want_error.empty()) {
      ASSERT_TRUE(resp.ok()) << resp.error().Text();
      EXPECT_EQ(resp->body, c.want_body);
      if (c.want_body == "final" && c.body) {
        EXPECT_EQ(origin->requests().back().substr(origin->requests().back().find("\r\n\r\n") + 4), form);
      }
      continue;
    }
    ASSERT_FALSE(resp.ok()) << resp->body;
    std::string op = c.method == "POST" ? "Post" : c.method == "PUT" ? "Put" : "Get";
    EXPECT_EQ(resp.error().Text(), op + " \"" + expand(c.want_target) + "\": " + c.want_error);
    EXPECT_EQ(resp.error().Text().find("secret"), std::string::npos);
  }
}

TEST(HttpDo, EnvironmentProxyIgnoredUnlessAsked) {
  RawHttpServer proxy([](const std::string&) { return okReply("via proxy"); });
  RawHttpServer direct([](const std::string&) { return okReply("direct"); });
  std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.port());
  setenv("http_proxy", proxyURL.c_str(), 1);
  setenv("HTTP_PROXY", proxyURL.c_str(), 1);
  // Loopback targets never go through a proxy, also when asked; a name
  // that is not loopback goes to the proxy.
  ClientOptions env;
  env.proxy_from_environment = true;
  auto a = Do(Request{"GET", direct.url("/"), {}, false, ""}, {});
  auto b = Do(Request{"GET", direct.url("/"), {}, false, ""}, env);
  auto c = Do(Request{"GET", "http://tolvern-proxy-test.example/x", {}, false, ""}, env);
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  ASSERT_TRUE(a.ok()) << a.error().Text();
  ASSERT_TRUE(b.ok()) << b.error().Text();
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(a->body, "direct");
  EXPECT_EQ(b->body, "direct");
  EXPECT_EQ(c->body, "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].substr(0, proxy.requests()[0].find("\r\n")),
            "GET http://tolvern-proxy-test.example/x HTTP/1.1");
}

// A self-signed certificate for "localhost", written to temporary files.
struct SelfSigned {
  std::string cert_path = "/tmp/tolvern_http_test_cert_" + std::to_string(getpid()) + ".pem";
  std::string key_path = "/tmp/tolvern_http_test_key_" + std::to_string(getpid()) + ".pem";
  SelfSigned() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* x = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_sign(x, key, EVP_sha256());
    FILE* f = std::fopen(cert_path.c_str(), "w");
    PEM_write_X509(f, x);
    std::fclose(f);
    f = std::fopen(key_path.c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(x);
    EVP_PKEY_free(key);
  }
  ~SelfSigned() {
    std::remove(cert_path.c_str());
    std::remove(key_path.c_str());
  }
};

TEST(HttpDo, TLSVerificationSwitch) {
  SelfSigned cert;
  LocalServer server(std::make_unique<httplib::SSLServer>(cert.cert_path.c_str(), cert.key_path.c_str()));
  ASSERT_TRUE(server.server().is_valid());
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  server.Start();
  std::string url = server.url("/", "localhost", "https");

  auto verified = Do(Request{"GET", url, {}, false, ""}, {});
  ClientOptions insecure;
  insecure.insecure_skip_verify = true;
  auto skipped = Do(Request{"GET", url, {}, false, ""}, insecure);
  auto plain = Do(Request{"GET", server.url("/", "localhost"), {}, false, ""}, {});
  server.Stop();

  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error().Text(),
            "Get \"" + url + "\": tls: failed to verify certificate: x509: certificate signed by unknown authority");
  ASSERT_TRUE(skipped.ok()) << skipped.error().Text();
  EXPECT_EQ(skipped->body, "secure");
  EXPECT_FALSE(plain.ok());
}

TEST(HttpDo, RequestShapeErrors) {
  struct Case {
    Request req;
    std::string want;
  } cases[] = {
      {{"GET", "ftp://127.0.0.1/x", {}, false, ""}, "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
      {{"GET", "file:///etc/passwd", {}, false, ""}, "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
      {{"GET", "http:///x", {}, false, ""}, "Get \"http:///x\": http: no Host in request URL"},
      {{"BAD METHOD", "http://127.0.0.1/", {}, false, ""}, "net/http: invalid method \"BAD METHOD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.req.url);
    auto resp = Do(c.req, {});
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().Text(), c.want);
  }
}

TEST(HttpDo, ReusedConnectionsStillAnswer) {
  LocalServer s;
  s.server().Get("/n", [](const httplib::Request&, httplib::Response& res) { res.set_content("n", "text/plain"); });
  s.Start();
  ClientOptions o;
  o.reuse_connections = true;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; i++) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; k++) {
        auto r = Do(Request{"GET", s.url("/n"), {}, false, ""}, o);
        if (r.ok() && r->body == "n") ok++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 20);
}

}  // namespace
}  // namespace http
