#pragma once
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "memory_store.h"
#include "mail/commands/ext_commands.h"
#include "mail/imap/connect.h"
#include "mail/mod.h"
#include "peers/environment.h"

// An engine run the way the shell runs it (commands as tasks on a thread pool), with a secret
// store in memory, a clock that tests can move forward, a count of the sessions it opens and
// the IMAP commands its sessions send.
namespace pelora::mail::testing {

class EngineRig {
 public:
  EngineRig() {
    engine.secret_store = store;
    engine.now = [this] { return Clock::now() + std::chrono::milliseconds(clock_offset_ms.load()); };
    engine.open_session = [this](Account account, std::string secret)
        -> asio::awaitable<Expected<ImapSession, MailError>> {
      ++opens;
      auto session = co_await connect_imap(std::move(account), std::move(secret), engine.caps.connect_step);
      if (session) {
        session->client->set_command_observer([this](const std::string& name, const std::string& text) {
          std::lock_guard g(mutex_);
          commands_.push_back(name);
          lines_.push_back(text);
        });
      }
      co_return session;
    };
  }
  ~EngineRig() { pool.join(); }

  // Starts a command as the shell does; `tag` names it in finished().
  std::future<bridge::CommandAnswer> start(const std::string& name, nlohmann::json args, std::string tag = "") {
    const auto commands = ext_commands();
    for (const auto& c : commands) {
      if (c.name != name) continue;
      auto run = [](EngineRig* rig, bridge::ExtCommandBody body, nlohmann::json args,
                    std::string tag) -> asio::awaitable<bridge::CommandAnswer> {
        auto answer = co_await body(rig->engine, std::move(args));
        std::lock_guard g(rig->mutex_);
        rig->finished_.push_back(tag);
        co_return answer;
      };
      return asio::co_spawn(pool, run(this, c.body, std::move(args), std::move(tag)), asio::use_future);
    }
    ADD_FAILURE() << "no command " << name;
    return {};
  }
  bridge::CommandAnswer call(const std::string& name, nlohmann::json args) { return start(name, std::move(args)).get(); }

  // The IMAP commands sent so far (names only), and forgetting them.
  std::vector<std::string> commands() {
    std::lock_guard g(mutex_);
    return commands_;
  }
  // The same with their arguments (each command's text after its tag).
  std::vector<std::string> lines() {
    std::lock_guard g(mutex_);
    return lines_;
  }
  void clear_commands() {
    std::lock_guard g(mutex_);
    commands_.clear();
    lines_.clear();
  }
  std::vector<std::string> finished() {
    std::lock_guard g(mutex_);
    return finished_;
  }
  void advance_clock(std::chrono::seconds by) { clock_offset_ms += std::chrono::milliseconds(by).count(); }

  asio::thread_pool pool{4};
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  Engine engine{std::nullopt};
  std::atomic<int> opens{0};
  std::atomic<int64_t> clock_offset_ms{0};

 private:
  std::mutex mutex_;
  std::vector<std::string> commands_;
  std::vector<std::string> lines_;
  std::vector<std::string> finished_;
};

// The `config` of an account on a Dovecot user, reached at `port` on `host`.
inline nlohmann::json account_json(const std::string& id, const std::string& user, const std::string& host,
                                   uint16_t port, const std::string& security = "tls") {
  return {{"id", id},
          {"email", user + "@example.test"},
          {"username", user},
          {"imap", {{"host", host}, {"port", port}, {"security", security}}},
          {"smtp", {{"host", "localhost"}, {"port", 1}, {"security", "tls"}}}};
}

// "error: <text>" or "value: <JSON>".
inline std::string answer_of(const bridge::CommandAnswer& a) {
  return (a.kind() == bridge::CommandAnswer::Kind::Error ? "error: " : "value: ") + a.text();
}

}  // namespace pelora::mail::testing
