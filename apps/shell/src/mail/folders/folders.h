#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "mail/commands/answers.h"
#include "mail/commands/records.h"
#include "mail/error.h"
#include "mail/expected.h"
#include "mail/mod.h"

// The folders of an external account: the listing with roles and counts, the role look-ups of
// the other commands, and opening a folder.
namespace pelora::mail {

// Lists the session's folders (LIST "" *), inbox first, with their roles, and with
// `with_counts` their message and unread counts (one STATUS per selectable folder). Replaces
// the connection's folders cache when the LIST succeeds.
asio::awaitable<Expected<std::vector<Folder>, MailError>> list_folders(Connection& connection, bool with_counts);

// The path of the folder holding `role` ("sent", "drafts", "trash", "junk" or "archive"), or
// none when the account has no such folder. Lists the folders (without counts) only when the
// session has not listed them yet; a listing already made is never refreshed here.
asio::awaitable<Expected<std::optional<std::string>, MailError>> folder_for_role(Connection& connection,
                                                                                 std::string role);

// What the server reported when a folder was selected; each as given, none when not given.
struct MailboxState {
  std::optional<uint32_t> exists;
  std::optional<uint32_t> recent;
  std::optional<uint32_t> unseen;
  std::optional<uint32_t> uid_next;
  std::optional<uint32_t> uid_validity;
  std::optional<std::vector<std::string>> flags;
  std::optional<std::vector<std::string>> permanent_flags;
  std::optional<uint64_t> highest_modseq;
};

// SELECTs `path` (sent exactly as listed). A folder the server refuses to open answers
// "The folder "<decoded path>" doesn't exist on the server."; other failures keep their error.
asio::awaitable<Expected<MailboxState, MailError>> select_folder(imap::Client& client, std::string path);

// The command ext_folders: the account's folders with roles and counts, in the frame.
asio::awaitable<Expected<std::vector<Folder>, MailError>> folders_command(Engine& engine, const Account& account);

}  // namespace pelora::mail
