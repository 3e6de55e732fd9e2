#pragma once
#include <functional>

namespace pelora {

// Work for the main thread: run by its event loop, in the order it was posted, never inline.
using MainThreadTask = std::function<void()>;
using MainThreadPoster = std::function<void(MainThreadTask)>;

// Installs how work reaches the main thread (the toolkit layer at start; tests their own queue).
// Called before any other thread can post.
void set_main_thread_poster(MainThreadPoster poster);

// Hands `task` to the main thread. May be called from any thread.
void post_to_main(MainThreadTask task);

}  // namespace pelora
