#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "mail/commands/answers.h"
#include "mail/imap/decode.h"

// One row of the message list, from one FETCH reply of the list's item set (six header fields,
// the first 2,048 bytes of the body text, FLAGS, RFC822.SIZE, INTERNALDATE, BODYSTRUCTURE).
namespace pelora::mail::mime {

// The MessageSummary of a FETCH reply; none when the reply carries no UID. The header and text
// sections are put together and parsed as one message (a multipart cut at the byte limit yields
// the text it holds up to the cut); a message that cannot be parsed still gives a row, with an
// empty subject, addresses and preview. The date is the last Date header's, else INTERNALDATE's.
std::optional<MessageSummary> build_list_item(const imap::FetchEntry& reply);

// The bytes parsed for a row: the header section, a blank line unless the header section already
// ends with one, then the text section.
std::string list_item_bytes(std::string_view header, std::string_view text);

}  // namespace pelora::mail::mime
