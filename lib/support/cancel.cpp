// The cancellation token: a chain of flags from a token to its root.
#include "lib/support/cancel.h"

namespace support {

// Cancel() may be called from a signal handler.
static_assert(std::atomic<bool>::is_always_lock_free);

CancelToken CancelToken::New() {
  CancelToken t;
  t.state_ = std::make_shared<State>();
  return t;
}

CancelToken CancelToken::Child() const {
  CancelToken t = New();
  t.state_->parent = state_;
  return t;
}

bool CancelToken::Cancelled() const {
  for (const State* s = state_.get(); s; s = s->parent.get()) {
    if (s->fired.load(std::memory_order_acquire)) return true;
  }
  return false;
}

void CancelToken::Cancel() const {
  if (state_) state_->fired.store(true, std::memory_order_release);
}

}  // namespace support
