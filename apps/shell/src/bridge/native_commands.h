#pragma once
// The seam between the shell's command table and the mail engine for other providers' accounts.
//
// The page calls thirteen commands whose names begin with `ext_`. The table (bridge/command_table.h)
// takes each call on the main thread and starts it as a task on the task runtime
// (app/task_runtime.h, an asio::thread_pool created on first use). On a worker thread the task
//   1. checks the call's top-level arguments against kExtArguments (missing key, wrong JSON type,
//      value out of range: rejected with the shell's text naming the command and the key);
//   2. finds the engine state (mail::Engine, managed state made by setup_app);
//   3. runs the engine's body for the name as a coroutine on the runtime (co_await'ing inside it
//      keeps running on the runtime's executor) and sends its answer back to the page, which
//      receives it on the main thread.
// Until the engine installs its bodies, every `ext_` call whose arguments fit is rejected with
// kExtNotAvailableText. A body that lets an exception escape is an internal error: the process ends.
//
// The engine plugs in with one registration at start-up (shell/startup.cpp):
//   builder.ext_commands(mail::ext_commands());
// where mail::ext_commands() answers one ExtCommand for each name it serves.
#include <array>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "bridge/arguments.h"
#include "bridge/command_answer.h"

namespace pelora::mail {
struct Engine;
}

namespace pelora::bridge {

// The body of one `ext_` command. It gets the engine state (alive until the process ends) and the
// page's argument object as sent (an object whose top-level keys passed kExtArguments; records such
// as `config` and `msg` are the body's to read), and answers JSON (CommandAnswer::json or
// json_text), raw bytes (CommandAnswer::bytes, `ext_attachment`) or an error text for the user
// (CommandAnswer::error).
using ExtCommandBody = std::function<asio::awaitable<CommandAnswer>(mail::Engine& engine, nlohmann::json args)>;

struct ExtCommand {
  std::string_view name;
  ExtCommandBody body;
};

inline constexpr std::array<std::string_view, 13> kExtCommandNames = {
    "ext_set_secret", "ext_forget", "ext_test",   "ext_folders", "ext_list",       "ext_get",    "ext_attachment",
    "ext_flags",      "ext_move",   "ext_delete", "ext_send",    "ext_save_draft", "ext_unseen",
};

// The top-level arguments of one `ext_` command, in the order they are read.
struct ExtArguments {
  std::string_view name;
  std::span<const ArgSpec> specs;
};
extern const std::array<ExtArguments, 13> kExtArguments;

// The rejection of an `ext_` call while the engine has not installed a body for it.
inline constexpr char kExtNotAvailableText[] =
    "Mail accounts of other providers are not available in this version of Pelora Mail.";

}  // namespace pelora::bridge
