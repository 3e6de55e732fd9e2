/*
 * Feeds a restart limiter made-up clock times, so its one-minute window is tested without waiting.
 */
#include <gtest/gtest.h>

#include "app/page_restarts.h"

namespace {

using pelora::PageRestarts;
using namespace std::chrono_literals;

TEST(PageRestarts, ThreeWithinAMinuteThenNoneUntilTheOldestIsAMinuteOld) {
  PageRestarts restarts;
  const auto t0 = PageRestarts::Clock::time_point{} + 1h;
  struct Case {
    std::chrono::seconds at;
    bool allowed;
  };
  // At 60 s the restart of 0 s has aged out, leaving 10, 20 and 60, so 61 s is refused. Refused
  // tries are not counted, or 60 s would fail too.
  for (const Case& c : {Case{0s, true}, Case{10s, true}, Case{20s, true}, Case{30s, false}, Case{59s, false},
                        Case{60s, true}, Case{61s, false}, Case{70s, true}, Case{200s, true}}) {
    EXPECT_EQ(restarts.allow(t0 + c.at), c.allowed) << "at " << c.at.count() << " s";
  }
}

}  // namespace
