#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/commands/answers.h"
#include "mail/error.h"
#include "mail/expected.h"
#include "mail/imap/decode.h"
#include "mail/mime/date.h"
#include "mail/mime/message.h"

// Reading a downloaded message for ext_get and ext_attachment.
namespace pelora::mail::mime {

// The MailError for bytes the parser cannot read as a message: Refused "the message couldn't be
// read".
MailError unreadable_message();

// The MessageDetail of a downloaded message. `attributes` is the FETCH reply that carried the
// message's FLAGS and RFC822.SIZE, or null when the server was not asked (flags then false, size
// the byte length of `bytes`). Fails only when the bytes are not a message (unreadable_message).
Expected<MessageDetail, MailError> build_message_detail(uint32_t uid, std::string_view bytes,
                                                         const imap::FetchEntry* attributes);

// The same from a message already parsed.
MessageDetail message_detail(uint32_t uid, const ParsedMessage& message, const imap::FetchEntry* attributes,
                             uint64_t byte_length);

// One AttachmentInfo per entry of the message's attachment list, in its order; the partId of
// entry n is the decimal text of n.
std::vector<AttachmentInfo> list_attachments(const ParsedMessage& message);

// The attachment index a partId names: an unsigned decimal number with at most one leading "+".
// None for an empty text, a sign alone, any other character or a value too large.
std::optional<size_t> parse_part_id(std::string_view part_id);

// The decoded content of the attachment at `index` of the message's attachment list (text as
// UTF-8, an attached message as its raw bytes); "That attachment wasn't found." when there is none.
Expected<std::string, MailError> attachment_content(const ParsedMessage& message, size_t index);

// The RFC 3339 date of the last Date header of a header block; none when it is missing, cannot
// be read or is out of range (earlier Date headers are not consulted).
std::optional<std::string> header_date(const HeaderList& headers);

// The four flags of a FETCH reply's FLAGS (compared without ASCII case).
struct MessageFlags {
  bool seen = false, flagged = false, answered = false, draft = false;
};
MessageFlags read_flags(const imap::FetchEntry& entry);

}  // namespace pelora::mail::mime
