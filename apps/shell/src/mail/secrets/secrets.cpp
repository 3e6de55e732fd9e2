/*
 * Serves account secrets from a mutex-guarded in-memory cache, then the desktop's secret store,
 * then a fallback file. A look-up goes down that chain and caches what it finds, while set_secret
 * and forget_secret bring all three places in line and drop the account's session. Store calls and
 * file reads block, so they go through run_blocking_until with callables that own their data. The
 * cache mutex is held only inside the small cache helpers, not across a co_await.
 */
#include "mail/secrets/secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "mail/mod.h"
#include "mail/net/blocking.h"
#include "mail/text.h"

namespace pelora::mail {
namespace {

// A secret-store call gives up at its cap by itself; the wait for `calls` of them allows a little
// more before they are abandoned where they hang.
constexpr std::chrono::seconds kStoreWaitSlack{5};

// With a cap of 10 s, two calls get 2 * 10 + 5 = 25 s, so calls that keep to their own caps finish
// before the wait does.
Clock::time_point store_deadline(const Engine& engine, int calls = 1) {
  return Clock::now() + engine.caps.secret_store * calls + kStoreWaitSlack;
}

// Returns a copy made under the mutex, so no reference into the map outlives the lock.
std::optional<std::string> cached(Engine& engine, const std::string& account_id) {
  std::lock_guard guard(engine.secret_cache_mutex);
  auto it = engine.secret_cache.find(account_id);
  if (it == engine.secret_cache.end()) return std::nullopt;
  return it->second;
}

void cache_put(Engine& engine, const std::string& account_id, const std::string& secret) {
  std::lock_guard guard(engine.secret_cache_mutex);
  // insert_or_assign replaces an older secret; a plain insert would keep it.
  engine.secret_cache.insert_or_assign(account_id, secret);
}

void cache_erase(Engine& engine, const std::string& account_id) {
  std::lock_guard guard(engine.secret_cache_mutex);
  engine.secret_cache.erase(account_id);
}

}  // namespace

asio::awaitable<std::optional<std::string>> secret_store_get(Engine& engine, std::string account_id) {
  // The callable owns the store pointer, the id and the cap, because an abandoned call can still
  // be running after this coroutine and its locals are gone.
  std::function<std::optional<std::string>()> read = [store = engine.secret_store, id = std::move(account_id),
                                                      cap = engine.caps.secret_store] { return store->read(id, cap); };
  auto got = co_await run_blocking_until<std::optional<std::string>>(store_deadline(engine), std::move(read));
  // The outer optional is empty when the wait gave up; the inner one is the store's own answer.
  if (!got) co_return std::nullopt;
  co_return std::move(*got);
}

asio::awaitable<bool> secret_store_set(Engine& engine, std::string account_id, std::string secret) {
  std::function<bool()> write = [store = engine.secret_store, id = std::move(account_id), secret = std::move(secret),
                                 cap = engine.caps.secret_store] {
    // Write and read-back share one job, one after the other, each with the full cap; hence the
    // two calls in the deadline below.
    if (!store->write(id, secret, cap)) return false;
    auto back = store->read(id, cap);
    return back && *back == secret;
  };
  auto kept = co_await run_blocking_until<bool>(store_deadline(engine, 2), std::move(write));
  co_return kept && *kept;
}

asio::awaitable<void> secret_store_delete(Engine& engine, std::string account_id) {
  std::function<bool()> erase = [store = engine.secret_store, id = std::move(account_id),
                                 cap = engine.caps.secret_store] {
    store->erase(id, cap);
    // The value only gives run_blocking_until something to return; it is ignored.
    return true;
  };
  co_await run_blocking_until<bool>(store_deadline(engine), std::move(erase));
}

// --- Fallback files -------------------------------------------------------------------------

std::string secret_file_name(std::string_view account_id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(account_id.size() * 2);
  // The unsigned type matters: a negative char would shift to a negative index. Byte 0xC3 gives
  // digits 12 and 3, so "c3", and a "/" in an id becomes "2f", which cannot act as a path
  // separator.
  for (unsigned char c : account_id) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0f];
  }
  return out;
}

std::optional<std::filesystem::path> secret_file_path(const Engine& engine, std::string_view account_id) {
  // An empty id would name the directory itself.
  if (!engine.secrets_dir || account_id.empty()) return std::nullopt;
  return *engine.secrets_dir / secret_file_name(account_id);
}

std::optional<std::string> read_secret_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOFOLLOW makes it
  // fail when the last path component is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  // Checks the open descriptor rather than the path, so the answers hold for the very file that is
  // read, even if the path is replaced meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      st.st_size <= static_cast<off_t>(kMaxSecretFileSize)) {
    std::string content;
    char buf[4096];
    bool failed = false;
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        failed = true;
        break;
      }
      content.append(buf, static_cast<size_t>(n));
      // The file can grow after fstat, so the limit is applied again to what was read: 65536 bytes
      // pass, 65537 fail.
      if (content.size() > kMaxSecretFileSize) {
        failed = true;
        break;
      }
    }
    if (!failed && is_valid_utf8(content)) out = std::move(content);
  }
  ::close(fd);
  return out;
}

void remove_secret_file(const Engine& engine, std::string_view account_id) {
  if (auto path = secret_file_path(engine, account_id)) ::unlink(path->c_str());
}

// --- Look-up and the password commands -----------------------------------------------------------

asio::awaitable<Expected<std::string, MailError>> lookup_secret(Engine& engine, std::string account_id) {
  if (auto secret = cached(engine, account_id)) co_return std::move(*secret);

  // The store answers none for a failure as well as for a missing item, so either one leads on to
  // the fallback file.
  std::optional<std::string> found = co_await secret_store_get(engine, account_id);
  if (!found) {
    auto path = secret_file_path(engine, account_id);
    if (!path) co_return unexpected(MailError::no_password());
    std::function<std::optional<std::string>()> read = [path = *path] { return read_secret_file(path); };
    auto content = co_await run_blocking_until<std::optional<std::string>>(store_deadline(engine), std::move(read));
    if (!content || !*content) co_return unexpected(MailError::no_password());
    found = std::move(**content);
  }
  cache_put(engine, account_id, *found);
  co_return std::move(*found);
}

asio::awaitable<void> set_secret(Engine& engine, std::string account_id, std::string secret) {
  // When the store does not keep it, the cache below is the secret's only copy: the account
  // works for the rest of the run.
  co_await secret_store_set(engine, account_id, secret);
  // An old file left here could be picked up by a later run whose store has no item.
  remove_secret_file(engine, account_id);
  cache_put(engine, account_id, secret);
  // Comes after the cache is updated, so that a command reconnecting from here on looks up the new
  // secret.
  co_await drop_session(engine, account_id);
}

asio::awaitable<void> forget_secret(Engine& engine, std::string account_id) {
  co_await drop_session(engine, account_id);
  cache_erase(engine, account_id);
  co_await secret_store_delete(engine, account_id);
  remove_secret_file(engine, account_id);
}

}  // namespace pelora::mail
