// Internal: one libcurl transfer that ends at once when a cancellation
// fires, not at libcurl's next progress call (up to a second later).
#pragma once

#include <curl/curl.h>

#include "lib/support/cancel.h"

namespace http {

// Performs the prepared easy handle as curl_easy_perform does, through a
// multi handle of its own whose waits last at most kCancelPollMs: once
// `cancel` fires the transfer stops within that time and the result is
// CURLE_ABORTED_BY_CALLBACK. The handle keeps its results for
// curl_easy_getinfo.
CURLcode PerformCancellable(CURL* easy, const support::CancelToken& cancel);

inline constexpr int kCancelPollMs = 20;

}  // namespace http
