// A libcurl transfer on a multi handle of its own, so that the wait for the
// network can be cut short by a cancellation.
#include "lib/http/perform.h"

namespace http {

namespace {

CURLcode fromMulti(CURLMcode code) {
  return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
}

}  // namespace

CURLcode PerformCancellable(CURL* easy, const support::CancelToken& cancel) {
  if (cancel.Cancelled()) return CURLE_ABORTED_BY_CALLBACK;
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return curl_easy_perform(easy);
  CURLMcode added = curl_multi_add_handle(multi, easy);
  if (added != CURLM_OK) {
    curl_multi_cleanup(multi);
    return fromMulti(added);
  }
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      result = fromMulti(mc);
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    if (running == 0) {
      // Finished without a message: not expected from libcurl.
      result = CURLE_RECV_ERROR;
      break;
    }
    if (cancel.Cancelled()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    mc = curl_multi_poll(multi, nullptr, 0, kCancelPollMs, nullptr);
    if (mc != CURLM_OK) {
      result = fromMulti(mc);
      break;
    }
  }
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  return result;
}

}  // namespace http
