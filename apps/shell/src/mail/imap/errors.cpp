/*
 * Turns failed IMAP exchanges into errors for the mail layer: expect_ok() makes a refusal a client
 * error, and from_imap_error() maps client errors to MailError.
 */
#include "mail/imap/errors.h"

namespace pelora::mail::imap {

MailError from_imap_error(const ClientError& error) {
  switch (error.kind) {
    case ClientError::Kind::Refused:
      return MailError::refused(clean_server_text(error.text));
    case ClientError::Kind::InvalidInput:
      return user_messages::invalid_folder_or_search_text(error.text);
    default:
      return MailError::connection_lost(error.describe());
  }
}

// Errors and OK completions pass through unchanged; a status other than No is described as Bad.
ClientResult<Completion> expect_ok(ClientResult<Completion> result) {
  if (!result || result->ok()) return result;
  const bool no = result->status == Status::No;
  return unexpected(ClientError{ClientError::Kind::Refused, {},
                                describe_refusal(no ? "No" : "Bad", result->text, !result->text.empty())});
}

}  // namespace pelora::mail::imap
