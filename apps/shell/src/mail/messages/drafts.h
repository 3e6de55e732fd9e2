#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "mail/commands/records.h"
#include "mail/error.h"
#include "mail/expected.h"
#include "mail/imap/client.h"
#include "mail/mod.h"

// Drafts of an external account: stored in its Drafts-role folder, flagged \Draft and \Seen.
namespace pelora::mail {

// ext_save_draft: builds the message (Bcc kept), then in the account's frame with the long cap,
// never run twice: appends it to the Drafts-role folder, finds its UID (APPENDUID, else a search
// for its Message-ID in the folder) and removes the draft it replaces. Answers the new UID, or
// none when the server reported none and the search found nothing.
//   the message cannot be built        -> the builder's error; nothing is contacted
//   no Drafts-role folder              -> "This account has no Drafts folder, so the draft couldn't be saved."
// The replaced draft is removed (marked \Deleted and expunged) only while that UID still carries
// \Draft in the Drafts folder: a stale or foreign UID never takes another message with it. A
// failure after the append leaves the new draft where it is.
asio::awaitable<Expected<std::optional<uint32_t>, MailError>> save_draft_command(Engine& engine,
                                                                                 const SaveDraftArgs& args);

// The highest UID of the selected folder whose Message-ID header holds `message_id` (given
// without angle brackets): UID SEARCH HEADER Message-ID "<message_id>". None without a hit.
asio::awaitable<Expected<std::optional<uint32_t>, MailError>> find_by_message_id(imap::Client& client,
                                                                                 const std::string& message_id);

}  // namespace pelora::mail
