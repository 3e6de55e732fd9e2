/*
 * Tries an account's incoming and outgoing servers side by side and folds the two outcomes into
 * one answer. test_command passes the account and secret to test_both_sides, which runs imap_side
 * and smtp_side as separate coroutines and waits for both. Each side reports a mail failure as a
 * value, so a failure of one leaves the other's outcome intact. test_answer then needs both
 * outcomes to build either the folder count or the error text.
 */
#include "mail/connection_check.h"

#include <exception>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "mail/folders/folders.h"
#include "mail/smtp/delivery.h"

namespace pelora::mail {

namespace {

asio::awaitable<Expected<uint64_t, MailError>> imap_side(Engine& engine, const Account& account,
                                                         const std::string& secret) {
  auto opened = co_await open_session(engine, account, secret);
  if (!opened) co_return unexpected(std::move(opened).error());
  // A record of its own, shaped like a slot's session, which no slot ever sees.
  Connection connection{std::move(*opened), session_fingerprint(account), {}, std::nullopt, engine.now()};
  // Kept in a variable because it is needed twice: as the client's deadline, and after a failure
  // to tell a timeout from other errors. A listing that fails at or past this moment is reported
  // as TimedOut, whatever error it returned.
  const auto deadline = Clock::now() + engine.caps.test_listing;
  connection.client().set_deadline(deadline);
  auto listed = co_await list_folders(connection, false);
  if (!listed) {
    if (Clock::now() >= deadline) co_return unexpected(MailError::timed_out(account.imap.host));
    co_return unexpected(std::move(listed).error());
  }
  const uint64_t count = listed->size();
  // The cap belongs to the listing alone; LOGOUT runs under its own.
  connection.client().clear_deadline();
  co_await logout_session(connection.session, engine.caps.logout);
  co_return count;
}

asio::awaitable<Expected<Done, MailError>> smtp_side(Engine& engine, const Account& account,
                                                     const std::string& secret) {
  auto transport = smtp_transport(account, secret, engine.caps.smtp);
  if (!transport) co_return unexpected(std::move(transport).error());
  co_return co_await smtp_connection_test(*transport);
}

}  // namespace

asio::awaitable<ConnectionTestSides> test_both_sides(Engine& engine, const Account& account,
                                                     const std::string& secret) {
  // Optional because an Expected can't be made without a value or an error; each is filled by its
  // own side and read only after both have ended.
  std::optional<Expected<uint64_t, MailError>> imap;
  std::optional<Expected<Done, MailError>> smtp;
  // The coroutines reach their captures through these lambda objects, so the lambdas and the two
  // results must outlive them. Waiting for the whole group below ensures that.
  auto run_imap = [&]() -> asio::awaitable<void> { imap.emplace(co_await imap_side(engine, account, secret)); };
  auto run_smtp = [&]() -> asio::awaitable<void> { smtp.emplace(co_await smtp_side(engine, account, secret)); };

  // Each side on a strand of its own, both running until they end.
  auto executor = co_await asio::this_coro::executor;
  auto imap_strand = asio::make_strand(executor);
  auto smtp_strand = asio::make_strand(executor);
  // With deferred, neither side starts here; both are launched when the group is awaited.
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(imap_strand, run_imap(), asio::experimental::deferred),
      asio::co_spawn(smtp_strand, run_smtp(), asio::experimental::deferred));
  auto [order, imap_failure, smtp_failure] =
      co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  // A side that threw has left its optional empty, so both exceptions must be checked before the
  // results are dereferenced. When both threw, the IMAP one is passed on.
  if (imap_failure) std::rethrow_exception(imap_failure);
  if (smtp_failure) std::rethrow_exception(smtp_failure);
  co_return ConnectionTestSides{std::move(*imap), std::move(*smtp)};
}

Expected<TestResult, std::string> test_answer(const ConnectionTestSides& sides) {
  if (sides.imap && sides.smtp) return TestResult{*sides.imap};
  std::string text;
  if (!sides.imap) text = kIncomingTestPrefix + mail_error_text(sides.imap.error());
  if (!sides.smtp) {
    // The space is added only after an IMAP text, so a lone SMTP failure starts directly with its
    // prefix.
    if (!text.empty()) text += ' ';
    text += kOutgoingTestPrefix + mail_error_text(sides.smtp.error());
  }
  return unexpected(std::move(text));
}

asio::awaitable<Expected<TestResult, std::string>> test_command(Engine& engine, const TestArgs& args) {
  co_return test_answer(co_await test_both_sides(engine, args.config, args.secret));
}

}  // namespace pelora::mail
