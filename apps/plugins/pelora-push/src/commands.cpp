/*
 * Takes a push command from its bare name to the answer the page receives. The name is matched to
 * a Command, start_command spawns run_command on the task runtime, and run_command has
 * build_payload check the arguments before it awaits call_native. Argument errors and platform
 * errors both come back as ordinary error answers, while an exception that escapes the task goes
 * to bridge::fatal_from_exception.
 */
#include "pelora_push/commands.h"

#include <exception>

#include <asio/co_spawn.hpp>

#include "app/task_runtime.h"
#include "bridge/arguments.h"
#include "bridge/command_names.h"
#include "bridge/command_table.h"

namespace pelora::push {
namespace {

std::string page_key(Command c) { return bridge::plugin_command_key(kPluginName, command_name(c)); }

// The plugin's account record: the object {server, auth, email, installId} (other keys ignored) or
// the array of these four texts in that order.
Payload read_account(const std::string& command, const nlohmann::json& args) {
  constexpr std::array<const char*, 4> kFields = {"server", "auth", "email", "installId"};
  const nlohmann::json* account = nullptr;
  if (args.is_object())
    if (auto it = args.find("account"); it != args.end()) account = &*it;
  // Null arguments pass this test and have already left account unset, so they end in the "is
  // missing" error below. A list, text or number as the whole argument gets the not-an-object
  // error instead.
  if (!args.is_null() && !args.is_object()) return {{}, bridge::arguments_not_an_object(command)};
  if (!account) return {{}, bridge::argument_error(command, "account", "is missing")};

  nlohmann::json out = nlohmann::json::object();
  if (account->is_object()) {
    // Fields are checked in kFields order, so the first bad one decides the error text. Copying by
    // name drops other keys; empty text is accepted.
    for (const char* f : kFields) {
      auto it = account->find(f);
      std::string key = std::string("account.") + f;
      if (it == account->end()) return {{}, bridge::argument_error(command, key, "is missing")};
      if (!it->is_string()) return {{}, bridge::argument_error(command, key, "must be text")};
      out[f] = *it;
    }
    return {std::move(out), std::nullopt};
  }
  // The list form needs exactly four entries, and position decides the field: entry 2 becomes
  // "email". A list of three or five falls through to the general error at the end.
  if (account->is_array() && account->size() == kFields.size()) {
    for (size_t i = 0; i < kFields.size(); ++i) {
      if (!(*account)[i].is_string())
        return {{}, bridge::argument_error(command, "account[" + std::to_string(i) + "]", "must be text")};
      out[kFields[i]] = (*account)[i];
    }
    return {std::move(out), std::nullopt};
  }
  return {{},
          bridge::argument_error(command, "account",
                                 "must be an object with the texts server, auth, email and installId, or a list of "
                                 "these four texts")};
}

Payload one_text(const std::string& command, const nlohmann::json& args, const char* key) {
  auto arg = bridge::text_argument(command, args, key);
  if (arg.error) return {{}, std::move(arg.error)};
  return {nlohmann::json{{key, std::move(arg.value)}}, std::nullopt};
}

}  // namespace

// Indexes by enumerator value, so Command and kCommands must keep the same order: TakeOpen is 5
// and kCommands[5] is "take_open".
std::string_view command_name(Command c) { return kCommands[static_cast<size_t>(c)]; }

// Choosing by length first leaves at most three comparisons. A new command must go under the case
// of its exact length, or its name is never matched.
std::optional<Command> push_dispatch(std::string_view name) {
  switch (name.size()) {
    case 4:
      if (name == "test") return Command::Test;
      break;
    case 5:
      if (name == "clear") return Command::Clear;
      break;
    case 6:
      if (name == "enable") return Command::Enable;
      if (name == "status") return Command::Status;
      if (name == "health") return Command::Health;
      break;
    case 7:
      if (name == "disable") return Command::Disable;
      break;
    case 9:
      if (name == "take_open") return Command::TakeOpen;
      break;
    case 12:
      if (name == "verification") return Command::Verification;
      break;
    case 13:
      if (name == "open_settings") return Command::OpenSettings;
      break;
  }
  return std::nullopt;
}

Payload build_payload(Command c, const nlohmann::json& args) {
  const std::string command = page_key(c);
  switch (c) {
    case Command::Enable:
      return read_account(command, args);
    case Command::Verification:
    case Command::Disable:
    case Command::Test:
      return one_text(command, args, "email");
    case Command::OpenSettings:
      return one_text(command, args, "kind");
    case Command::Status:
    case Command::Clear:
    case Command::TakeOpen:
    case Command::Health:
      return {nullptr, std::nullopt};  // arguments, if any, are ignored
  }
  return {nullptr, std::nullopt};
}

// Both parameters are taken by value so that the coroutine frame owns them for as long as the task
// is suspended.
asio::awaitable<bridge::CommandAnswer> run_command(Command c, nlohmann::json args) {
  Payload payload = build_payload(c, args);
  if (payload.error) co_return bridge::CommandAnswer::error(*payload.error);
  NativeAnswer answer = co_await call_native(std::move(payload.value));
  if (answer.error) co_return bridge::CommandAnswer::error(*answer.error);
  co_return bridge::CommandAnswer::json(answer.value);
}

void start_command(Command c, nlohmann::json args, bridge::Reply reply) {
  asio::co_spawn(task_runtime(), run_command(c, std::move(args)),
                 [reply = std::move(reply)](std::exception_ptr failure, bridge::CommandAnswer answer) {
                   // The failure is looked at first because, after an exception, answer is only a
                   // default-constructed value and not a result.
                   if (failure) bridge::fatal_from_exception(failure);
                   reply.send(std::move(answer));
                 });
}

}  // namespace pelora::push
