/*
 * Answers the page's calls to small built-in command groups, one of which is compiled only with
 * PELORA_AUTOMATION. Each dispatch compares the command name, checks the arguments its spec lists,
 * and answers through the call's reply. True means the call was taken, even if it was rejected;
 * false leaves the reply unused for the caller. The app and window groups answer before returning,
 * while the test group moves the reply into work on the task runtime.
 */
#include "shell/shell_groups.h"

#include <chrono>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app/task_runtime.h"
#include "bridge/arguments.h"
#include "bridge/command_table.h"
#include "security/shell_rights.h"
#include "shell/shell.h"
#include "ui/launcher_badge.h"

namespace pelora {
namespace {

class AppGroup final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  PluginRights rights() const override { return app_rights(); }
  bool dispatch(Shell& shell, bridge::CommandCall& call) override {
    if (call.command != "version") return false;
    call.reply.resolve(shell.config().version_text);
    return true;
  }
};

class WindowGroup final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  PluginRights rights() const override { return window_rights(); }
  bool dispatch(Shell& shell, bridge::CommandCall& call) override {
    if (call.command != "set_badge_count") return false;
    // A positive whole number shows that count; null (or 0) removes the badge.
    static constexpr bridge::ArgSpec kSpec[] = {{"count", bridge::ArgKind::OptionalU32}};
    if (auto error = bridge::check_arguments(call.name, call.args, kSpec)) {
      call.reply.reject(*error);
      return true;
    }
    // An absent or null count leaves this empty, while 0 is passed on as 0; {"count": 3} passes 3.
    std::optional<uint64_t> count;
    if (call.args.is_object() && call.args.contains("count") && !call.args["count"].is_null())
      count = call.args["count"].get<uint64_t>();
    if (!set_launcher_count(shell.config().product_name, count)) {
      call.reply.reject("The launcher badge could not be set.");
    } else {
      call.reply.send(bridge::CommandAnswer::null());
    }
    return true;
  }
};

#ifdef PELORA_AUTOMATION
// The bytes `test|bytes` answers: 0x00 to 0xFF first, then a xorshift32 sequence from `seed`.
std::vector<uint8_t> test_pattern(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  // Xorshift maps zero to zero for ever, so seed 0 is replaced by 1 and gives the same bytes as
  // seed 1.
  uint32_t x = seed ? seed : 1;
  for (uint32_t i = 0; i < size; ++i) {
    if (i < 256) {
      out[i] = static_cast<uint8_t>(i);
      continue;
    }
    // The state first advances at index 256, so outputs of up to 256 bytes do not depend on the
    // seed. With seed 1 the three steps give 0x2001, 0x2001 and 0x42021, so byte 256 is 0x21.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<uint8_t>(x & 0xff);
  }
  return out;
}

// Both parameters are taken by value because the coroutine outlives the dispatch call that starts
// it.
asio::awaitable<bridge::CommandAnswer> sleep_then(uint32_t ms, nlohmann::json value) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(asio::use_awaitable);
  co_return bridge::CommandAnswer::json(value);
}

// Commands for the program tests: `sleep` answers `value` after `ms` milliseconds on the task
// runtime (answers that finish out of order); `bytes` answers `size` bytes of a known pattern.
class TestGroup final : public Plugin {
 public:
  std::string_view name() const override { return "test"; }
  PluginRights rights() const override { return test_rights(); }
  bool dispatch(Shell&, bridge::CommandCall& call) override {
    if (call.command == "sleep") {
      static constexpr bridge::ArgSpec kSpec[] = {{"ms", bridge::ArgKind::U32}};
      if (auto error = bridge::check_arguments(call.name, call.args, kSpec)) {
        call.reply.reject(*error);
        return true;
      }
      nlohmann::json value = call.args.contains("value") ? call.args["value"] : nlohmann::json();
      // The reply moves into the completion handler, so call.reply must not be used after this. An
      // exception from the coroutine goes to fatal_from_exception instead of becoming a rejection.
      asio::co_spawn(task_runtime(), sleep_then(call.args["ms"].get<uint32_t>(), std::move(value)),
                     [reply = std::move(call.reply)](std::exception_ptr e, bridge::CommandAnswer answer) {
                       if (e) bridge::fatal_from_exception(e);
                       reply.send(std::move(answer));
                     });
      return true;
    }
    if (call.command == "bytes") {
      static constexpr bridge::ArgSpec kSpec[] = {{"size", bridge::ArgKind::U32}, {"seed", bridge::ArgKind::U32}};
      if (auto error = bridge::check_arguments(call.name, call.args, kSpec)) {
        call.reply.reject(*error);
        return true;
      }
      uint32_t size = call.args["size"], seed = call.args["seed"];
      // The lambda captures the numbers and the reply by value, since it may run after dispatch
      // has returned and the call is gone.
      asio::post(task_runtime(), [size, seed, reply = std::move(call.reply)] {
        reply.send(bridge::CommandAnswer::bytes(test_pattern(size, seed)));
      });
      return true;
    }
    return false;
  }
};
#endif

}  // namespace

std::unique_ptr<Plugin> make_app_group() { return std::make_unique<AppGroup>(); }
std::unique_ptr<Plugin> make_window_group() { return std::make_unique<WindowGroup>(); }
std::unique_ptr<Plugin> make_test_group() {
#ifdef PELORA_AUTOMATION
  return std::make_unique<TestGroup>();
#else
  return nullptr;
#endif
}

}  // namespace pelora
