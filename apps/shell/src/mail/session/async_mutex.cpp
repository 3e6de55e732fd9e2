/*
 * Takes a free lock at once or queues the coroutine, and on release hands the lock directly to the
 * front waiter.
 */
#include "mail/session/async_mutex.h"

namespace pelora::mail {

asio::awaitable<void> AsyncMutex::lock() {
  {
    std::lock_guard guard(mutex_);
    if (!locked_) {
      locked_ = true;
      co_return;
    }
  }
  // The lock may have been freed since the check above, so async_wait_turn tests locked_ again
  // before it queues.
  co_await async_wait_turn(asio::use_awaitable);
}

void AsyncMutex::unlock() {
  std::unique_ptr<Waiter> next;
  {
    std::lock_guard guard(mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // The lock stays taken: it passes to the front waiter.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next->resume();
}

size_t AsyncMutex::waiting() const {
  std::lock_guard guard(mutex_);
  return waiters_.size();
}

}  // namespace pelora::mail
