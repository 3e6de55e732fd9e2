/*
 * Keeps allowed restart times oldest first; refused attempts are not recorded, so they never
 * lengthen the wait.
 */
#include "app/page_restarts.h"

namespace pelora {

bool PageRestarts::allow(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= kPageRestartWindow) recent_.pop_front();
  if (static_cast<int>(recent_.size()) >= kMaxPageRestarts) return false;
  recent_.push_back(now);
  return true;
}

}  // namespace pelora
