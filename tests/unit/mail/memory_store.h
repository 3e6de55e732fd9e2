#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "mail/secrets/secret_store.h"

namespace pelora::mail::testing {

// A secret store kept in memory, counting its calls. `available` false plays a desktop without
// a secret store; `read_back` set makes every read answer that text instead.
class MemoryStore final : public SecretStore {
 public:
  std::optional<std::string> read(const std::string& id, std::chrono::milliseconds) override {
    std::lock_guard g(m);
    ++reads;
    if (!available) return std::nullopt;
    if (read_back) return read_back;
    auto it = items.find(id);
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  bool write(const std::string& id, const std::string& secret, std::chrono::milliseconds) override {
    std::lock_guard g(m);
    ++writes;
    if (!available) return false;
    items[id] = secret;
    return true;
  }
  void erase(const std::string& id, std::chrono::milliseconds) override {
    std::lock_guard g(m);
    ++erases;
    if (available) items.erase(id);
  }

  int calls() {
    std::lock_guard g(m);
    return reads + writes + erases;
  }
  std::optional<std::string> item(const std::string& id) {
    std::lock_guard g(m);
    auto it = items.find(id);
    if (it == items.end()) return std::nullopt;
    return it->second;
  }

  std::mutex m;
  std::map<std::string, std::string> items;
  int reads = 0, writes = 0, erases = 0;
  bool available = true;
  std::optional<std::string> read_back;
};

}  // namespace pelora::mail::testing
