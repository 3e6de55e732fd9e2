#pragma once
// A stand-in for the toolkit's main loop: work posted to the main thread waits in a queue until
// the test runs it on its own thread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "app/main_thread.h"

namespace pelora::testing {

class MainThreadQueue {
 public:
  MainThreadQueue() {
    set_main_thread_poster([this](MainThreadTask task) {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      ready_.notify_all();
    });
  }
  ~MainThreadQueue() { set_main_thread_poster({}); }

  // Runs posted work until `done` holds or `timeout` passes; answers `done()`. The limit only
  // catches a hang: it allows a machine at a load of 40 on 8 cores.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      MainThreadTask task;
      {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return done();
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return true;
  }

  // Runs whatever is queued now.
  void run_pending() {
    for (;;) {
      MainThreadTask task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<MainThreadTask> tasks_;
};

}  // namespace pelora::testing
