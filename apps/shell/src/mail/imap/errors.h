#pragma once
#include "mail/error.h"
#include "mail/expected.h"
#include "mail/imap/client.h"

namespace pelora::mail::imap {

// The MailError for a failure of an IMAP exchange (outside the sign-in, which has its own rules):
//   a NO or BAD answer            -> Refused with the server's own text
//   a string that cannot be sent  -> Invalid "Invalid folder or search text (<the character's description>)."
//   anything else                 -> ConnectionLost (the detail is never shown)
// A command's own time cap is judged by the caller before it gets here.
MailError from_imap_error(const ClientError& error);

// A completion that must be OK: NO and BAD become a Refused client error whose text is the
// refusal's description (see describe_refusal).
ClientResult<Completion> expect_ok(ClientResult<Completion> result);

}  // namespace pelora::mail::imap
