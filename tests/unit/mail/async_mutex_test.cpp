// The slot lock: held across waits, served strictly in arrival order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "mail/session/async_mutex.h"

namespace {

using pelora::mail::AsyncLockHold;
using pelora::mail::AsyncMutex;
using namespace std::chrono_literals;

// Records the order in which the lock was granted. add takes a plain mutex because coroutines on
// different pool threads append to the same vector.
struct Log {
  std::mutex m;
  std::vector<int> order;
  void add(int i) {
    std::lock_guard g(m);
    order.push_back(i);
  }
};

// Takes the lock, notes its turn, keeps the lock across a wait, gives it back.
asio::awaitable<void> take_turn(AsyncMutex& mutex, Log& log, int i, std::atomic<int>& inside) {
  co_await mutex.lock();
  // No unlock call follows: hold gives the lock back when it is destroyed at the end of the
  // coroutine, after --inside, so the next holder counts from 0 to 1.
  AsyncLockHold hold(mutex);
  EXPECT_EQ(++inside, 1) << "two holders at once";
  log.add(i);
  // Suspends with the lock held, so that other coroutines get to run, reach lock() and have to
  // queue.
  asio::steady_timer pause(co_await asio::this_coro::executor, 1ms);
  co_await pause.async_wait(asio::use_awaitable);
  --inside;
}

// Nothing runs before io.run(), which then starts the coroutines in spawn order on one thread.
// Number 0 takes the free lock and pauses, so 1 to 19 queue behind it.
TEST(AsyncMutex, WaitersOnOneThreadResumeInArrivalOrder) {
  asio::io_context io;
  AsyncMutex mutex;
  Log log;
  std::atomic<int> inside{0};
  for (int i = 0; i < 20; ++i) asio::co_spawn(io, take_turn(mutex, log, i, inside), asio::detached);
  io.run();
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(log.order, expected);
  EXPECT_EQ(mutex.waiting(), 0u);
}

TEST(AsyncMutex, WaitersFromManyThreadsResumeInArrivalOrderAndNoNewcomerOvertakes) {
  asio::thread_pool pool(4);
  AsyncMutex mutex;
  Log log;
  std::atomic<int> inside{0};

  // The first holder keeps the lock until every waiter has queued.
  std::promise<void> release;
  auto released = release.get_future().share();
  auto first = [&]() -> asio::awaitable<void> {
    co_await mutex.lock();
    log.add(-1);
    // Polls with a timer, since blocking on the future would tie up one of the four pool threads.
    while (released.wait_for(0s) != std::future_status::ready) {
      asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    mutex.unlock();
  };
  asio::co_spawn(pool, first(), asio::detached);
  while (log.order.empty()) std::this_thread::sleep_for(1ms);

  // Each waiter starts on its own strand once the one before it is known to wait.
  constexpr int kWaiters = 30;
  for (int i = 0; i < kWaiters; ++i) {
    // Waiter i brings the queue to i + 1, and nobody leaves it while the first holder keeps the
    // lock. Spawning the next one only then fixes an arrival order that four threads would
    // otherwise leave open.
    asio::co_spawn(asio::make_strand(pool), take_turn(mutex, log, i, inside), asio::detached);
    while (mutex.waiting() != static_cast<size_t>(i + 1)) std::this_thread::sleep_for(100us);
  }
  release.set_value();
  // Waits for the outstanding coroutines, so log.order is complete when it is compared.
  pool.join();

  std::vector<int> expected{-1};
  for (int i = 0; i < kWaiters; ++i) expected.push_back(i);
  EXPECT_EQ(log.order, expected);
}

// No other coroutine exists here, so a lock() left waiting would never be woken and steps would
// stay below 2.
TEST(AsyncMutex, AFreeLockIsTakenAtOnceAndUnlockWithoutWaitersFreesIt) {
  asio::io_context io;
  AsyncMutex mutex;
  int steps = 0;
  auto twice = [&]() -> asio::awaitable<void> {
    co_await mutex.lock();
    ++steps;
    mutex.unlock();
    co_await mutex.lock();
    ++steps;
    mutex.unlock();
  };
  asio::co_spawn(io, twice(), asio::detached);
  io.run();
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(mutex.waiting(), 0u);
}

}  // namespace
