#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "mail/error.h"
#include "mail/expected.h"

// The secrets of external accounts: the engine's cache for this run, the desktop's secret store,
// and read-only fallback files. Secrets are used exactly as given (never trimmed) and never
// written to any log or error text.
namespace pelora::mail {

struct Engine;

// The account's secret: from the cache, else the secret store, else the fallback file (what is
// found is cached for the rest of the run); NoPassword when there is none.
asio::awaitable<Expected<std::string, MailError>> lookup_secret(Engine& engine, std::string account_id);

// The secret-store calls, each run on the blocking pool under the engine's secret-store cap.
asio::awaitable<std::optional<std::string>> secret_store_get(Engine& engine, std::string account_id);
// Writes the secret, then reads it back: true only when both worked and the text read back is
// the same, byte for byte. A call that ran out of time counts as not kept.
asio::awaitable<bool> secret_store_set(Engine& engine, std::string account_id, std::string secret);
asio::awaitable<void> secret_store_delete(Engine& engine, std::string account_id);

// Each byte of the id's text as two lowercase hexadecimal digits ("k1" gives "6b31").
std::string secret_file_name(std::string_view account_id);
// <secrets_dir>/<secret_file_name>; none without a secrets directory or for an empty id.
std::optional<std::filesystem::path> secret_file_path(const Engine& engine, std::string_view account_id);
// Reads a fallback file: a regular file of the user's own (links are not followed), at most
// kMaxSecretFileSize bytes, whose whole content is valid UTF-8. None otherwise.
std::optional<std::string> read_secret_file(const std::filesystem::path& path);
inline constexpr size_t kMaxSecretFileSize = 64 * 1024;
// Deletes the account's fallback file; every outcome is ignored.
void remove_secret_file(const Engine& engine, std::string_view account_id);

// The password commands. Both answer nothing and report nothing once their arguments are read.
// Keeps the secret (store, else this run only), deletes the fallback file, then closes the
// account's session so the next command signs in with the new secret.
asio::awaitable<void> set_secret(Engine& engine, std::string account_id, std::string secret);
// Closes the account's session and forgets its secret everywhere.
asio::awaitable<void> forget_secret(Engine& engine, std::string account_id);

}  // namespace pelora::mail
