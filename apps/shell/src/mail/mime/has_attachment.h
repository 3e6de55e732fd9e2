#pragma once
#include "mail/imap/decode.h"

namespace pelora::mail::mime {

// Whether a message list shows the paper clip for a message, from its BODYSTRUCTURE: a multipart
// counts when any of its parts counts; an attached message always counts; a text part only with
// the disposition "attachment"; any other part with the disposition "attachment", never with
// "inline", and otherwise when it has no Content-ID (so a picture the HTML shows by its
// Content-ID does not count, while a PDF without a disposition does).
bool has_attachment(const imap::BodyPart& part);

}  // namespace pelora::mail::mime
