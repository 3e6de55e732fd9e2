#pragma once
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command_call.h"
#include "bridge/native_commands.h"

namespace pelora::bridge {

// What the program's own commands need of the running shell.
class CommandHost {
 public:
  virtual ~CommandHost() = default;
  // Ends the program with `status` once the page has kept what is being written (a short wait at
  // most), then the plugins' exit steps run and the process ends. Main thread.
  virtual void request_exit(int status) = 0;
  // Hands a print request for the page of `window`'s web view to the main loop and returns; an
  // error text when it cannot be handed over. Main thread.
  virtual std::optional<std::string> print(std::string_view window) = 0;
  // The mail engine state, or nullptr while there is none. Any thread.
  virtual mail::Engine* engine() = 0;
};

// The program's own commands: `quit_app`, `print_page` and `store_build`, answered on the main
// thread, and the thirteen `ext_` commands, each started as a task on the task runtime.
class CommandTable {
 public:
  // `ext` holds the engine's bodies; a name outside kExtCommandNames or given twice is an internal
  // error.
  CommandTable(CommandHost& host, std::vector<ExtCommand> ext);

  // Takes one call on the main thread and answers at once whether it took it. A name of the table
  // (compared whole, exact and case-sensitive) is taken and answered through the call's reply (an
  // `ext_` command later, from its task); any other name is not taken and the call is left alone.
  bool invoke_handler(CommandCall& call);

  // Whether `name` is one of the table's sixteen names.
  static bool knows(std::string_view name);

 private:
  void start_ext(CommandCall& call);
  CommandHost& host_;
  std::vector<ExtCommand> ext_;
};

// A task that let an exception escape met an internal error: ends the process with its message.
[[noreturn]] void fatal_from_exception(std::exception_ptr failure);

// The text a call of a name that no table knows is rejected with.
std::string unknown_command_text(std::string_view name);

}  // namespace pelora::bridge
