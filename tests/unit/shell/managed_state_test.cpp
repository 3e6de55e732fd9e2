/*
 * Exercises a store that keeps one shared value per C++ type, looked up by type alone: null before
 * a value is stored, the first one from then on.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/managed_state.h"

namespace {

struct Engine {
  int id;
};
struct Other {};

TEST(ManagedState, KeepsOneValuePerTypeForTheWholeRun) {
  pelora::ManagedState state;
  EXPECT_EQ(state.get<Engine>(), nullptr);
  auto first = std::make_shared<Engine>(Engine{1});
  EXPECT_TRUE(state.manage(first));
  EXPECT_FALSE(state.manage(std::make_shared<Engine>(Engine{2}))) << "a second value of a type is refused";
  EXPECT_EQ(state.get<Engine>(), first);
  EXPECT_EQ(state.get<Other>(), nullptr);

  // Other threads (the command tasks) find the same value.
  std::shared_ptr<Engine> seen;
  // join() ends the thread before seen is read below, so the two threads never touch it at once.
  std::thread([&] { seen = state.get<Engine>(); }).join();
  EXPECT_EQ(seen, first);
}

}  // namespace
