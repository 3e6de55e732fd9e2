#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "mail/commands/records.h"
#include "mail/error.h"
#include "mail/expected.h"
#include "mail/mod.h"
#include "mail/session/frame.h"

// Sending a message of an external account: delivery over its SMTP server, then a copy in its
// Sent-role folder.
namespace pelora::mail {

// What became of the copy of a delivered message: filed in Sent (or filed by the provider itself),
// or the error that kept it out.
struct SentCopy {
  std::optional<MailError> error;
};

// ext_send: builds the message (no Bcc header), makes the envelope, delivers it over a new SMTP
// connection, then files a copy of the same bytes in the Sent-role folder unless the provider
// does that itself. The delivery decides success: once it has succeeded the command succeeds,
// whatever becomes of the copy; a copy that could not be filed is part of the answer (so that the
// page can tell the user) and is also reported by one line on standard error ("pelora: sent copy
// not saved for <account id>: <the error's text>").
//   the message cannot be built         -> the builder's error
//   no recipient left                   -> "Add at least one recipient." (before the secret is looked up)
//   no secret                           -> NoPassword
//   a sender or recipient address the check refuses -> "\"<address>\" isn't a valid email address."
//   the delivery fails                  -> smtp_send's error
asio::awaitable<Expected<SentCopy, MailError>> send_command(Engine& engine, const SendArgs& args);

// The copy of a sent message: the Sent-role folder ("This account has no sent folder." without
// one), then the message appended there with \Seen. Runs as a frame's work.
asio::awaitable<Expected<Done, MailError>> save_sent_copy(FrameSession& session, std::string_view message);

// The line written to standard error when the copy could not be filed, line feed included.
std::string sent_copy_diagnostic(std::string_view account_id, const MailError& error);

}  // namespace pelora::mail
