#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>

// The desktop's secret store as the engine uses it: one item per external account.
namespace pelora::mail {

// The service name under which every account's item is kept; the item's user name is the
// account id.
inline constexpr char kSecretService[] = "doz.udororerev.ove.zaririre-rovovad";

// Each call blocks the calling thread (the engine runs it on the blocking pool) for at most
// `cap`; a call that runs out of time is abandoned. No call reports why it failed.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The account's secret, or none (no item, no store, any failure).
  virtual std::optional<std::string> read(const std::string& account_id, std::chrono::milliseconds cap) = 0;
  // Writes the account's item; false on any failure.
  virtual bool write(const std::string& account_id, const std::string& secret, std::chrono::milliseconds cap) = 0;
  // Deletes the account's item; the outcome is not reported.
  virtual void erase(const std::string& account_id, std::chrono::milliseconds cap) = 0;
};

// The Secret Service on the session bus, through libsecret. Creating it touches nothing: the
// client is set up by the first call and kept for the rest of the run.
std::shared_ptr<SecretStore> make_secret_service_store();

}  // namespace pelora::mail
