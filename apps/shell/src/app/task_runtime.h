#pragma once
#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>

namespace pelora {

// The multi-threaded asynchronous runtime on whose worker threads the page's native commands run
// (the mail engine's commands, the push plugin's). It is created the first time a task is started
// and lives until the process ends; tasks are never cancelled and are abandoned at exit.
asio::thread_pool& task_runtime();

// Whether the runtime has been created yet.
bool task_runtime_started();

}  // namespace pelora
