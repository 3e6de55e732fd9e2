/*
 * Answers the program's own commands and starts the mail engine's commands as tasks.
 * invoke_handler deals with quit_app, print_page and store_build itself and passes a name listed
 * in kExtArguments to start_ext. That finds the body, moves the arguments and the reply out of the
 * call, and spawns run_ext on the task runtime; its result goes back through the reply. The
 * constructor checks the engine's list once, and ext_ is not changed after that, which lets a
 * running task keep a pointer into it.
 */
#include "bridge/command_table.h"

#include <algorithm>
#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "app/fatal.h"
#include "app/main_thread.h"
#include "app/task_runtime.h"

namespace pelora::bridge {
namespace {

// The order here is also the order in the rejection text. The spec for flag holds a span over this
// array, so it needs static storage.
constexpr std::string_view kFlags[] = {"seen", "flagged", "answered"};

constexpr ArgSpec kSetSecret[] = {{"id", ArgKind::Text}, {"secret", ArgKind::Text}};
constexpr ArgSpec kForget[] = {{"id", ArgKind::Text}};
constexpr ArgSpec kTest[] = {{"config", ArgKind::Object}, {"secret", ArgKind::Text}};
constexpr ArgSpec kFolders[] = {{"config", ArgKind::Object}};
constexpr ArgSpec kList[] = {{"config", ArgKind::Object},
                             {"folder", ArgKind::Text},
                             {"position", ArgKind::OptionalU32},
                             {"limit", ArgKind::OptionalU32},
                             {"search", ArgKind::OptionalText}};
constexpr ArgSpec kGet[] = {{"config", ArgKind::Object}, {"folder", ArgKind::Text}, {"uid", ArgKind::U32}};
constexpr ArgSpec kAttachment[] = {
    {"config", ArgKind::Object}, {"folder", ArgKind::Text}, {"uid", ArgKind::U32}, {"partId", ArgKind::Text}};
constexpr ArgSpec kFlagsArgs[] = {{"config", ArgKind::Object},
                                  {"folder", ArgKind::Text},
                                  {"uids", ArgKind::U32List},
                                  {"flag", ArgKind::OneOf, kFlags},
                                  {"on", ArgKind::Boolean}};
constexpr ArgSpec kMove[] = {
    {"config", ArgKind::Object}, {"folder", ArgKind::Text}, {"uids", ArgKind::U32List}, {"target", ArgKind::Text}};
constexpr ArgSpec kDelete[] = {{"config", ArgKind::Object}, {"folder", ArgKind::Text}, {"uids", ArgKind::U32List}};
constexpr ArgSpec kSend[] = {{"config", ArgKind::Object}, {"msg", ArgKind::Object}};
constexpr ArgSpec kSaveDraft[] = {
    {"config", ArgKind::Object}, {"msg", ArgKind::Object}, {"replaceUid", ArgKind::OptionalU32}};
constexpr ArgSpec kUnseen[] = {{"config", ArgKind::Object}};

// Only knows reads this list; invoke_handler compares the names itself, so a new command has to be
// added in both places.
constexpr std::string_view kOwnCommands[] = {"quit_app", "print_page", "store_build"};

const ExtArguments* ext_arguments(std::string_view name) {
  for (const auto& e : kExtArguments)
    if (e.name == name) return &e;
  return nullptr;
}

// One `ext_` call on a worker thread of the runtime: read, find the engine and the body, run it.
asio::awaitable<CommandAnswer> run_ext(std::string name, nlohmann::json args, CommandHost* host,
                                       const ExtCommandBody* body) {
  // Not null, because invoke_handler starts a task only for a name in kExtArguments. The name and
  // args are taken by value since the coroutine runs on after the call that started it has
  // returned.
  const ExtArguments* spec = ext_arguments(name);
  // Checked before the engine and the body, so a misfit is reported even while there is no engine.
  // Each spec list has a required key, so null args never get past this line.
  if (auto error = check_arguments(name, args, spec->specs)) co_return CommandAnswer::error(*error);
  mail::Engine* engine = host->engine();
  if (!engine) co_return CommandAnswer::error(name + ": the mail engine is not ready.");
  if (!body) co_return CommandAnswer::error(kExtNotAvailableText);
  co_return co_await (*body)(*engine, std::move(args));
}

}  // namespace

[[noreturn]] void fatal_from_exception(std::exception_ptr failure) {
  std::string text = "error while running Pelora Mail: ";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    text += e.what();
  } catch (...) {
    text += "a command failed with an unknown exception";
  }
  fatal(text);
}

