#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command_call.h"
#include "security/capability.h"

namespace pelora {

// The application handle that plugins and the setup step receive. It is defined by the toolkit
// layer (shell/shell.h); nothing here looks inside it.
class Shell;

// What a plugin's set-up tells the start-up.
struct SetupOutcome {
  enum class Kind { Continue, EndProcess, Fail };
  Kind kind = Kind::Continue;
  int exit_status = 0;  // EndProcess: the status the process ends with
  std::string error;    // Fail: why

  static SetupOutcome next() { return {}; }
  static SetupOutcome end_process(int status) { return {Kind::EndProcess, status, {}}; }
  static SetupOutcome fail(std::string why) { return {Kind::Fail, 0, std::move(why)}; }
};

// One of the shell's plugins: a module with a set-up that runs before the event loop, a hook for
// each window as it is created, a command dispatch for the page, and an exit step. All hooks run on
// the main thread.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual SetupOutcome setup(Shell&) { return SetupOutcome::next(); }
  // The window `label` exists but is not shown yet.
  virtual void window_created(Shell&, std::string_view /*label*/) {}
  virtual void exit(Shell&) {}

  // The rights the plugin declares for its page commands; the page capability picks from them.
  // Read once at start, before the configuration is built. Default: none.
  virtual PluginRights rights() const { return {std::string(name()), {}, {}}; }

  // A page call of "plugin:<name>|<command>" that the page capability allowed; `call.command` is
  // the bare command name. False: the plugin has no such command, the call is left untouched and
  // the shell rejects it. True: the plugin answers the call through `call.reply`, at once or later
  // (taking the named arguments out of the call and rejecting it when they do not fit).
  virtual bool dispatch(Shell&, bridge::CommandCall& /*call*/) { return false; }

  // A script the shell injects into every page of the window at document start, after its own
  // page interface, in registration order. Default: none.
  virtual std::string_view page_script() const { return {}; }
};

// The plugins in registration order. Set-up, window hooks and exit steps run in that same order.
class PluginRegistry {
 public:
  void add(std::unique_ptr<Plugin> plugin);

  // Sets the plugins up one after the other. Stops at the first plugin that does not continue and
  // answers its outcome (a failure's error is prefixed with the plugin's name).
  SetupOutcome setup_all(Shell& shell);
  void window_created(Shell& shell, std::string_view label);
  // Runs the exit step of every plugin that was set up.
  void exit_all(Shell& shell);

  std::vector<std::string_view> names() const;
  // Every plugin's declared rights and page script, in registration order.
  std::vector<PluginRights> rights() const;
  std::vector<std::string_view> page_scripts() const;
  Plugin* find(std::string_view name) const;

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  size_t set_up_ = 0;
};

}  // namespace pelora
