#include "mail/commands/ext_commands.h"

#include <string>

#include "mail/commands/answers.h"
#include "mail/commands/records.h"
#include "mail/folders/folders.h"
#include "mail/mod.h"
#include "mail/secrets/secrets.h"

namespace pelora::mail {
namespace {

using bridge::CommandAnswer;

asio::awaitable<CommandAnswer> set_secret_body(Engine& engine, nlohmann::json args) {
  auto read = read_set_secret_args(args);
  if (!read) co_return CommandAnswer::error(rejection_text("ext_set_secret", read.error()));
  co_await set_secret(engine, std::move(read->id), std::move(read->secret));
  co_return CommandAnswer::null();
}

asio::awaitable<CommandAnswer> forget_body(Engine& engine, nlohmann::json args) {
  auto read = read_forget_args(args);
  if (!read) co_return CommandAnswer::error(rejection_text("ext_forget", read.error()));
  co_await forget_secret(engine, std::move(read->id));
  co_return CommandAnswer::null();
}

asio::awaitable<CommandAnswer> folders_body(Engine& engine, nlohmann::json args) {
  auto read = read_folders_args(args);
  if (!read) co_return CommandAnswer::error(rejection_text("ext_folders", read.error()));
  auto folders = co_await folders_command(engine, read->config);
  if (!folders) co_return CommandAnswer::error(error_to_string(folders.error()));
  co_return CommandAnswer::json_text(answer_text(to_json(*folders)));
}

// A command of a later version: its arguments are read like those of every command, then it
// says it is not available.
template <class Args>
using Reader = ArgResult<Args> (*)(const nlohmann::json&);

template <class Args, Reader<Args> read>
asio::awaitable<CommandAnswer> not_available_body(std::string name, nlohmann::json args) {
  auto parsed = read(args);
  if (!parsed) co_return CommandAnswer::error(rejection_text(name, parsed.error()));
  co_return CommandAnswer::error(bridge::kExtNotAvailableText);
}

template <class Args, Reader<Args> read>
bridge::ExtCommand not_available(std::string_view name) {
  return {name, [name](Engine&, nlohmann::json args) {
            return not_available_body<Args, read>(std::string(name), std::move(args));
          }};
}

}  // namespace

std::vector<bridge::ExtCommand> ext_commands() {
  return {
      {"ext_set_secret", set_secret_body},
      {"ext_forget", forget_body},
      {"ext_folders", folders_body},
      not_available<TestArgs, read_test_args>("ext_test"),
      not_available<ListArgs, read_list_args>("ext_list"),
      not_available<GetArgs, read_get_args>("ext_get"),
      not_available<AttachmentArgs, read_attachment_args>("ext_attachment"),
      not_available<FlagsArgs, read_flags_args>("ext_flags"),
      not_available<MoveArgs, read_move_args>("ext_move"),
      not_available<DeleteArgs, read_delete_args>("ext_delete"),
      not_available<SendArgs, read_send_args>("ext_send"),
      not_available<SaveDraftArgs, read_save_draft_args>("ext_save_draft"),
      not_available<UnseenArgs, read_unseen_args>("ext_unseen"),
  };
}

}  // namespace pelora::mail
