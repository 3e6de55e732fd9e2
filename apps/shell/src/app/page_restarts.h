#pragma once
#include <chrono>
#include <deque>

namespace pelora {

// How often the window's page is loaded again after its web process ended unasked (a crash, the
// memory limit, the sandbox refusing it): at most `kMaxPageRestarts` times within
// `kPageRestartWindow`, so that a page that ends its process at every load leaves the window
// instead of loading in a loop.
inline constexpr int kMaxPageRestarts = 3;
inline constexpr std::chrono::seconds kPageRestartWindow{60};

class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;
  // Whether the page may be loaded again now; counts the restart when it may.
  bool allow(Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;
};

}  // namespace pelora