// A name must stand both here and in kExtCommandNames: this table decides what invoke_handler
// takes, the other what knows and the constructor accept.
const std::array<ExtArguments, 13> kExtArguments = {{
    {"ext_set_secret", kSetSecret},
    {"ext_forget", kForget},
    {"ext_test", kTest},
    {"ext_folders", kFolders},
    {"ext_list", kList},
    {"ext_get", kGet},
    {"ext_attachment", kAttachment},
    {"ext_flags", kFlagsArgs},
    {"ext_move", kMove},
    {"ext_delete", kDelete},
    {"ext_send", kSend},
    {"ext_save_draft", kSaveDraft},
    {"ext_unseen", kUnseen},
}};

std::string unknown_command_text(std::string_view name) {
  return "Unknown command \"" + std::string(name) + "\".";
}

CommandTable::CommandTable(CommandHost& host, std::vector<ExtCommand> ext) : host_(host), ext_(std::move(ext)) {
  // A command missing from ext is allowed, and run_ext rejects its calls later. Comparing each
  // entry with the earlier ones finds a duplicate at its second place.
  for (size_t i = 0; i < ext_.size(); ++i) {
    const auto& c = ext_[i];
    if (std::find(kExtCommandNames.begin(), kExtCommandNames.end(), c.name) == kExtCommandNames.end())
      fatal("error while running Pelora Mail: the mail engine offers an unknown command " + std::string(c.name));
    if (!c.body) fatal("error while running Pelora Mail: the mail engine's command " + std::string(c.name) + " has no body");
    for (size_t j = 0; j < i; ++j)
      if (ext_[j].name == c.name)
        fatal("error while running Pelora Mail: the mail engine offers " + std::string(c.name) + " twice");
  }
}

bool CommandTable::knows(std::string_view name) {
  return std::find(std::begin(kOwnCommands), std::end(kOwnCommands), name) != std::end(kOwnCommands) ||
         std::find(kExtCommandNames.begin(), kExtCommandNames.end(), name) != kExtCommandNames.end();
}

bool CommandTable::invoke_handler(CommandCall& call) {
  const std::string& name = call.name;
  if (name == "quit_app") {
    call.reply.send(CommandAnswer::null());
    // Posted after the answer, so the answer is on its way before the loop ends.
    post_to_main([host = &host_] { host->request_exit(0); });
    return true;
  }
  if (name == "print_page") {
    if (call.window.empty()) {
      call.reply.reject("print_page: the call does not come from a window.");
      return true;
    }
    if (auto error = host_.print(call.window))
      call.reply.reject(*error);
    else
      call.reply.send(CommandAnswer::null());
    return true;
  }
  if (name == "store_build") {
    call.reply.send(CommandAnswer::json_text("false"));
    return true;
  }
  // start_ext moves args and reply out of the call, so nothing may answer through the call
  // afterwards.
  if (ext_arguments(name)) {
    start_ext(call);
    return true;
  }
  return false;
}

void CommandTable::start_ext(CommandCall& call) {
  // Stays null when the engine gave no body for this name, which run_ext turns into a rejection.
  // The task holds bare pointers to the host and into ext_, so both must outlive it.
  const ExtCommandBody* body = nullptr;
  for (const auto& c : ext_)
    if (c.name == call.name) body = &c.body;
  // The table neither waits for the task nor keeps a handle to it.
  asio::co_spawn(task_runtime(), run_ext(call.name, std::move(call.args), &host_, body),
                 [reply = std::move(call.reply)](std::exception_ptr failure, CommandAnswer answer) {
                   // An escaped exception ends the process instead of rejecting the call.
                   // Otherwise the answer may be sent from a worker thread, as Reply passes it on
                   // to the main thread.
                   if (failure) fatal_from_exception(failure);
                   reply.send(std::move(answer));
                 });
}

}  // namespace pelora::bridge
