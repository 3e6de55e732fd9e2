/*
 * Drives a CommandTable through invoke_handler and checks what each call is answered with, in what
 * order and on which thread. The test thread plays the main thread: a call is handed in, the queue
 * is turned with run_pending or run_until, and then the Outcome is read. The program's own
 * commands end in FakeHost, which logs what it was asked to do. The ext_ commands run as
 * coroutines on other threads, and their answers come back through the queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "bridge/command_table.h"
#include "main_thread_queue.h"

namespace pelora::mail {
// An empty type is enough, since the tests pass the engine on by pointer or reference and look at
// nothing but its address.
struct Engine {};
}  // namespace pelora::mail

namespace {

using namespace std::chrono_literals;
using pelora::bridge::CommandAnswer;
using pelora::bridge::CommandCall;
using pelora::bridge::CommandTable;
using pelora::bridge::ExtCommand;
using nlohmann::json;

// Records requests in the order they arrive. A print is logged before its result is returned, so a
// failed one leaves an entry too. Clearing has_engine makes engine() answer null from then on,
// without building a new table.
struct FakeHost : pelora::bridge::CommandHost {
  void request_exit(int status) override { log.push_back("exit " + std::to_string(status)); }
  std::optional<std::string> print(std::string_view window) override {
    log.push_back("print " + std::string(window));
    return print_error;
  }
  pelora::mail::Engine* engine() override { return has_engine ? &the_engine : nullptr; }
  std::vector<std::string> log;
  std::optional<std::string> print_error;
  bool has_engine = true;
  pelora::mail::Engine the_engine;
};

// One call and what it was answered with.
struct Outcome {
  std::optional<CommandAnswer> answer;
  std::thread::id answered_on;
};

CommandCall make_call(std::string name, json args, std::shared_ptr<Outcome> out,
                      std::vector<std::string>* log = nullptr) {
  CommandCall call;
  call.name = std::move(name);
  call.args = std::move(args);
  call.window = "main";
  call.own_page = true;
  // The reply shares ownership of the Outcome, so an answer that comes late still has a place to
  // go. The log is a plain pointer and must outlive the reply. The name is copied from call,
  // because the parameter has already been moved from.
  call.reply = pelora::bridge::Reply([out, log, n = call.name](CommandAnswer a) {
    out->answer = std::move(a);
    out->answered_on = std::this_thread::get_id();
    if (log) log->push_back("answer " + n);
  });
  return call;
}

// A list holding one pair that starts with a string becomes an object, here {"id":"a1"}, and not
// an array.
const json kAccount = {{"id", "a1"}};

class CommandTableTest : public ::testing::Test {
 protected:
  // The table is a local of each test, so it is destroyed before the queue and the host that it
  // was built on.
  pelora::testing::MainThreadQueue main;
  FakeHost host;
};

TEST_F(CommandTableTest, TheProgramsOwnCommandsAnswerOnTheMainThread) {
  CommandTable table(host, {});
  auto quit = std::make_shared<Outcome>();
  // The reply writes to host.log as well, so a single list shows whether the answer or the exit
  // came first.
  auto call = make_call("quit_app", json{{"ignored", 1}}, quit, &host.log);
  // True means that the table has taken the call, not that it has been answered; the answer needs
  // a turn of the queue.
  ASSERT_TRUE(table.invoke_handler(call));
  EXPECT_TRUE(host.log.empty()) << "nothing happens before the loop turns";
  main.run_pending();
  ASSERT_TRUE(quit->answer);
  EXPECT_EQ(quit->answer->text(), "null");
  EXPECT_EQ(host.log, (std::vector<std::string>{"answer quit_app", "exit 0"})) << "answered, then the exit";
  EXPECT_EQ(quit->answered_on, std::this_thread::get_id());

  auto store = std::make_shared<Outcome>();
  auto store_call = make_call("store_build", json{{"x", true}}, store);
  ASSERT_TRUE(table.invoke_handler(store_call));
  main.run_pending();
  EXPECT_EQ(store->answer->kind(), CommandAnswer::Kind::Json);
  EXPECT_EQ(store->answer->text(), "false");
}

TEST_F(CommandTableTest, PrintPageNeedsAWindowAndPassesTheHostsFailureOn) {
  CommandTable table(host, {});
  auto printed = std::make_shared<Outcome>();
  auto call = make_call("print_page", nullptr, printed);
  ASSERT_TRUE(table.invoke_handler(call));
  main.run_pending();
  EXPECT_EQ(printed->answer->text(), "null");
  EXPECT_EQ(host.log, std::vector<std::string>{"print main"});

  host.print_error = "the printer is on fire";
  auto failed = std::make_shared<Outcome>();
  // The host's text reaches the page unchanged as an error, without the command name that the
  // table puts before its own messages.
  auto failing = make_call("print_page", nullptr, failed);
  table.invoke_handler(failing);
  main.run_pending();
  EXPECT_EQ(failed->answer->kind(), CommandAnswer::Kind::Error);
  EXPECT_EQ(failed->answer->text(), "the printer is on fire");

  auto windowless = std::make_shared<Outcome>();
  auto no_window = make_call("print_page", nullptr, windowless);
  // The window is cleared after make_call has set it to "main". The log then still holds the two
  // prints from before, the good one and the failed one.
  no_window.window.clear();
  table.invoke_handler(no_window);
  main.run_pending();
  EXPECT_EQ(windowless->answer->text(), "print_page: the call does not come from a window.");
  EXPECT_EQ(host.log.size(), 2u) << "no print request without a window";
}

TEST_F(CommandTableTest, NamesAreComparedWholeAndExactly) {
  CommandTable table(host, {});
  // Near misses of real names: other case, spaces around the name, a longer or shorter name, a
  // line break at the end. A plugin name is not the table's business either.
  for (const char* name : {"Quit_app", "QUIT_APP", "quit_app ", " quit_app", "quit_appx", "quit", "store_build\n",
                           "ext_List", "ext_", "ext_lists", "plugin:pelora-push|status", ""}) {
    auto out = std::make_shared<Outcome>();
    auto call = make_call(name, json::object(), out);
    EXPECT_FALSE(table.invoke_handler(call)) << name;
    // When invoke_handler returns false the reply is untouched, so the caller can still answer it,
    // as the router does with its text for unknown commands.
    EXPECT_FALSE(call.reply.answered()) << name;
  }
  main.run_pending();
  EXPECT_TRUE(host.log.empty());
  for (auto name : pelora::bridge::kExtCommandNames) EXPECT_TRUE(CommandTable::knows(name));
  EXPECT_FALSE(CommandTable::knows("Store_build"));
}

TEST_F(CommandTableTest, ExtCommandsWithoutTheEngineSayTheyAreNotAvailable) {
  // The host has an engine here, but the table was given no bodies for the ext_ commands. So it is
  // the lack of a body that leads to this text; a null engine gives another one, tested further
  // down.
  CommandTable table(host, {});
  auto out = std::make_shared<Outcome>();
  auto call = make_call("ext_unseen", json{{"config", kAccount}}, out);
  ASSERT_TRUE(table.invoke_handler(call));
  // The answer may still be on its way from another thread, so the queue is turned until it is
  // there instead of once.
  ASSERT_TRUE(main.run_until([&] { return out->answer.has_value(); }));
  EXPECT_EQ(out->answer->kind(), CommandAnswer::Kind::Error);
  EXPECT_EQ(out->answer->text(), pelora::bridge::kExtNotAvailableText);

  // Arguments are read first: a malformed call gets the argument text.
  auto bad = std::make_shared<Outcome>();
  auto bad_call = make_call("ext_unseen", json::object(), bad);
  table.invoke_handler(bad_call);
  ASSERT_TRUE(main.run_until([&] { return bad->answer.has_value(); }));
  EXPECT_EQ(bad->answer->text(), "ext_unseen: the argument \"config\" is missing.");
}

TEST_F(CommandTableTest, ExtCommandsRunOnTheRuntimeAndAnswerOnTheMainThread) {
  std::mutex m;
  std::vector<std::string> ran;
  std::thread::id body_thread;
  // Makes a command body that notes its tag and arguments, waits for the delay and then gives the
  // fixed answer.
  auto body = [&](std::string tag, std::chrono::milliseconds delay, CommandAnswer answer) {
    // The captures live in the closure and not in the coroutine, and answer is read after the
    // wait. The closure must therefore stay alive until the coroutine ends, which is why the test
    // waits for the three answers while the table is in scope.
    return [&, tag, delay, answer](pelora::mail::Engine& engine, json args) -> asio::awaitable<CommandAnswer> {
      EXPECT_EQ(&engine, &host.the_engine);
      {
        // Bodies can run at the same time on several workers. The lock ends with this block,
        // before the first co_await, because a mutex must not be held over a suspension after
        // which another thread may go on.
        std::lock_guard lock(m);
        ran.push_back(tag + " " + args.dump());
        body_thread = std::this_thread::get_id();
      }
      // Waiting on a timer suspends the coroutine and leaves its worker free, so the 300 ms of one
      // command do not hold up the others.
      asio::steady_timer timer(co_await asio::this_coro::executor, delay);
      co_await timer.async_wait(asio::use_awaitable);
      co_return answer;
    };
  };
  std::vector<ExtCommand> ext = {
      {"ext_folders", body("folders", 300ms, CommandAnswer::json(json::array({"INBOX"})))},
      {"ext_attachment", body("attachment", 10ms, CommandAnswer::bytes({0x00, 0xff, 0x7f}))},
      {"ext_forget", body("forget", 1ms, CommandAnswer::error("No such account."))},
  };
  CommandTable table(host, std::move(ext));

  auto slow = std::make_shared<Outcome>(), fast = std::make_shared<Outcome>(), failing = std::make_shared<Outcome>();
  std::vector<std::string> order;
  auto c1 = make_call("ext_folders", json{{"config", kAccount}}, slow, &order);
  auto c2 = make_call("ext_attachment", json{{"config", kAccount}, {"folder", "INBOX"}, {"uid", 3}, {"partId", "2"}},
                      fast, &order);
  auto c3 = make_call("ext_forget", json{{"id", "a1"}}, failing, &order);
  ASSERT_TRUE(table.invoke_handler(c1));
  ASSERT_TRUE(table.invoke_handler(c2));  // started before the first is answered
  ASSERT_TRUE(table.invoke_handler(c3));
  ASSERT_TRUE(main.run_until([&] { return slow->answer && fast->answer && failing->answer; }));

  // The calls start as folders, attachment, forget with delays of 300, 10 and 1 ms, so the answers
  // come in the opposite order. A table that ran them one after the other would answer ext_folders
  // first.
  EXPECT_EQ(order, (std::vector<std::string>{"answer ext_forget", "answer ext_attachment", "answer ext_folders"}));
  EXPECT_EQ(slow->answer->text(), R"(["INBOX"])");
  EXPECT_EQ(fast->answer->kind(), CommandAnswer::Kind::Bytes);
  EXPECT_EQ(fast->answer->data(), (std::vector<uint8_t>{0x00, 0xff, 0x7f}));
  EXPECT_EQ(failing->answer->kind(), CommandAnswer::Kind::Error);
  EXPECT_EQ(failing->answer->text(), "No such account.");
  EXPECT_EQ(slow->answered_on, std::this_thread::get_id());
  EXPECT_NE(body_thread, std::this_thread::get_id()) << "bodies run on the runtime's workers";
  std::lock_guard lock(m);
  EXPECT_EQ(ran.size(), 3u);
}

TEST_F(CommandTableTest, NoBodyRunsForBadArgumentsOrWithoutTheEngine) {
  // Atomic because the bodies run on worker threads while the test thread reads the count.
  std::atomic<int> runs{0};
  auto counting = [&](pelora::mail::Engine&, json) -> asio::awaitable<CommandAnswer> {
    ++runs;
    co_return CommandAnswer::null();
  };
  CommandTable table(host, {{"ext_list", counting}});
  // Each case has a single fault: no config, then a position of 1.5 where a whole number is
  // needed, then valid arguments with a null engine. The table answers these itself, so the count
  // stays 0.
  struct Case {
    json args;
    bool engine;
    std::string text;
  } cases[] = {
      {json{{"folder", "INBOX"}}, true, "ext_list: the argument \"config\" is missing."},
      {json{{"config", kAccount}, {"folder", "INBOX"}, {"position", 1.5}}, true,
       "ext_list: the argument \"position\" must be a whole number from 0 to 4294967295, or null."},
      {json{{"config", kAccount}, {"folder", "INBOX"}}, false, "ext_list: the mail engine is not ready."},
  };
  for (const auto& c : cases) {
    host.has_engine = c.engine;
    auto out = std::make_shared<Outcome>();
    auto call = make_call("ext_list", c.args, out);
    table.invoke_handler(call);
    ASSERT_TRUE(main.run_until([&] { return out->answer.has_value(); }));
    EXPECT_EQ(out->answer->text(), c.text);
  }
  EXPECT_EQ(runs, 0);

  host.has_engine = true;
  auto out = std::make_shared<Outcome>();
  // A limit of null passes the reading of the arguments, so the body runs and the count goes from
  // 0 to 1. This shows that the zero above was not due to a body that could never be reached.
  auto call = make_call("ext_list", json{{"config", kAccount}, {"folder", "INBOX"}, {"limit", nullptr}}, out);
  table.invoke_handler(call);
  ASSERT_TRUE(main.run_until([&] { return out->answer.has_value(); }));
  EXPECT_EQ(out->answer->text(), "null");
  EXPECT_EQ(runs, 1);
}

TEST(CommandTableDeathTest, TheEngineMayOnlyOfferTheTablesNames) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FakeHost host;
  auto body = [](pelora::mail::Engine&, json) -> asio::awaitable<CommandAnswer> { co_return CommandAnswer::null(); };
  // Both mistakes end the process while the table is being built, before any call is made: a name
  // the table does not know, and the same known name offered twice. EXPECT_DEATH looks for the
  // given text in what the child writes to its error output.
  EXPECT_DEATH(CommandTable(host, {{"ext_lists", body}}), "unknown command ext_lists");
  EXPECT_DEATH(CommandTable(host, {{"ext_list", body}, {"ext_list", body}}), "ext_list twice");
}

}  // namespace
