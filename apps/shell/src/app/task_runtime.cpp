#include "app/task_runtime.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace pelora {
namespace {
std::atomic<bool> started{false};
}

asio::thread_pool& task_runtime() {
  // Never destroyed: the process ends with _exit while tasks may still be running.
  static asio::thread_pool* pool = [] {
    unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    auto* p = new asio::thread_pool(threads);
    started = true;
    return p;
  }();
  return *pool;
}

bool task_runtime_started() { return started; }

}  // namespace pelora
