#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "bridge/command_answer.h"

// The push plugin's nine commands. On the phone builds they register the device with the
// service's push relay; on the desktop each one answers that push is not supported.
namespace pelora::push {

// The plugin's name as the page addresses it: "plugin:pelora-push|<command>".
inline constexpr std::string_view kPluginName = "pelora-push";

enum class Command { Enable, Verification, Disable, Status, Clear, TakeOpen, Health, Test, OpenSettings };

// The command names in the order the plugin declares them.
inline constexpr std::array<std::string_view, 9> kCommands = {
    "enable", "verification", "disable", "status", "clear", "take_open", "health", "test", "open_settings"};

std::string_view command_name(Command c);

// The command a bare name stands for (exact, byte for byte), or nothing.
std::optional<Command> push_dispatch(std::string_view name);

// The payload a command hands to the platform layer, or the shell's rejection text when the call's
// arguments do not fit (the command's argument missing or of the wrong type; for `enable`, an
// account without one of its four text fields).
struct Payload {
  nlohmann::json value;
  std::optional<std::string> error;
};
Payload build_payload(Command c, const nlohmann::json& args);

// The platform layer every command awaits: a JSON value or an error text. The desktop's drops the
// payload and answers {"supported": false}; it never fails.
struct NativeAnswer {
  nlohmann::json value;
  std::optional<std::string> error;
};
asio::awaitable<NativeAnswer> call_native(nlohmann::json payload);

// One command, as one asynchronous task: reads its argument, awaits call_native, answers.
asio::awaitable<bridge::CommandAnswer> run_command(Command c, nlohmann::json args);

// Starts run_command as a detached task on the task runtime; the answer goes through `reply`.
void start_command(Command c, nlohmann::json args, bridge::Reply reply);

}  // namespace pelora::push
