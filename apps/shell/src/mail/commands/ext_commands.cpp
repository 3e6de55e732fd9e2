/*
 * Runs the mail commands the page can call. Each body is a coroutine that goes the same way: read
 * the JSON arguments into a typed record, answer with a rejection text if that fails, await the
 * engine's work, then turn its result into an answer of null, JSON text, bytes or an error. The
 * table at the end ties each command name to its body. A name is written twice, in the table and
 * in the body's rejection text, and the two must be kept equal by hand.
 */
#include "mail/commands/ext_commands.h"

#include <string>

#include "mail/commands/answers.h"
#include "mail/commands/records.h"
#include "mail/connection_check.h"
#include "mail/folders/folders.h"
#include "mail/messages/changes.h"
#include "mail/messages/drafts.h"
#include "mail/messages/list.h"
#include "mail/messages/read.h"
#include "mail/messages/send.h"
#include "mail/mod.h"
#include "mail/secrets/secrets.h"

namespace pelora::mail {
namespace {

using bridge::CommandAnswer;

// args is taken by value so that it lives in the coroutine's frame across every wait. The engine
// is held by reference and has to outlive the body.
asio::awaitable<CommandAnswer> set_secret_body(Engine& engine, nlohmann::json args) {
  auto read = read_set_secret_args(args);
  if (!read) co_return CommandAnswer::error(rejection_text("ext_set_secret", read.error()));
  // The id and the secret are moved out of the read record, which must not be used after this
  // line.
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
  // Two kinds of failure stay apart in each body: bad arguments are worded by rejection_text with
  // the command's name, failed work by error_to_string.
  if (!folders) co_return CommandAnswer::error(error_to_string(folders.error()));
  co_return CommandAnswer::json_text(answer_text(to_json(*folders)));
}

asio::awaitable<CommandAnswer> list_body(Engine& engine, nlohmann::json args) {
  auto read = read_list_args(args);
  if (!read) co_return CommandAnswer::error(rejection_text("ext_list", read.error()));
  auto page = co_await list_command(engine, *read);
  if (!page) co_return CommandAnswer::error(error_to_string(page.error()));
  // Takes the overload that writes a page directly, without to_json. Wrapping the page in to_json
  // would give the same text by the slower way.
  co_return CommandAnswer::json_text(answer_text(*page));
}

asio::awaitable<CommandAnswer> get_body(Engine& engine, nlohmann::json args) {
  auto read = read_get_args(args);
  if (!read) co_return CommandAnswer::error(rejection_text("ext_get", read.error()));
  auto detail = co_await get_command(engine, *read);
  if (!detail) co_return CommandAnswer::error(error_to_string(detail.error()));
  co_return CommandAnswer::json_text(answer_text(to_json(*detail)));
}

asio::awaitable<CommandAnswer> attachment_body(Engine& engine, nlohmann::json args) {
  auto read = read_attachment_args(args);
  if (!read) co_return CommandAnswer::error(rejection_text("ext_attachment", read.error()));
  auto content = co_await attachment_command(engine, *read);
  if (!content) co_return CommandAnswer::error(error_to_string(content.error()));
  // Answered as raw bytes and not as JSON, so the content needs no text encoding on its way out.
  co_return CommandAnswer::bytes(std::vector<uint8_t>(content->begin(), content->end()));
}

// A command that answers null once its work is done.
CommandAnswer null_or_error(const Expected<Done, MailError>& done) {
  // Shared by the commands that change messages and have no result to report beyond success.
  return done ? CommandAnswer::null() : CommandAnswer::error(error_to_string(done.error()));
}

asio::awaitable<CommandAnswer> flags_body(Engine& engine, nlohmann::json args) {
  auto read = read_flags_args(args);
  if (!read) co_return CommandAnswer::error(rejection_text("ext_flags", read.error()));
  // The awaited result is a temporary that lives until the whole statement ends, so passing it on
  // by reference holds.
  co_return null_or_error(co_await flags_command(engine, *read));
}

asio::awaitable<CommandAnswer> move_body(Engine& engine, nlohmann::json args) {
  auto read = read_move_args(args);
  if (!read) co_return CommandAnswer::error(rejection_text("ext_move", read.error()));
  co_return null_or_error(co_await move_command(engine, *read));
}

asio::awaitable<CommandAnswer> delete_body(Engine& engine, nlohmann::json args) {
  auto read = read_delete_args(args);
  if (!read) co_return CommandAnswer::error(rejection_text("ext_delete", read.error()));
  co_return null_or_error(co_await delete_command(engine, *read));
}

asio::awaitable<CommandAnswer> unseen_body(Engine& engine, nlohmann::json args) {
  auto read = read_unseen_args(args);
  if (!read) co_return CommandAnswer::error(rejection_text("ext_unseen", read.error()));
  auto unseen = co_await unseen_command(engine, read->config);
  if (!unseen) co_return CommandAnswer::error(error_to_string(unseen.error()));
  // The count and the uid list go out together in one object, through the JSON tree like the
  // folders.
  co_return CommandAnswer::json_text(answer_text(to_json(*unseen)));
}

asio::awaitable<CommandAnswer> test_body(Engine& engine, nlohmann::json args) {
  auto read = read_test_args(args);
  if (!read) co_return CommandAnswer::error(rejection_text("ext_test", read.error()));
  auto result = co_await test_command(engine, *read);
  // This error is passed on as it is, while the other bodies first turn theirs into text with
  // error_to_string.
  if (!result) co_return CommandAnswer::error(std::move(result).error());
  co_return CommandAnswer::json_text(answer_text(to_json(*result)));
}

// null once the message was delivered and its copy filed; {"copySaved": false, "error": text} when it
// was delivered but its copy could not be filed in Sent.
asio::awaitable<CommandAnswer> send_body(Engine& engine, nlohmann::json args) {
  auto read = read_send_args(args);
  if (!read) co_return CommandAnswer::error(rejection_text("ext_send", read.error()));
  auto sent = co_await send_command(engine, *read);
  if (!sent) co_return CommandAnswer::error(error_to_string(sent.error()));
  // Success with an error inside is the half-done case: the outer result tells of the delivery,
  // the inner one of the copy.
  if (!sent->error) co_return CommandAnswer::null();
  // The library reads a braced list of pairs that each begin with text as an object, so this makes
  // two keys and not nested arrays.
  co_return CommandAnswer::json_text(answer_text(AnswerJson{{"copySaved", false}, {"error", mail_error_text(*sent->error)}}));
}

asio::awaitable<CommandAnswer> save_draft_body(Engine& engine, nlohmann::json args) {
  auto read = read_save_draft_args(args);
  if (!read) co_return CommandAnswer::error(rejection_text("ext_save_draft", read.error()));
  auto uid = co_await save_draft_command(engine, *read);
  if (!uid) co_return CommandAnswer::error(error_to_string(uid.error()));
  // The result has two layers: the first * passes the error check and the second opens the
  // optional uid. A bare number is valid JSON, so uid 42 is answered as 42; no uid is answered as
  // null.
  if (!*uid) co_return CommandAnswer::null();
  co_return CommandAnswer::json_text(std::to_string(**uid));
}

}  // namespace

// A new command needs its body above and an entry here; a body without an entry cannot be reached
// by name.
std::vector<bridge::ExtCommand> ext_commands() {
  return {
      {"ext_set_secret", set_secret_body},
      {"ext_forget", forget_body},
      {"ext_folders", folders_body},
      {"ext_test", test_body},
      {"ext_list", list_body},
      {"ext_get", get_body},
      {"ext_attachment", attachment_body},
      {"ext_flags", flags_body},
      {"ext_move", move_body},
      {"ext_delete", delete_body},
      {"ext_unseen", unseen_body},
      {"ext_send", send_body},
      {"ext_save_draft", save_draft_body},
  };
}

}  // namespace pelora::mail
