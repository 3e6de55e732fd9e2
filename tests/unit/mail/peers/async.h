#pragma once
#include <future>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace pelora::mail::testing {

// Runs coroutines to their end on the test's own thread. Declare it before anything that holds a
// socket of its context (sessions, clients), so that those go first.
class Loop {
 public:
  template <class T>
  T run(asio::awaitable<T> work) {
    // Through an optional: co_spawn wants a result it can make empty.
    auto wrapped = [](asio::awaitable<T> w) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(w); };
    auto result = asio::co_spawn(io, wrapped(std::move(work)), asio::use_future);
    io.restart();
    io.run();
    return std::move(*result.get());
  }

  void run(asio::awaitable<void> work) {
    auto wrapped = [](asio::awaitable<void> w) -> asio::awaitable<bool> {
      co_await std::move(w);
      co_return true;
    };
    run(wrapped(std::move(work)));
  }

  asio::io_context io;
};

}  // namespace pelora::mail::testing
