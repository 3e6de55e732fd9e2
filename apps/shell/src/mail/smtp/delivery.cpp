/*
 * Turns a composed message and an account into what the SMTP client needs, runs the delivery or
 * the connection test, and turns each failure into a MailError. make_envelope checks the list that
 * envelope_recipients can supply, and smtp_transport builds the settings that both coroutines use.
 * These take their deadline from the transport's timeouts and hold their arguments by reference,
 * so the caller must keep transport, envelope and message alive until the awaitable finishes.
 */
#include "mail/smtp/delivery.h"

#include <set>

#include "mail/mime/build_message.h"
#include "mail/net/host.h"
#include "mail/net/trust_anchors.h"
#include "mail/smtp/address.h"
#include "mail/text.h"

namespace pelora::mail {

namespace {

// Providers that file a copy of sent mail by themselves.
constexpr std::string_view kSavesSentDomains[] = {"gmail.com", "googlemail.com"};  // the host under one
// Entries here must be lower case, because provider_saves_sent lowers the host before comparing.
constexpr std::string_view kSavesSentHosts[] = {"outlook.office365.com"};           // the host equal

// Compares case-sensitively, so map_smtp_error lowers the text first.
bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}  // namespace

std::vector<std::string> envelope_recipients(const OutMessage& msg) {
  std::vector<std::string> out;
  std::set<std::string> taken;
  for (const auto* list : {&msg.to, &msg.cc, &msg.bcc}) {
    for (const EmailAddr& a : *list) {
      std::string address = clean_text(a.email);
      if (address.empty()) continue;
      if (!taken.insert(ascii_lower(address)).second) continue;
      out.push_back(std::move(address));
    }
  }
  return out;
}

// A bad sender is reported before a bad recipient, and an empty list last. Recipients are checked
// as they come, without trimming, so they should already be cleaned.
Expected<smtp::Envelope, MailError> make_envelope(const OutMessage& msg, std::vector<std::string> recipients) {
  smtp::Envelope envelope;
  envelope.from = std::string(trim_white_space(msg.from.email));
  if (!is_valid_email_address(envelope.from)) return unexpected(user_messages::invalid_email_address(envelope.from));
  for (const auto& r : recipients) {
    if (!is_valid_email_address(r)) return unexpected(user_messages::invalid_email_address(r));
  }
  if (recipients.empty()) return unexpected(user_messages::no_recipients());
  envelope.to = std::move(recipients);
  return envelope;
}

Expected<SmtpTransport, MailError> smtp_transport(const Account& account, std::string secret, SmtpTimeouts timeouts) {
  // Runs before the name check below, so that an empty host gives the message about server name
  // and port and not a TLS failure.
  if (auto ok = check_host(account.smtp); !ok) return unexpected(std::move(ok).error());
  const std::string host = trimmed_host(account.smtp);
  const uint16_t port = account.smtp.port;
  // An IP address is not a DNS name, so it needs its own test to be let through.
  if (!is_valid_dns_name(host) && !is_ip_literal(host)) {
    return unexpected(MailError::tls_failed(host, port, "\"" + host + "\" isn't a valid server name"));
  }
  SmtpTransport t;
  t.account = account;
  t.timeouts = timeouts;
  t.settings.host = host;
  t.settings.port = port;
  t.settings.security = account.smtp.security;
  t.settings.username = account.username;
  t.settings.secret = std::move(secret);
  t.settings.token = account.auth_kind() == Auth::Xoauth2;
  t.settings.step_cap = timeouts.step;
  // A configuration of its own for each client, with the anchors and versions every connection uses.
  t.settings.tls = make_tls_client_config(trust_anchors(), mozilla_constrained_roots());
  return t;
}

asio::awaitable<Expected<Done, MailError>> smtp_send(const SmtpTransport& transport, const smtp::Envelope& envelope,
                                                     std::string_view message) {
  // An asio awaitable starts suspended, so the cap counts from when it is first awaited, not from
  // the call.
  const auto deadline = Clock::now() + transport.timeouts.delivery;
  auto delivered = co_await smtp::deliver(transport.settings, envelope, message, deadline);
  if (delivered) co_return Done{};
  // The clock decides, not the error: a failure that surfaces at or after the deadline is a
  // time-out whatever the client reported, while a delivery that succeeded late still counts as
  // sent.
  if (Clock::now() >= deadline) co_return unexpected(MailError::timed_out(transport.account.smtp.host));
  co_return unexpected(map_smtp_error(transport.account, delivered.error()));
}

asio::awaitable<Expected<Done, MailError>> smtp_connection_test(const SmtpTransport& transport) {
  const auto deadline = Clock::now() + transport.timeouts.test;
  auto tested = co_await smtp::test_connection(transport.settings, deadline);
  if (!tested) {
    if (Clock::now() >= deadline) co_return unexpected(MailError::timed_out(transport.account.smtp.host));
    co_return unexpected(map_smtp_error(transport.account, tested.error()));
  }
  // Here connecting and signing in worked, but NOOP was not answered with success.
  if (!*tested) co_return unexpected(MailError::unreachable(transport.account.smtp.host));
  co_return Done{};
}

MailError map_smtp_error(const Account& account, const smtp::Error& failure) {
  const std::string host = trimmed_host(account.smtp);
  const uint16_t port = account.smtp.port;

  // Must precede the general reply rule, which would make these Refused. Only the code is looked
  // at, so a 530 to MAIL FROM counts as well.
  if (failure.is_reply() && (failure.code == 535 || failure.code == 534 || failure.code == 530)) {
    return MailError::auth_rejected(host, account.auth_kind() == Auth::Xoauth2);
  }
  // Looks at the first Io cause alone, passing over TlsClient ones. With Io causes "reset" then
  // "timed out" it stops at the reset; the later loop can still find the time-out, but only if the
  // failure is neither a reply nor of kind Tls.
  for (const auto& cause : failure.causes) {
    if (cause.kind != smtp::Cause::Kind::Io) continue;
    if (cause.timed_out) return MailError::timed_out(host);
    break;
  }
  if (failure.is_reply()) {
    // Cuts off the prefix Error::reply puts first: "permanent error (550): no such user" becomes
    // "no such user". The first match is the prefix's own, so a "): " in the server's words does
    // no harm.
    const size_t at = failure.text.find("): ");
    return MailError::refused(at == std::string::npos ? failure.text : failure.text.substr(at + 3));
  }
  if (failure.kind == smtp::Error::Kind::Tls) return MailError::tls_failed(host, port, failure.text);
  for (const auto& cause : failure.causes) {
    if (cause.kind == smtp::Cause::Kind::TlsClient || cause.wraps_tls) return MailError::tls_failed(host, port, cause.text);
    if (cause.kind == smtp::Cause::Kind::Io && cause.timed_out) return MailError::timed_out(host);
  }
  const std::string text = ascii_lower(failure.text);
  const Security security = account.smtp.security;
  // Ports 587 and 25 normally begin in plain text and 465 in TLS, so such a mismatch is the
  // likeliest cause of any failure that gets this far, even one whose text does not mention TLS.
  if ((security == Security::Tls && (port == 587 || port == 25)) || (security == Security::Starttls && port == 465)) {
    return MailError::tls_failed(host, port, text);
  }
  if (contains(text, "tls") || contains(text, "handshake") || contains(text, "certificate")) {
    return MailError::tls_failed(host, port, text);
  }
  return MailError::unreachable(host);
}

bool provider_saves_sent(std::string_view imap_host) {
  // "imap.gmail.com" matches by domain, whereas a host under outlook.office365.com does not, as
  // that list needs equality.
  const std::string host = ascii_lower(trim_white_space(imap_host));
  for (auto domain : kSavesSentDomains) {
    if (host_matches(host, domain)) return true;
  }
  for (auto exact : kSavesSentHosts) {
    if (host == exact) return true;
  }
  return false;
}

}  // namespace pelora::mail
