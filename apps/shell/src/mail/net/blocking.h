#pragma once
#include <functional>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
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

namespace detail {

// The waiting half of run_blocking_until; runs on a strand of its own, to which the result is
// handed back, so the hand-over can never slip in before the wait has begun.
template <class T>
asio::awaitable<std::optional<T>> wait_for_blocking(Clock::time_point deadline, std::function<T()> work) {
  // Lives on the strand: only handlers running there touch it, and the last reference is always
  // dropped there.
  struct Shared {
    explicit Shared(asio::any_io_executor ex) : wake(ex) {}
    std::optional<T> result;
    asio::steady_timer wake;
  };
  auto strand = co_await asio::this_coro::executor;
  auto shared = std::make_shared<Shared>(strand);
  shared->wake.expires_at(deadline);
  // The work guard keeps the caller's context running until the result has been handed over.
  asio::post(blocking_pool(), [shared, guard = asio::make_work_guard(strand), work = std::move(work)]() mutable {
    T value = work();
    auto strand = guard.get_executor();
    asio::post(strand, [shared = std::move(shared), guard = std::move(guard), value = std::move(value)]() mutable {
      shared->result.emplace(std::move(value));
      shared->wake.cancel();
    });
  });
  for (;;) {
    if (shared->result) co_return std::move(shared->result);
    std::error_code ec;
    co_await shared->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (shared->result) co_return std::move(shared->result);
    if (!ec || Clock::now() >= deadline) co_return std::nullopt;
  }
}

}  // namespace detail

// Runs `work` on the blocking pool and waits for its result until `deadline`. Answers none when
// the deadline passes first; the work then finishes on its own and its result is dropped, so a
// call that hangs (a look-up that never returns) cannot hold the caller past its cap. The caller
// may run on an executor with several threads: the wait keeps to a strand of its own.
template <class T>
asio::awaitable<std::optional<T>> run_blocking_until(Clock::time_point deadline, std::function<T()> work) {
  auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(asio::make_strand(executor),
                                    detail::wait_for_blocking<T>(deadline, std::move(work)), asio::use_awaitable);
}

}  // namespace pelora::mail
