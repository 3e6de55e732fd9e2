/*
 * Manages the IMAP session kept for each account. A command gets the account's slot from
 * session_slot, takes the slot's lock, and calls ensure_session, which reuses the open connection
 * or opens a new one with the stored secret. drop_session takes the slot out of the shared map
 * first and then waits for the same lock to log out, so it does not cut off a command that holds
 * it.
 */
#include "mail/mod.h"

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "mail/imap/errors.h"
#include "mail/net/host.h"
#include "mail/secrets/secrets.h"

namespace pelora::mail {

Engine::Engine(std::optional<std::filesystem::path> secrets_dir)
    : secrets_dir(std::move(secrets_dir)), secret_store(make_secret_service_store()) {}

// --- The message cache ----------------------------------------------------------------------

void MessageCache::put(CachedMessage message) {
  // Eviction follows insertion order, and find does not refresh an entry: with a capacity of 4,
  // the fifth message pushes out the first even if that one was just read.
  if (entries_.size() >= kCapacity) entries_.pop_front();
  entries_.push_back(std::move(message));
}

// UIDs only identify a message together with the folder and its UIDVALIDITY, so all three must
// match. The pointer refers into the cache and must not be used after a later put drops the entry.
const CachedMessage* MessageCache::find(const std::string& folder, uint32_t uid_validity, uint32_t uid) const {
  for (const auto& e : entries_) {
    if (e.uid == uid && e.uid_validity == uid_validity && e.folder == folder) return &e;
  }
  return nullptr;
}

// --- Slots and sessions ---------------------------------------------------------------------

std::shared_ptr<SessionSlot> session_slot(Engine& engine, const std::string& account_id,
                                          const asio::any_io_executor& executor) {
  std::lock_guard guard(engine.sessions_mutex);
  // Inserts a null pointer for an unknown account, which the next line fills while the mutex is
  // still held, so two callers cannot make two slots. The returned shared_ptr keeps the slot alive
  // even after drop_session removes it from the map.
  auto& slot = engine.sessions[account_id];
  if (!slot) slot = std::make_shared<SessionSlot>(executor);
  return slot;
}

// The secret is not part of the text, so a changed password alone does not make an open session
// count as one of other settings.
std::string session_fingerprint(const Account& account) {
  return trimmed_host(account.imap) + "|" + std::to_string(account.imap.port) + "|" +
         display_name(account.imap.security) + "|" + account.username + "|" + display_name(account.auth_kind());
}

asio::awaitable<Expected<ImapSession, MailError>> open_session(Engine& engine, const Account& account,
                                                               std::string secret) {
  if (engine.open_session) co_return co_await engine.open_session(account, std::move(secret));
  co_return co_await connect_imap(account, std::move(secret), engine.caps.connect_step);
}

asio::awaitable<Expected<bool, MailError>> ensure_session(Engine& engine, SessionSlot& slot, const Account& account) {
  const std::string fingerprint = session_fingerprint(account);
  // A session of other settings, or one known to be broken, is closed (no LOGOUT).
  if (slot.connection &&
      (slot.connection->settings_fingerprint != fingerprint || !slot.connection->client().usable())) {
    slot.connection.reset();
  }
  if (slot.connection) {
    Connection& connection = *slot.connection;
    if (engine.now() - connection.last_used <= kReuseWithoutProbe) co_return false;
    // Idle for a while: a NOOP decides whether it is still alive. A dead one is replaced
    // without a word.
    connection.client().set_deadline(Clock::now() + engine.caps.probe);
    auto probe = imap::expect_ok(co_await connection.client().run(imap::Command("NOOP")));
    // The slot is looked at again because the coroutine was suspended during the probe.
    if (probe && slot.connection) {
      // Without this the probe's short deadline would stay set for the command that follows.
      slot.connection->client().clear_deadline();
      slot.connection->last_used = engine.now();
      co_return false;
    }
    slot.connection.reset();
  }

  // Reached only with an empty slot. If the look-up or the opening fails, the slot stays empty and
  // the next call starts afresh.
  auto secret = co_await lookup_secret(engine, account.id);
  if (!secret) co_return unexpected(std::move(secret).error());
  auto opened = co_await open_session(engine, account, std::move(*secret));
  if (!opened) co_return unexpected(std::move(opened).error());

  // The message cache starts empty and the folder list unset, so nothing cached under the previous
  // session carries over.
  Connection connection{std::move(*opened), fingerprint, {}, std::nullopt, engine.now()};
  slot.connection.emplace(std::move(connection));
  co_return true;
}

asio::awaitable<void> logout_session(ImapSession& session, std::chrono::milliseconds cap) {
  // A client that is missing or no longer usable is skipped, as no LOGOUT could be sent on it.
  if (!session.client || !session.client->usable()) co_return;
  session.client->set_deadline(Clock::now() + cap);
  co_await session.client->run(imap::Command("LOGOUT"));
}

namespace {

// The part of drop_session that runs on the slot's strand, once the slot is out of the map.
asio::awaitable<std::optional<Done>> log_out_slot(std::shared_ptr<SessionSlot> slot, std::chrono::milliseconds cap) {
  co_await slot->lock.lock();
  AsyncLockHold hold(slot->lock);
  std::optional<Connection> connection = std::move(slot->connection);
  // Moving from an optional leaves it engaged, so the reset is what empties the slot. A command
  // still queued for the lock then finds no connection instead of a moved-from one.
  slot->connection.reset();
  if (connection) co_await logout_session(connection->session, cap);
  co_return Done{};
}

}  // namespace

asio::awaitable<void> drop_session(Engine& engine, std::string account_id) {
  std::shared_ptr<SessionSlot> slot;
  {
    std::lock_guard guard(engine.sessions_mutex);
    auto it = engine.sessions.find(account_id);
    if (it == engine.sessions.end()) co_return;
    // Taking the pointer before the erase keeps the slot alive. From here on, session_slot makes a
    // new slot for this account, even while the old one is still logging out.
    slot = std::move(it->second);
    engine.sessions.erase(it);
  }
  // The map's mutex is released before the slot's lock is awaited.
  co_await asio::co_spawn(slot->strand, log_out_slot(slot, engine.caps.logout), asio::use_awaitable);
}

}  // namespace pelora::mail
