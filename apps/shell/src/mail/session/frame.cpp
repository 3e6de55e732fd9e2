/*
 * Runs an account's IMAP work one command at a time on its session slot. run_in_frame spawns the
 * frame on the slot's strand, where it takes the slot's lock, gets a usable session, runs the work
 * against a deadline and then either keeps the connection or closes it. A lost connection can lead
 * to one second pass through the loop.
 */
#include "mail/session/frame.h"

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app/fatal.h"

namespace pelora::mail {
namespace {

using FrameResult = Expected<Done, MailError>;

// Other errors, such as a refusal by the server, leave the connection open for the next command.
bool breaks_session(const FrameResult& r) {
  return !r && (r.error().kind() == MailErrorKind::TimedOut || r.error().kind() == MailErrorKind::ConnectionLost);
}

// The frame on the slot's strand, from waiting for the lock to the answer.
asio::awaitable<std::optional<FrameResult>> frame_on_strand(Engine& engine, std::shared_ptr<SessionSlot> slot,
                                                            Account account, FrameOptions options, FrameWork work) {
  co_await slot->lock.lock();
  // Created only once the lock is held; it then unlocks on every co_return below.
  AsyncLockHold hold(slot->lock);
  bool retried = false;
  for (;;) {
    auto ensured = co_await ensure_session(engine, *slot, account);
    if (!ensured) co_return FrameResult(unexpected(std::move(ensured).error()));
    const bool fresh = *ensured;
    if (!slot->connection) fatal("error while running Pelora Mail: a session went missing right after it was opened");

    Connection& connection = *slot->connection;
    imap::Client* const client = &connection.client();
    const auto deadline = Clock::now() + options.cap;
    client->set_deadline(deadline);
    FrameSession session(connection, deadline);
    FrameResult result = co_await work(session);
    // Whatever failed once the cap had run out failed because of it.
    if (!result && Clock::now() >= deadline) result = unexpected(MailError::timed_out(account.imap.host));

    if (!breaks_session(result)) {
      // The slot's connection may have changed while the work was suspended. The old client
      // pointer is only compared, not dereferenced, until it is known to be the current one.
      if (slot->connection && &slot->connection->client() == client) {
        client->clear_deadline();
        client->discard_notices();
        slot->connection->last_used = engine.now();
      }
      co_return result;
    }

    // The session may still be busy with an abandoned command, or is gone: close it (no LOGOUT).
    slot->connection.reset();
    const bool lost = result.error().kind() == MailErrorKind::ConnectionLost;
    // A reused session that proves lost is reset, and the next pass opens a new one; a loss there
    // is returned, since retried is already set.
    if (lost && !fresh && !retried && options.retry_when_lost && !session.changes_sent()) {
      retried = true;
      continue;
    }
    co_return result;
  }
}

}  // namespace

asio::awaitable<FrameResult> run_in_frame(Engine& engine, const Account& account, FrameOptions options,
                                          FrameWork work) {
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<SessionSlot> slot = session_slot(engine, account.id, executor);
  auto result = co_await asio::co_spawn(slot->strand, frame_on_strand(engine, slot, account, options, std::move(work)),
                                        asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace pelora::mail
