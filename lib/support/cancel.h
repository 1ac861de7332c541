// The cancellation token every layer that may block takes: a cheap handle
// on one shared flag, fired once and never cleared.
#pragma once

#include <atomic>
#include <memory>

namespace support {

// A default token never fires. New() makes one that fires when Cancel() is
// called on it or on any copy of it; Child() makes one that also fires
// whenever its parent does, so cancelling the whole stops every part.
// Checking is a few atomic loads; tokens may be used by any thread.
class CancelToken {
 public:
  CancelToken() = default;
  static CancelToken New();
  CancelToken Child() const;

  bool Cancelled() const;
  // Fires this token and its children; a default token stays unfired.
  // Only stores a lock-free flag, so a signal handler may call it.
  void Cancel() const;

 private:
  struct State {
    std::atomic<bool> fired{false};
    std::shared_ptr<const State> parent;
  };
  std::shared_ptr<State> state_;
};

}  // namespace support
