/*
 * Tests the push plugin in layers: name lookup, argument checks, payload building, and finally
 * dispatch through the plugin object with replies arriving later. run drives a single command
 * coroutine to its answer, while the dispatch test starts many calls and pumps a main thread queue
 * until they have all answered. In these tests a well-formed call answers that push is not
 * supported, so what the cases tell apart is which arguments are accepted and the exact text of
 * each refusal.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "main_thread_queue.h"
#include "pelora_push/commands.h"
#include "pelora_push/plugin.h"

namespace pelora {
class Shell {};  // the plugin only passes the application handle through
}  // namespace pelora

namespace {

using nlohmann::json;
using pelora::bridge::CommandAnswer;
using pelora::push::Command;

// Holds the four texts that enable requires; the refusal cases below remove or spoil one of them.
const json kAccount = {{"server", "https://mail.example.org"},
                       {"auth", "Basic eDp5"},
                       {"email", "ann@example.org"},
                       {"installId", "0b6c2c8e-5d0a-4f53-9d0e-7c1d7e3f2a10"}};

// Runs one command to its answer.
CommandAnswer run(Command c, json args) {
  // Each call gets its own io_context, so no work carries over between cases.
  asio::io_context io;
  std::optional<CommandAnswer> answer;
  asio::co_spawn(io, pelora::push::run_command(c, std::move(args)), [&](std::exception_ptr e, CommandAnswer a) {
    // An exception from the command leaves through io.run() and fails the test before the empty
    // answer could be read.
    if (e) std::rethrow_exception(e);
    answer = std::move(a);
  });
  // Returns once the coroutine has finished and no work is left, which is why answer can be
  // dereferenced next.
  io.run();
  return *answer;
}

TEST(PushDispatch, KnowsExactlyItsNineCommands) {
  for (size_t i = 0; i < pelora::push::kCommands.size(); ++i) {
    auto c = pelora::push::push_dispatch(pelora::push::kCommands[i]);
    ASSERT_TRUE(c) << pelora::push::kCommands[i];
    // The enum values must follow the order of kCommands, because the position in that list is
    // compared with the value itself.
    EXPECT_EQ(static_cast<size_t>(*c), i);
    EXPECT_EQ(pelora::push::command_name(*c), pelora::push::kCommands[i]);
  }
  // Near misses by case, length, trailing space and separator: the lookup has to match the whole
  // name exactly.
  for (const char* near : {"", "Test", "tests", "tes", "enable ", "ENABLE", "stat", "take-open",
                           "open_setting", "open_settingss", "verificatio", "healthy", "clear_all"})
    EXPECT_FALSE(pelora::push::push_dispatch(near)) << near;
  // The explicit length 5 keeps the NUL in the view. A comparison that stopped at the NUL would
  // wrongly accept this as "test".
  EXPECT_FALSE(pelora::push::push_dispatch(std::string_view("test\0", 5)));
}

TEST(PushCommands, EveryWellFormedCallAnswersNotSupported) {
  // The cases cover both forms of account, the object and the list of four texts, and show that
  // extra keys are tolerated. Status, Clear, TakeOpen and Health take no argument, so they accept
  // null, a list or even a bare string. A text is checked only for being text: an empty email and
  // an unknown kind both pass.
  struct {
    Command command;
    json args;
  } cases[] = {
      {Command::Enable, {{"account", kAccount}}},
      {Command::Enable, {{"account", [] {
                            json a = kAccount;
                            a["providerName"] = "Example";
                            return a;
                          }()}}},
      {Command::Enable, {{"account", {"https://mail.example.org", "Basic eDp5", "ann@example.org", "id"}}}},
      {Command::Verification, {{"email", "ann@example.org"}}},
      {Command::Disable, {{"email", ""}}},
      {Command::Status, nullptr},
      {Command::Clear, {{"anything", json::array({1, 2})}}},
      {Command::TakeOpen, json::array()},
      {Command::Health, "not even an object"},
      {Command::Test, {{"email", "any text"}, {"extra", 1}}},
      {Command::OpenSettings, {{"kind", "not one of the four"}}},
      {Command::OpenSettings, {{"kind", "battery"}}},
  };
  for (const auto& c : cases) {
    CommandAnswer answer = run(c.command, c.args);
    EXPECT_EQ(answer.kind(), CommandAnswer::Kind::Json) << c.args.dump();
    EXPECT_EQ(answer.text(), R"({"supported":false})") << c.args.dump();
  }
}

TEST(PushCommands, BadArgumentsAreRejectedWithTheShellsText) {
  // An absent key and a null value get different messages: "is missing" for the first, "must be
  // text" for the second.
  json without_install = kAccount;
  without_install.erase("installId");
  json null_email = kAccount;
  null_email["email"] = nullptr;
  // For a list, the length is judged before the elements: three texts get the message about the
  // whole shape, while four elements with a number last name "account[3]", counted from 0.
  struct {
    Command command;
    json args;
    std::string text;
  } cases[] = {
      {Command::Enable, json::object(), "plugin:pelora-push|enable: the argument \"account\" is missing."},
      {Command::Enable, nullptr, "plugin:pelora-push|enable: the argument \"account\" is missing."},
      {Command::Enable, {{"account", without_install}},
       "plugin:pelora-push|enable: the argument \"account.installId\" is missing."},
      {Command::Enable, {{"account", null_email}}, "plugin:pelora-push|enable: the argument \"account.email\" must be text."},
      {Command::Enable, {{"account", {"a", "b", "c"}}},
       "plugin:pelora-push|enable: the argument \"account\" must be an object with the texts server, auth, email and "
       "installId, or a list of these four texts."},
      {Command::Enable, {{"account", {"a", "b", "c", 4}}},
       "plugin:pelora-push|enable: the argument \"account[3]\" must be text."},
      {Command::Enable, {{"account", "a,b,c,d"}},
       "plugin:pelora-push|enable: the argument \"account\" must be an object with the texts server, auth, email and "
       "installId, or a list of these four texts."},
      {Command::Enable, json::array(), "plugin:pelora-push|enable: the arguments must be an object."},
      {Command::Test, json::object(), "plugin:pelora-push|test: the argument \"email\" is missing."},
      {Command::Test, {{"email", 42}}, "plugin:pelora-push|test: the argument \"email\" must be text."},
      {Command::Verification, {{"email", nullptr}}, "plugin:pelora-push|verification: the argument \"email\" must be text."},
      {Command::Disable, {{"mail", "ann@example.org"}}, "plugin:pelora-push|disable: the argument \"email\" is missing."},
      {Command::OpenSettings, {{"kind", json::array({"app"})}},
       "plugin:pelora-push|open_settings: the argument \"kind\" must be text."},
  };
  for (const auto& c : cases) {
    CommandAnswer answer = run(c.command, c.args);
    EXPECT_EQ(answer.kind(), CommandAnswer::Kind::Error) << c.args.dump();
    EXPECT_EQ(answer.text(), c.text);
  }
}

TEST(PushCommands, PayloadsCarryTheCommandsArgument) {
  // The list form is positional: server, auth, email, installId. It yields the same payload as the
  // object form would.
  EXPECT_EQ(pelora::push::build_payload(Command::Enable, {{"account", {"s", "a", "e", "i"}}}).value,
            (json{{"server", "s"}, {"auth", "a"}, {"email", "e"}, {"installId", "i"}}));
  EXPECT_EQ(pelora::push::build_payload(Command::Test, {{"email", "x@y"}}).value, (json{{"email", "x@y"}}));
  EXPECT_EQ(pelora::push::build_payload(Command::OpenSettings, {{"kind", "app"}}).value, (json{{"kind", "app"}}));
  // Health takes no argument, so a supplied kind is dropped and the payload is null.
  EXPECT_EQ(pelora::push::build_payload(Command::Health, {{"kind", "app"}}).value, nullptr);
}

TEST(PushPlugin, DispatchStartsTasksThatAnswerIndependently) {
  pelora::testing::MainThreadQueue main;
  pelora::Shell shell;
  auto plugin = pelora::push::make_plugin();
  EXPECT_EQ(plugin->name(), "pelora-push");
  EXPECT_TRUE(plugin->page_script().empty());

  constexpr int kCalls = 40;
  // Sized in full before any call, so the slots that the replies write to do not move.
  std::vector<std::optional<CommandAnswer>> answers(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    pelora::bridge::CommandCall call;
    call.name = "plugin:pelora-push|" + std::string(pelora::push::kCommands[i % 9]);
    call.command = std::string(pelora::push::kCommands[i % 9]);
    // Even calls carry no arguments and odd ones carry all that any command needs. As 9 is odd,
    // each command meets both: the first in the list is called empty at 0 and full at 9.
    call.args = i % 2 ? json{{"email", "a@b"}, {"kind", "app"}, {"account", kAccount}} : json::object();
    // Captures i by value, so each reply fills its own slot whatever order the answers come in.
    call.reply = pelora::bridge::Reply([&answers, i](CommandAnswer a) { answers[i] = std::move(a); });
    ASSERT_TRUE(plugin->dispatch(shell, call));
  }
  // Dispatch only starts the work; the queue has to be run for the answers to arrive.
  ASSERT_TRUE(main.run_until([&] {
    for (const auto& a : answers)
      if (!a) return false;
    return true;
  }));
  for (int i = 0; i < kCalls; ++i) {
    auto command = pelora::push::kCommands[i % 9];
    bool needs_argument = command == "enable" || command == "verification" || command == "disable" ||
                          command == "test" || command == "open_settings";
    // Only a command that needs an argument and was called without one may fail; a failure must
    // not spill over to its neighbours.
    EXPECT_EQ(answers[i]->kind() == CommandAnswer::Kind::Error, needs_argument && i % 2 == 0) << i;
  }

  // Differs from a real command only by case. Dispatch must return false and leave the reply
  // unused, so that the caller can still answer it.
  pelora::bridge::CommandCall unknown;
  unknown.command = "Enable";
  bool answered = false;
  unknown.reply = pelora::bridge::Reply([&](CommandAnswer) { answered = true; });
  EXPECT_FALSE(plugin->dispatch(shell, unknown));
  EXPECT_FALSE(unknown.reply.answered()) << "an unknown name is left to the shell";
}

TEST(PushPlugin, DeclaresAnAllowAndADenyRightPerCommandAndADefaultSet) {
  auto rights = pelora::push::rights();
  EXPECT_EQ(rights.plugin, "pelora-push");
  // Two rights for each of nine commands, allow before deny: command k has its pair at 2k and 2k +
  // 1, so index 11 is the deny right of command 5. The identifier is spelled "take-open", a form
  // that dispatch itself refuses.
  ASSERT_EQ(rights.permissions.size(), 18u);
  EXPECT_EQ(rights.permissions[0].identifier, "allow-enable");
  EXPECT_EQ(rights.permissions[1].identifier, "deny-enable");
  EXPECT_EQ(rights.permissions[11].identifier, "deny-take-open");
  ASSERT_EQ(rights.sets.size(), 1u);
  EXPECT_EQ(rights.sets[0].identifier, "default");
  EXPECT_EQ(rights.sets[0].permissions.size(), 9u);
}

}  // namespace
