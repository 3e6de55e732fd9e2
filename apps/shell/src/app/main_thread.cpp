/*
 * Holds the process-wide function that carries work to the main thread.
 */
#include "app/main_thread.h"

#include "app/fatal.h"

namespace pelora {
namespace {
// Created on first use; replacing its value is not locked against concurrent posts.
MainThreadPoster& poster() {
  static MainThreadPoster instance;
  return instance;
}
}  // namespace

void set_main_thread_poster(MainThreadPoster p) { poster() = std::move(p); }

void post_to_main(MainThreadTask task) {
  const MainThreadPoster& p = poster();
  if (!p) fatal("error while running Pelora Mail: work was posted to the main thread before it was ready");
  p(std::move(task));
}

}  // namespace pelora
