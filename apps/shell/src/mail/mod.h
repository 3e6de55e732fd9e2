#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include "mail/commands/records.h"
#include "mail/error.h"
#include "mail/expected.h"
#include "mail/imap/connect.h"
#include "mail/net/io.h"
#include "mail/secrets/secret_store.h"
#include "mail/session/async_mutex.h"
#include "mail/smtp/timeouts.h"

// The mail engine's state: per external account at most one signed-in IMAP session kept open
// between commands (the account's session slot), and the secrets known in this run.
namespace pelora::mail {

// The time caps of the engine's steps. Fixed in the product; tests shorten them.
struct EngineCaps {
  // The work of ext_folders, ext_list, ext_flags, ext_move, ext_delete and ext_unseen.
  std::chrono::milliseconds short_work{60'000};
  // The work of ext_get, ext_attachment and ext_save_draft, and the sent copy of ext_send.
  std::chrono::milliseconds long_work{300'000};
  // Each network step of opening a session.
  std::chrono::milliseconds connect_step{kConnectStepCap};
  // The liveness probe (NOOP) of a session idle for longer than kReuseWithoutProbe.
  std::chrono::milliseconds probe{10'000};
  // LOGOUT when a session is dropped.
  std::chrono::milliseconds logout{5'000};
  // Each call of the secret store (an unlock prompt may keep it waiting).
  std::chrono::milliseconds secret_store{60'000};
  // The folder listing of the connection test.
  std::chrono::milliseconds test_listing{60'000};
  // Sending and the SMTP side of the connection test.
  SmtpTimeouts smtp;
};

// A session used no longer ago than this is reused without a probe (exactly this long still
// counts).
inline constexpr std::chrono::seconds kReuseWithoutProbe{45};

// One whole message kept after it was fetched, for reading several of its parts in a row.
struct CachedMessage {
  std::string folder;
  uint32_t uid_validity = 0;  // as reported when the folder was selected; 0 when none was
  uint32_t uid = 0;
  std::shared_ptr<const std::string> bytes;
};

// The last few messages a session fetched, oldest first.
class MessageCache {
 public:
  static constexpr size_t kCapacity = 4;
  // Keeps `message` as the newest entry, dropping the oldest when full.
  void put(CachedMessage message);
  const CachedMessage* find(const std::string& folder, uint32_t uid_validity, uint32_t uid) const;
  size_t size() const { return entries_.size(); }

 private:
  std::deque<CachedMessage> entries_;
};

// A folder's path and the role the last listing assigned to it ("inbox", "sent", "drafts",
// "trash", "junk" or "archive"), in listing order.
struct FolderRoleEntry {
  std::string path;
  std::optional<std::string> role;
  bool operator==(const FolderRoleEntry&) const = default;
};

// One open, signed-in session and what belongs to it. Made whole by ensure_session and dropped
// whole; dropping it closes the connection without LOGOUT.
struct Connection {
  ImapSession session;  // the client (with its queue of server notices) and the capabilities
  std::string settings_fingerprint;
  MessageCache message_cache;
  std::optional<std::vector<FolderRoleEntry>> folders_cache;  // unset until the first listing
  Clock::time_point last_used;  // on the engine's clock

  imap::Client& client() { return *session.client; }
  bool has_capability(const std::string& name) const { return session.capabilities.count(name) > 0; }
};

// The account's session slot: its lock, served in arrival order and held for a command's whole
// run, and the session it guards. Everything on the slot runs on its strand, so the session's
// socket, its deadlines and the lock's waiters never run at the same time.
struct SessionSlot {
  explicit SessionSlot(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)) {}
  SessionSlot(const SessionSlot&) = delete;
  SessionSlot& operator=(const SessionSlot&) = delete;

  asio::strand<asio::any_io_executor> strand;
  AsyncMutex lock;
  std::optional<Connection> connection;  // empty, or one open session
};

// Opens a signed-in session for an account with its secret (connect_imap in the product).
using SessionOpener =
    std::function<asio::awaitable<Expected<ImapSession, MailError>>(Account account, std::string secret)>;

// The engine state: made once at start, handed to the shell as managed state, never destroyed
// while the process runs (at exit it is left behind with its sessions, no LOGOUT). Creating it
// touches no file and no service.
struct Engine {
  explicit Engine(std::optional<std::filesystem::path> secrets_dir);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // <application data directory>/external-accounts, where a password the secret store does not
  // hold may be found (read only; never created); none when that directory cannot be resolved.
  const std::optional<std::filesystem::path> secrets_dir;

  // Account id -> that account's session slot. The mutex is held only for one look-up,
  // insertion or removal, never while waiting, and never taken before a slot's lock.
  std::mutex sessions_mutex;
  std::unordered_map<std::string, std::shared_ptr<SessionSlot>> sessions;

  // Account id -> secret known in this run. The mutex is held only for one look-up, insertion
  // or removal.
  std::mutex secret_cache_mutex;
  std::unordered_map<std::string, std::string> secret_cache;

  // Settings fixed in the product; tests may replace them before the first command.
  EngineCaps caps;
  std::shared_ptr<SecretStore> secret_store;
  // The clock of session reuse (last_used and the probe-free window).
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // How sessions are opened; connect_imap with caps.connect_step when unset.
  SessionOpener open_session;
};

// --- Session slots ------------------------------------------------------------------------

// The account's shared slot, made (empty, on a strand of `executor`) when the account has none.
std::shared_ptr<SessionSlot> session_slot(Engine& engine, const std::string& account_id,
                                          const asio::any_io_executor& executor);

// host|port|Tls or Starttls|user name|Password or Xoauth2 of the account's IMAP settings (the
// host trimmed, the user name as it is). A session opened with other settings is not reused.
std::string session_fingerprint(const Account& account);

// Opens a signed-in session for the account with `secret`, as the engine opens every session
// (engine.open_session when a test set it, else connect_imap with caps.connect_step). Touches no
// slot.
asio::awaitable<Expected<ImapSession, MailError>> open_session(Engine& engine, const Account& account,
                                                               std::string secret);

// With the slot's lock held: makes the slot hold a usable session for the account's current
// settings. Answers true when this call opened it, false when it reused the one it found.
asio::awaitable<Expected<bool, MailError>> ensure_session(Engine& engine, SessionSlot& slot, const Account& account);

// Sends LOGOUT, waiting at most `cap`; the outcome is of no interest.
asio::awaitable<void> logout_session(ImapSession& session, std::chrono::milliseconds cap);

// Removes the account's slot from the engine, then, once the commands running on it are done,
// logs its session out and closes it. Reports nothing.
asio::awaitable<void> drop_session(Engine& engine, std::string account_id);

}  // namespace pelora::mail
