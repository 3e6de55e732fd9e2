// Blocking work handed to the pool: its result comes back as soon as it is ready, also to callers
// on an executor with several threads, and a call that outlasts its deadline is given up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>

#include "mail/net/blocking.h"

namespace {

using namespace pelora::mail;
using namespace std::chrono_literals;

// Counts finished calls and lets the test wait for a number of them.
struct Finished {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  int wrong = 0;
  void add(bool right) {
    std::lock_guard lock(m);
    ++count;
    if (!right) ++wrong;
    cv.notify_all();
  }
  bool wait_for(int n, std::chrono::seconds limit) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [&] { return count >= n; });
  }
};

TEST(BlockingWork, QuickResultsReachCallersOnAPoolOfSeveralThreadsAtOnce) {
  // The deadline is an hour away: a result handed over before the wait began would leave its
  // caller waiting for it, and the calls below would not finish in time.
  asio::thread_pool callers(8);
  Finished finished;
  constexpr int kCalls = 5000;
  for (int i = 0; i < kCalls; ++i) {
    asio::co_spawn(
        callers.get_executor(),
        [&finished, i]() -> asio::awaitable<void> {
          auto got = co_await run_blocking_until<int>(Clock::now() + 1h, [i] { return i * 2; });
          finished.add(got == std::optional<int>(i * 2));
        },
        asio::detached);
  }
  ASSERT_TRUE(finished.wait_for(kCalls, 30s)) << finished.count << " of " << kCalls << " calls came back";
  EXPECT_EQ(finished.wrong, 0);
  callers.join();
}

TEST(BlockingWork, ACallThatOutlastsItsDeadlineIsGivenUp) {
  asio::thread_pool callers(2);
  Finished finished;
  asio::co_spawn(
      callers.get_executor(),
      [&finished]() -> asio::awaitable<void> {
        auto got = co_await run_blocking_until<int>(Clock::now() + 50ms, [] {
          std::this_thread::sleep_for(500ms);
          return 1;
        });
        finished.add(!got.has_value());
      },
      asio::detached);
  ASSERT_TRUE(finished.wait_for(1, 30s));
  EXPECT_EQ(finished.wrong, 0);
  callers.join();
}

}  // namespace
