// Go's words for a failed exchange, from what libcurl left behind; kept
// apart so every failure kind can be checked without making it happen.
#pragma once

#include <string>

#include "lib/http/http.h"

namespace http {

// What one failed exchange left: libcurl's result and the details it gives.
struct TransportFailure {
  int code = 0;  // CURLcode
  long os_errno = 0;
  long ssl_verify = 0;  // the certificate check's result
  std::string errbuf{};
  std::string primary_ip{};
  long primary_port = 0;
  std::string local_ip{};
  long local_port = 0;
  // The final status line and headers had come: the body reader failed.
  bool headers_done = false;
};

// The error of a failed `method` exchange with `url`, as Go's client words
// it: "Get \"url\": dial tcp: lookup host: no such host". Failures while the
// body is read have no "Get \"url\":" prefix, as Go's body reader reports
// them.
support::Error TransportError(const std::string& method, const std::string& url, const TransportFailure& failure,
                              const ClientOptions& options);

}  // namespace http
