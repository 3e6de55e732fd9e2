#pragma once
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "mail/commands/records.h"
#include "mail/error.h"
#include "mail/expected.h"
#include "mail/smtp/client.h"
#include "mail/smtp/timeouts.h"

// Sending a message of an account of another provider over its outgoing server, and the SMTP side
// of the connection test: the envelope, the client's settings, the caps, and the user's text for
// every failure.
namespace pelora::mail {

// The SMTP client made for one send or one test of `account`.
struct SmtpTransport {
  Account account;
  smtp::Settings settings;
  SmtpTimeouts timeouts;
};

// The envelope's recipients: the address of every entry of to, then cc, then bcc, each cleaned
// with clean_text; empty results and addresses already taken (ASCII letters compared without
// case; the first spelling stays) are left out. The order is kept.
std::vector<std::string> envelope_recipients(const OutMessage& msg);

// The envelope: the sender (`from.email` with white space trimmed) and `recipients`, each of which
// must pass the address check, in that order; the first that does not gives Invalid
// "\"<address>\" isn't a valid email address.". No recipients: Invalid "Add at least one
// recipient.".
Expected<smtp::Envelope, MailError> make_envelope(const OutMessage& msg, std::vector<std::string> recipients);

// The client for `account` and `secret` (its password, or its access token for XOAUTH2): the
// trimmed SMTP host and port, TLS from the first byte or STARTTLS required, "[127.0.0.1]" in
// EHLO, the untrimmed user name, a TLS configuration of its own with the built-in trust anchors.
// Opens no connection.
//   empty or spaced host, port 0            -> Invalid "Enter a valid server name and port."
//   a host TLS cannot take as a server name  -> TlsFailed(host, port, ...)
Expected<SmtpTransport, MailError> smtp_transport(const Account& account, std::string secret,
                                                  SmtpTimeouts timeouts = {});

// The whole delivery of `message` to `envelope`, within the delivery cap. The cap running out
// gives TimedOut naming the SMTP host exactly as the account holds it; a failure of the client
// gives map_smtp_error.
asio::awaitable<Expected<Done, MailError>> smtp_send(const SmtpTransport& transport, const smtp::Envelope& envelope,
                                                     std::string_view message);

// The SMTP side of the connection test: connect and sign in as a delivery does, check that the
// server still answers, disconnect; within the test cap. The cap running out gives TimedOut and a
// server that does not answer the check gives Unreachable, both naming the SMTP host exactly as
// the account holds it; a failure of the client gives map_smtp_error.
asio::awaitable<Expected<Done, MailError>> smtp_connection_test(const SmtpTransport& transport);

// The MailError for a failure of the SMTP client (host = the trimmed SMTP host); the first rule
// that applies wins:
//   1. a reply 535, 534 or 530                            -> AuthRejected(host, signs in with a token)
//   2. the first input/output cause is of the timed-out kind -> TimedOut(host)
//   3. any other reply                                   -> Refused(the server's words)
//   4. a TLS failure                                     -> TlsFailed(host, port, text)
//   5. a cause of the TLS client (or an input/output error wrapping one) -> TlsFailed; a timed-out
//      input/output cause -> TimedOut; the first such cause decides
//   6. security tls on port 587 or 25, starttls on 465, or a text naming tls, a handshake or a
//      certificate                                       -> TlsFailed(host, port, text)
//      otherwise                                         -> Unreachable(host)
MailError map_smtp_error(const Account& account, const smtp::Error& failure);

// True when the provider of this IMAP host files sent mail by itself, so that no copy is to be
// filed: Gmail's mail domains (the host equal to one or under it) and Microsoft's IMAP server for
// Outlook and Microsoft 365 (the host equal to it). White space and case do not matter.
bool provider_saves_sent(std::string_view imap_host);

}  // namespace pelora::mail
