#pragma once
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

namespace pelora::mail {

// A lock for coroutines, held across waits. Waiters are served strictly in the order they
// arrived: unlocking hands the lock straight to the longest waiter, so a newcomer can never
// overtake it. Waits have no time limit and are never cancelled. Safe to use from any thread.
class AsyncMutex {
 public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Resumes (on the caller's executor) once the lock is the caller's.
  asio::awaitable<void> lock();
  // Gives the lock to the next waiter, or frees it. Only the holder may call it.
  void unlock();

  // How many are waiting (for tests and diagnostics).
  size_t waiting() const;

 private:
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void resume() = 0;
  };
  template <class Handler>
  struct WaiterFor final : Waiter {
    explicit WaiterFor(Handler h)
        : handler(std::move(h)),
          work(asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked)) {}
    void resume() override {
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, std::move(handler));
    }
    Handler handler;
    // Keeps the waiter's context running while the handler waits here, outside any I/O object.
    asio::any_io_executor work;
  };

  template <class Token>
  auto async_wait_turn(Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this](auto handler) {
          std::unique_lock guard(mutex_);
          if (!locked_) {
            locked_ = true;
            guard.unlock();
            auto executor = asio::get_associated_executor(handler);
            asio::post(executor, std::move(handler));
            return;
          }
          waiters_.push_back(std::make_unique<WaiterFor<std::decay_t<decltype(handler)>>>(std::move(handler)));
        },
        token);
  }

  mutable std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::unique_ptr<Waiter>> waiters_;
};

// Unlocks on leaving the scope (the holder's side of an AsyncMutex).
class AsyncLockHold {
 public:
  explicit AsyncLockHold(AsyncMutex& m) : m_(&m) {}
  ~AsyncLockHold() {
    if (m_) m_->unlock();
  }
  AsyncLockHold(const AsyncLockHold&) = delete;
  AsyncLockHold& operator=(const AsyncLockHold&) = delete;

 private:
  AsyncMutex* m_;
};

}  // namespace pelora::mail
