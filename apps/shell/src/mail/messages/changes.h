#pragma once
#include <asio/awaitable.hpp>

#include "mail/commands/answers.h"
#include "mail/commands/records.h"
#include "mail/error.h"
#include "mail/expected.h"
#include "mail/mod.h"

// The commands that change messages or count the unread ones, each in the account's frame with
// the short cap.
namespace pelora::mail {

// ext_flags: sets (`on`) or clears one flag on the messages of one folder.
asio::awaitable<Expected<Done, MailError>> flags_command(Engine& engine, const FlagsArgs& args);

// ext_move: moves the messages of `folder` to `target`.
asio::awaitable<Expected<Done, MailError>> move_command(Engine& engine, const MoveArgs& args);

// ext_delete: moves the messages to the account's Trash folder; removes them for good when the
// account has none or they are in it already.
asio::awaitable<Expected<Done, MailError>> delete_command(Engine& engine, const DeleteArgs& args);

// The most UIDs the unread answer names.
inline constexpr size_t kUnseenUidsShown = 20;

// ext_unseen: the number of unseen, undeleted messages of "INBOX" and the highest of their UIDs.
asio::awaitable<Expected<UnseenInbox, MailError>> unseen_command(Engine& engine, const Account& account);

// The answer made of a search's hits: the distinct UIDs counted, the highest kUnseenUidsShown
// named, highest first.
UnseenInbox unseen_inbox(std::vector<uint32_t> hits);

}  // namespace pelora::mail
