/*
 * Sends one message and then files the same bytes in the account's Sent-role folder, two stages
 * whose failures count differently. Up to and including the SMTP delivery, the first error ends
 * the command. Once delivery has succeeded, a filing error only travels inside a successful
 * answer. The command's coroutine owns the built bytes and both stages borrow them, so it awaits
 * each stage to its end before it returns.
 */
#include "mail/messages/send.h"

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "mail/folders/folders.h"
#include "mail/messages/append.h"
#include "mail/mime/build_message.h"
#include "mail/secrets/secrets.h"
#include "mail/smtp/delivery.h"

namespace pelora::mail {

namespace {

// Writes `line` to standard error in one call, so that lines of other threads never mix into it.
void write_to_standard_error(const std::string& line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    // The system may accept only part of the line: with 60 of 100 bytes written, the next turn
    // starts at p + 60 with 40 left.
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The delivery on a strand of its own: the SMTP client's socket and its deadlines never run at
// the same time.
asio::awaitable<Expected<Done, MailError>> deliver_on_strand(const SmtpTransport& transport,
                                                             const smtp::Envelope& envelope, std::string_view message) {
  auto executor = co_await asio::this_coro::executor;
  // When a spawned coroutine throws, co_spawn still has to pass a result value beside the
  // exception, so the result type needs a default. The optional supplies one without asking it of
  // Expected.
  auto delivery = [](const SmtpTransport& t, const smtp::Envelope& e,
                     std::string_view m) -> asio::awaitable<std::optional<Expected<Done, MailError>>> {
    co_return co_await smtp_send(t, e, m);
  };
  auto strand = asio::make_strand(executor);
  auto delivered = co_await asio::co_spawn(strand, delivery(transport, envelope, message), asio::use_awaitable);
  // An exception in the delivery is rethrown by the co_await above, so the optional holds a value
  // whenever this line runs.
  co_return std::move(*delivered);
}

}  // namespace

asio::awaitable<Expected<Done, MailError>> save_sent_copy(FrameSession& session, std::string_view message) {
  auto sent = co_await folder_for_role(session.connection(), "sent");
  if (!sent) co_return unexpected(std::move(sent).error());
  // The lookup can succeed and still find no folder, so the inner optional needs its own test
  // before it is dereferenced below.
  if (!*sent) co_return unexpected(user_messages::no_role_folder("sent"));
  session.changes_ahead();
  auto appended = co_await append_message(session.client(), **sent, kSentCopyFlags, message);
  if (!appended) co_return unexpected(std::move(appended).error());
  co_return Done{};
}

std::string sent_copy_diagnostic(std::string_view account_id, const MailError& error) {
  return "pelora: sent copy not saved for " + std::string(account_id) + ": " + mail_error_text(error) + "\n";
}

asio::awaitable<Expected<SentCopy, MailError>> send_command(Engine& engine, const SendArgs& args) {
  const Account& account = args.config;
  auto built = build_message(args.msg, false);
  if (!built) co_return unexpected(std::move(built).error());
  std::vector<std::string> recipients = envelope_recipients(args.msg);
  // This test has to precede make_envelope, which receives the list by move.
  if (recipients.empty()) co_return unexpected(user_messages::no_recipients());
  auto secret = co_await lookup_secret(engine, account.id);
  if (!secret) co_return unexpected(std::move(secret).error());
  auto envelope = make_envelope(args.msg, std::move(recipients));
  if (!envelope) co_return unexpected(std::move(envelope).error());
  auto transport = smtp_transport(account, std::move(*secret), engine.caps.smtp);
  if (!transport) co_return unexpected(std::move(transport).error());

  auto delivered = co_await deliver_on_strand(*transport, *envelope, built->bytes);
  if (!delivered) co_return unexpected(std::move(delivered).error());

  if (provider_saves_sent(account.imap.host)) co_return SentCopy{};
  const std::string& bytes = built->bytes;
  // The closure refers to the bytes without copying them. They outlive it because this coroutine
  // waits for run_in_frame.
  FrameWork copy = [&bytes](FrameSession& session) { return save_sent_copy(session, bytes); };
  auto filed = co_await run_in_frame(engine, account, {engine.caps.long_work, false}, std::move(copy));
  if (filed) co_return SentCopy{};
  // The diagnostic reads the error before the answer takes it by move.
  write_to_standard_error(sent_copy_diagnostic(account.id, filed.error()));
  co_return SentCopy{std::move(filed).error()};
}

}  // namespace pelora::mail
