/*
 * Follows plugins through a PluginRegistry, using recorders that write each hook call to a log
 * owned by the test. Plugins are added first, then setup_all runs them in turn until one does not
 * continue. window_created and exit_all reach the plugins whose set-up let the run go on. The log
 * thus shows the order of the calls and also which ones never came.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/plugin.h"

// The registry only passes the application handle through; a stand-in is enough here.
namespace pelora {
class Shell {};
}  // namespace pelora

namespace {

using pelora::SetupOutcome;

// log_ is a reference, so the tests declare the log before the registry that owns the recorders,
// and it outlives them.
struct Recorder final : pelora::Plugin {
  // The default outcome lets the set-up move on to the following plugin.
  Recorder(std::string n, std::vector<std::string>& log, SetupOutcome outcome = SetupOutcome::next())
      : name_(std::move(n)), log_(log), outcome_(std::move(outcome)) {}
  std::string_view name() const override { return name_; }
  SetupOutcome setup(pelora::Shell&) override {
    log_.push_back("setup " + name_);
    return outcome_;
  }
  void window_created(pelora::Shell&, std::string_view label) override {
    log_.push_back("window " + name_ + " " + std::string(label));
  }
  void exit(pelora::Shell&) override { log_.push_back("exit " + name_); }
  std::string name_;
  std::vector<std::string>& log_;
  SetupOutcome outcome_;
};

TEST(PluginRegistry, EveryStepRunsInRegistrationOrder) {
  std::vector<std::string> log;
  pelora::PluginRegistry registry;
  for (const char* n : {"single-instance", "window-state", "opener", "dialog", "fs", "notification", "pelora-push"})
    registry.add(std::make_unique<Recorder>(n, log));
  EXPECT_EQ(registry.names(), (std::vector<std::string_view>{"single-instance", "window-state", "opener", "dialog",
                                                              "fs", "notification", "pelora-push"}));
  EXPECT_TRUE(log.empty()) << "registering does no work";

  pelora::Shell shell;
  EXPECT_EQ(registry.setup_all(shell).kind, SetupOutcome::Kind::Continue);
  registry.window_created(shell, "main");
  registry.exit_all(shell);
  // Each step visits the whole list before the next step begins, and exit also runs from first to
  // last, not in reverse.
  std::vector<std::string> expected;
  for (const char* step : {"setup", "window", "exit"})
    for (const char* n : {"single-instance", "window-state", "opener", "dialog", "fs", "notification", "pelora-push"})
      expected.push_back(std::string(step) + " " + n + (std::string(step) == "window" ? " main" : ""));
  EXPECT_EQ(log, expected);
}

// A failure comes back with the plugin's name in front: "the call failed" from the plugin first
// reads "first: the call failed". Ending the process is no failure, so its error stays empty.
TEST(PluginRegistry, APluginThatDoesNotContinueStopsTheSetUp) {
  struct Case {
    SetupOutcome outcome;
    SetupOutcome::Kind kind;
    int status;
    std::string error;
  } cases[] = {
      {SetupOutcome::end_process(0), SetupOutcome::Kind::EndProcess, 0, ""},
      {SetupOutcome::fail("the call failed"), SetupOutcome::Kind::Fail, 0, "first: the call failed"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    pelora::PluginRegistry registry;
    registry.add(std::make_unique<Recorder>("first", log, c.outcome));
    registry.add(std::make_unique<Recorder>("second", log));
    pelora::Shell shell;
    SetupOutcome got = registry.setup_all(shell);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.exit_status, c.status);
    EXPECT_EQ(got.error, c.error);
    // Nothing after the stopping plugin was set up, so it gets no window hook and no exit step.
    registry.window_created(shell, "main");
    registry.exit_all(shell);
    EXPECT_EQ(log, (std::vector<std::string>{"setup first"}));
  }
}

// EXPECT_DEATH runs the second add in a child process and matches the text against what the child
// writes to stderr, so this process lives on. GoogleTest runs suites whose names end in DeathTest
// before the others.
TEST(PluginRegistryDeathTest, RegisteringOneNameTwiceIsABrokenInvariant) {
  std::vector<std::string> log;
  pelora::PluginRegistry registry;
  registry.add(std::make_unique<Recorder>("opener", log));
  EXPECT_DEATH(registry.add(std::make_unique<Recorder>("opener", log)),
               "error while running Pelora Mail: plugin registered twice: opener");
}

}  // namespace
