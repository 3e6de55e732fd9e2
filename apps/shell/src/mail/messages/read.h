#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "mail/commands/answers.h"
#include "mail/commands/records.h"
#include "mail/error.h"
#include "mail/expected.h"
#include "mail/imap/decode.h"
#include "mail/mod.h"

// Reading one stored message: ext_get and ext_attachment, and the download they share with the
// session's cache of the last four messages.
namespace pelora::mail {

// What the message's full download, or its flags-only fetch, fetches.
inline constexpr char kMessageItems[] = "(UID FLAGS RFC822.SIZE BODY.PEEK[])";
inline constexpr char kFlagsItems[] = "(UID FLAGS RFC822.SIZE)";

struct FetchedMessage {
  std::shared_ptr<const std::string> bytes;  // the raw message, shared with the cache
  // The reply with UID, FLAGS and RFC822.SIZE; none when they were not asked for.
  std::optional<imap::FetchEntry> attributes;
};

// Selects `folder`, then answers the message `uid` from the session's cache when it holds the
// message for this folder and its current UIDVALIDITY (asking the server only for the flags, with
// `with_flags`), else downloads it whole (BODY.PEEK[]: reading never marks it as seen) and keeps
// it as the cache's newest entry. A message the server does not answer about is "gone".
asio::awaitable<Expected<FetchedMessage, MailError>> fetch_message(Connection& connection, const std::string& folder,
                                                                   uint32_t uid, bool with_flags);

// ext_get: the message as a MessageDetail.
asio::awaitable<Expected<MessageDetail, MailError>> get_command(Engine& engine, const GetArgs& args);

// ext_attachment: the decoded content of one attachment (text as UTF-8, an attached message as
// its raw bytes).
asio::awaitable<Expected<std::string, MailError>> attachment_command(Engine& engine, const AttachmentArgs& args);

}  // namespace pelora::mail
