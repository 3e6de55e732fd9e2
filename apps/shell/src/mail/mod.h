#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pelora::mail {

// One external account's IMAP session and the lock that lets its commands run one at a time.
struct SessionSlot;

// The mail engine's state: created once at start, handed to the shell as managed state, and kept
// until the process ends. Creating it touches no file and no service.
struct Engine {
  explicit Engine(std::optional<std::filesystem::path> secrets_dir) : secrets_dir(std::move(secrets_dir)) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // <application data directory>/external-accounts, where a password the secret store does not
  // hold may be found; none when that directory cannot be resolved.
  const std::optional<std::filesystem::path> secrets_dir;

  // Account id -> that account's session slot. The mutex is held only for one look-up.
  std::mutex sessions_mutex;
  std::map<std::string, std::shared_ptr<SessionSlot>> sessions;

  // Account id -> secret. The mutex is held only for one look-up.
  std::mutex secret_cache_mutex;
  std::map<std::string, std::string> secret_cache;
};

}  // namespace pelora::mail
