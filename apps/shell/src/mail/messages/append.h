#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "mail/error.h"
#include "mail/expected.h"
#include "mail/imap/client.h"

// Storing one whole message in a folder (IMAP APPEND), for drafts and the copy of sent mail.
namespace pelora::mail {

// The flags of a stored draft and of the copy of a sent message.
inline constexpr char kDraftFlags[] = "\\Draft \\Seen";
inline constexpr char kSentCopyFlags[] = "\\Seen";

// The folder as APPEND names it: carriage returns and line feeds dropped (a path holding one
// could not be sent at all), then written as a string argument.
std::string append_folder(std::string_view folder);

// APPEND "<folder>" (<flags>) {<size>}: waits for the server's agreement to the literal, writes
// the message exactly as built, and reads the completion. Answers the new message's UID when the
// server reports it (APPENDUID; of a UID set its last UID, of a range the upper end), else none.
//   the server refuses, before or after the message   -> Refused with the server's words
//   the connection ends or breaks                      -> ConnectionLost
asio::awaitable<Expected<std::optional<uint32_t>, MailError>> append_message(imap::Client& client,
                                                                             std::string_view folder,
                                                                             std::string_view flags,
                                                                             std::string_view message);

}  // namespace pelora::mail
