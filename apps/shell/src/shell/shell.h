#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/managed_state.h"
#include "app/plugin.h"
#include "assets/asset_table.h"
#include "bridge/native_commands.h"

namespace pelora {

class MainWindow;
class CommandBridge;

// The application handle: what plugins, the setup step and the window handlers reach the running
// program through. It lives on the main thread from the plugins' set-up until the process ends;
// only `state()` may be used from other threads.
class Shell {
 public:
  Shell(const AppConfig& config, const AssetTable& assets, const PageCapability& capability,
        std::vector<std::string> args, bool automation);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  const AppConfig& config() const { return config_; }
  const AssetTable& assets() const { return assets_; }
  // What the window `main` may call of the plugins' commands.
  const PageCapability& capability() const { return capability_; }
  ManagedState& state() { return state_; }
  // The process's command line as it was started.
  const std::vector<std::string>& args() const { return args_; }
  bool automation() const { return automation_; }

  // The window `main` while it exists; nullptr before it is created and after it is destroyed.
  MainWindow* main_window() const;

  // Ends the event loop. The plugins' exit steps then run and the process ends with `status`.
  void request_exit(int status);

  // Ends the program the way the user asks for it (Quit, or closing a window that nothing keeps
  // running): the page is first asked to keep what is being written (`__peloraBeforeQuit`), and the
  // loop ends when it has answered or after kPageSaveWaitMs at the latest. Without a page of our own
  // it ends at once.
  void quit(int status);
  static constexpr unsigned kPageSaveWaitMs = 3000;

 private:
  friend class ShellBuilder;
  const AppConfig& config_;
  const AssetTable& assets_;
  const PageCapability& capability_;
  std::vector<std::string> args_;
  bool automation_;
  ManagedState state_;
  std::unique_ptr<CommandBridge> bridge_;
  std::unique_ptr<MainWindow> main_window_;
  bool main_window_alive_ = false;
  bool exit_requested_ = false;
  bool quitting_ = false;
  int exit_status_ = 0;
  int quit_status_ = 0;
};

// Runs once on the main thread, on the event loop's first turn, right after the window `main` was
// created. It cannot fail.
using SetupStep = std::function<void(Shell&)>;

// Collects what the start-up registers, then runs the program.
class ShellBuilder {
 public:
  // Registration only records; no plugin does any work until run().
  ShellBuilder& plugin(std::unique_ptr<Plugin> plugin);
  ShellBuilder& setup(SetupStep step);
  // The mail engine's bodies of the `ext_` commands (see bridge/native_commands.h). Without them
  // every `ext_` command answers that it is not available.
  ShellBuilder& ext_commands(std::vector<bridge::ExtCommand> commands);

  // Every right the registered plugins and the shell's own operation groups declare; the page
  // capability is built from them.
  std::vector<PluginRights> rights() const;

  // Initialises the toolkit (an internal error without a display), sets the plugins up in
  // registration order (a plugin may end the process here, before any window exists), runs the
  // event loop — whose first turn creates the window `main` with the page interface and then runs
  // the setup step, so page calls are taken only after it — until an exit request, runs the
  // plugins' exit steps and ends the process with the request's status.
  [[noreturn]] void run(const GeneratedContext& context, int argc, char** argv);

 private:
  void first_turn(Shell& shell);
  PluginRegistry plugins_;
  SetupStep setup_;
  std::vector<bridge::ExtCommand> ext_commands_;
};

}  // namespace pelora
