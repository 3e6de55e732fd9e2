#pragma once
#include <functional>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "mail/net/io.h"

namespace pelora::mail {

// The pool for work that blocks a thread (name look-ups, the secret store). Created on first use
// and kept until the process ends.
asio::thread_pool& blocking_pool();

// Runs `work` on the blocking pool and waits for its result until `deadline`. Answers none when
// the deadline passes first; the work then finishes on its own and its result is dropped, so a
// call that hangs (a look-up that never returns) cannot hold the caller past its cap.
template <class T>
asio::awaitable<std::optional<T>> run_blocking_until(Clock::time_point deadline, std::function<T()> work) {
  // Lives on the caller's executor: only handlers running there touch it, and the last
  // reference is always dropped there.
  struct Shared {
    explicit Shared(asio::any_io_executor ex) : wake(ex) {}
    std::optional<T> result;
    asio::steady_timer wake;
  };
  auto executor = co_await asio::this_coro::executor;
  auto shared = std::make_shared<Shared>(executor);
  shared->wake.expires_at(deadline);
  // The work guard keeps the caller's context running until the result has been handed over.
  asio::post(blocking_pool(), [shared, guard = asio::make_work_guard(executor), work = std::move(work)]() mutable {
    T value = work();
    auto executor = guard.get_executor();
    asio::post(executor, [shared = std::move(shared), guard = std::move(guard), value = std::move(value)]() mutable {
      shared->result.emplace(std::move(value));
      shared->wake.cancel();
    });
  });
  for (;;) {
    std::error_code ec;
    co_await shared->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (shared->result) co_return std::move(shared->result);
    if (!ec || Clock::now() >= deadline) co_return std::nullopt;
  }
}

}  // namespace pelora::mail
