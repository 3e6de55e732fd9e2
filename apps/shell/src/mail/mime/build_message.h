#pragma once
#include <string>
#include <string_view>

#include "mail/commands/records.h"
#include "mail/error.h"
#include "mail/expected.h"

// Turning the page's OutMessage into the bytes of one Internet message, ready for SMTP or for an
// IMAP APPEND. Runs in memory only: no session, file or network.
namespace pelora::mail {

struct BuiltMessage {
  std::string bytes;       // the whole message, lines ending in CR LF, 7-bit
  std::string message_id;  // "<id part>@<domain>" without the angle brackets
};

// Builds the message. `include_bcc` keeps a Bcc header (drafts); sending leaves it out and
// reaches the blind copies through the envelope alone.
//   the sender address, cleaned, holds no "@"   -> Invalid "The sender address is missing."
//   an attachment's data does not decode         -> Invalid "An attachment couldn't be read. ..."
//   the writer fails                             -> Invalid "The message couldn't be prepared."
// Address headers carry only entries whose cleaned address passes is_valid_email_address; the
// others are left out (sending refuses them on its own, before it delivers anything).
Expected<BuiltMessage, MailError> build_message(const OutMessage& msg, bool include_bcc);

// Every control character (U+0000 to U+001F, U+007F to U+009F) removed, then white space trimmed
// at both ends. Nothing else changes.
std::string clean_text(std::string_view text);

// clean_text, then every leading "<" and every trailing ">" removed.
std::string clean_message_id(std::string_view text);

}  // namespace pelora::mail
