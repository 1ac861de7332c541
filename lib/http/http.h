// The one HTTP client of the program, over libcurl: a new handle per
// request, the whole exchange under one time-out, Go-like error texts.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/support/cancel.h"
#include "lib/support/error.h"

namespace http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent exactly as given, in order; nothing else is added (no Accept,
  // Expect or form Content-Type of libcurl's own).
  Headers headers;
  bool has_body = false;
  std::string body;
};

struct Response {
  int status = 0;
  // The status line's text after the protocol, as Go's Response.Status:
  // code and phrase as sent ("404 Not Found", or "404" with no phrase).
  std::string status_text;
  Headers headers;
  std::string body;

  // First header of that name, case-insensitive; empty when absent.
  std::string Header(std::string_view name) const;
};

struct ClientOptions {
  // Whole exchange, connection to last body byte; zero means no limit.
  std::chrono::nanoseconds timeout{0};
  // Skip certificate and host-name checks (the --insecure switch).
  bool insecure_skip_verify = false;
  // Take the proxy from the environment (Go's default transport does);
  // off means no proxy at all.
  bool proxy_from_environment = false;
  // Keep the connection for reuse by later requests with the same options.
  bool reuse_connections = false;
  // Redirects, as Go's client: the one that would make the 11th request
  // fails with "stopped after 10 redirects"; 301/302/303 turn other methods
  // into GET without body; Authorization and Cookie are dropped when a
  // redirect leaves the host name first asked (the port aside), and stay
  // dropped for the rest of the redirects, back to that host too. Beyond Go:
  // a request with a body, or with query_holds_credential, is never
  // redirected off its origin (scheme, host name and port of the first
  // request): such a redirect ends the exchange with
  //   Post "https://other/x": redirect to another host not followed (the request's body may hold a credential)
  // naming the redirect's target without its query. Zero or less: the 3xx
  // reply is returned as it is.
  int max_redirects = 10;
  // The URL's query holds a credential (the JORV session request's token):
  // error texts name the URL without its query, and a redirect to another
  // origin is not followed (see max_redirects).
  bool query_holds_credential = false;
  // Largest reply body read (the limit of an input line); a reply that
  // announces more or sends more ends the exchange with BodyTooLargeError.
  // The body's buffer never grows past it. Zero means no limit.
  size_t max_body_bytes = size_t{64} << 20;
  // The exchange ends with "context canceled" once this fires (checked
  // before sending and while the exchange is under way).
  support::CancelToken cancel;
};

// The failure of reading a reply's body once its status line and headers
// have arrived: Go's client has handed the response over by then and only
// its body reader fails. The text is the reader's; the response is kept
// (status and headers, no body) for callers that report both.
class BodyReadError : public support::ErrorNode {
 public:
  BodyReadError(Response response, support::Error cause)
      : response(std::move(response)), cause_(std::move(cause)) {}
  std::string Text() const override { return cause_.Text(); }
  const support::Error* Unwrap() const override { return &cause_; }
  Response response;

 private:
  support::Error cause_;
};

// A reply body over ClientOptions::max_body_bytes: refused instead of read.
// A BodyReadError carries it with the response's status and headers.
support::Error BodyTooLargeError(size_t limit);

// Sends one request. Transport failures read like Go's client:
//   Get "http://127.0.0.1:1/x": dial tcp 127.0.0.1:1: connect: connection refused
//   Post "https://h/x": context deadline exceeded (Client.Timeout exceeded while awaiting headers)
//   Get "https://nohost.invalid/": dial tcp: lookup nohost.invalid: no such host
//   Get "https://h/": tls: failed to verify certificate: x509: ...
// A reply that breaks the protocol before its body fails the request too:
//   Get "http://h/x": unexpected EOF                (the connection ended inside the header block)
//   Get "http://h/x": malformed HTTP response       (no HTTP/1 status line)
//   Get "http://h/x": http: message cannot contain multiple Content-Length headers; got ["3" "5"]
//   Get "http://h/x": bad Content-Length "2, 3"    (also "12a", "+3": no single decimal length)
//   Get "http://h/x": net/http: server response headers exceeded 307200 bytes; aborted
// A failure while the body is read has no "Get \"url\":" prefix, as Go's
// body reader reports it: "context deadline exceeded (Client.Timeout or
// context cancellation while reading body)", "unexpected EOF" (the body
// ended before its Content-Length or its last chunk), "invalid byte in
// chunk length". Such a failure is a BodyReadError.
// A header name or value that would break the request (CR, LF, other
// control characters) is refused before anything is sent.
// A reply of any status is a success here; callers judge the status.
support::Expected<Response> Do(const Request& request, const ClientOptions& options);

// A request that failed with `cause`, worded as Go's client words it:
// Get "url": cause. The URL is shown without its password (and without its
// query when the options say it holds a credential).
support::Error URLError(const std::string& method, const std::string& url, const ClientOptions& options,
                        const std::string& cause);

// net/http's StatusText: "Not Found" for 404; empty when unknown.
const char* StatusText(int code);

}  // namespace http
