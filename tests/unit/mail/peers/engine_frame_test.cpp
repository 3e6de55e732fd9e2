// The command frame against a real Dovecot: one session per account kept between commands,
// commands of one account one at a time, accounts in parallel, reuse and the liveness probe,
// the one retry after a lost session, time caps, and the password commands closing sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "print.h"
#include "mail/folders/folders.h"
#include "mail/imap/errors.h"
#include "mail/session/frame.h"
#include "peers/engine_rig.h"
#include "peers/fake_server.h"
#include "peers/proxy.h"

namespace {

using namespace pelora::mail;
using namespace pelora::mail::testing;
using namespace std::chrono_literals;
using nlohmann::json;

const Dovecot& dovecot() { return peers().dovecot.at("engine"); }

constexpr char kLostText[] = "The connection to the mail server was lost. Try again.";
const std::string kLost = std::string("error: ") + kLostText;

// The folders of the "engine" instance as ext_folders answers them (no mail in it), the inbox
// first; the server lists the others in no fixed order, so they are compared sorted by path.
const char kFolders[] =
    R"(value: [{"path":"INBOX","name":"Inbox","fullName":"Inbox","delimiter":"/","role":"inbox","total":0,"unread":0,"selectable":true},)"
    R"({"path":"Archive","name":"Archive","fullName":"Archive","delimiter":"/","role":"archive","total":0,"unread":0,"selectable":true},)"
    R"({"path":"Drafts","name":"Drafts","fullName":"Drafts","delimiter":"/","role":"drafts","total":0,"unread":0,"selectable":true},)"
    R"({"path":"Junk","name":"Junk","fullName":"Junk","delimiter":"/","role":"junk","total":0,"unread":0,"selectable":true},)"
    R"({"path":"Sent","name":"Sent","fullName":"Sent","delimiter":"/","role":"sent","total":0,"unread":0,"selectable":true},)"
    R"({"path":"Trash","name":"Trash","fullName":"Trash","delimiter":"/","role":"trash","total":0,"unread":0,"selectable":true}])";

// An answer with the folders after the first sorted by path.
std::string sorted(const pelora::bridge::CommandAnswer& a) {
  std::string text = answer_of(a);
  if (a.kind() != pelora::bridge::CommandAnswer::Kind::Json) return text;
  auto j = nlohmann::ordered_json::parse(a.text());
  if (j.is_array() && j.size() > 1) {
    std::sort(j.begin() + 1, j.end(), [](const auto& x, const auto& y) { return x["path"] < y["path"]; });
  }
  return "value: " + j.dump();
}

// The commands of one listing of that tree.
const std::vector<std::string> kListing = {"LIST", "STATUS", "STATUS", "STATUS", "STATUS", "STATUS", "STATUS"};

std::vector<std::string> times(int n, const std::vector<std::string>& part) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An engine whose account "a1" reaches the "engine" Dovecot through a proxy.
struct Rig : EngineRig {
  explicit Rig(std::string host = "localhost") : host(std::move(host)) {
    store->items["a1"] = dovecot().password;
  }
  json config() const { return account_json("a1", dovecot().user, host, proxy.port()); }
  json folders_args() const { return {{"config", config()}}; }
  std::string folders() { return sorted(call("ext_folders", folders_args())); }

  // Runs `work` in the frame for a1 as a command of its own.
  std::string frame(FrameOptions options, FrameWork work) {
    auto run = [](Engine& engine, Account account, FrameOptions options,
                  FrameWork work) -> asio::awaitable<std::optional<Expected<Done, MailError>>> {
      co_return co_await run_in_frame(engine, account, options, std::move(work));
    };
    auto account = read_account(config(), "config");
    auto result = asio::co_spawn(pool, run(engine, *account, options, std::move(work)), asio::use_future).get();
    return *result ? "done" : mail_error_text(result->error());
  }

  std::string host;
  TcpProxy proxy{dovecot().imaps_port};
};

template <class T>
bool ready(std::future<T>& f, std::chrono::milliseconds wait = 0ms) {
  return f.wait_for(wait) == std::future_status::ready;
}

TEST(EngineFrame, CommandsOfOneAccountShareOneSessionAndRunOneAtATime) {
  PELORA_REQUIRE_PEERS();
  Rig rig;
  std::vector<std::future<pelora::bridge::CommandAnswer>> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(rig.start("ext_folders", rig.folders_args()));
  for (auto& c : calls) EXPECT_EQ(sorted(c.get()), kFolders);
  EXPECT_EQ(rig.proxy.connections(), 1);
  EXPECT_EQ(rig.opens, 1);
  // One listing after the other, never interleaved.
  EXPECT_EQ(rig.commands(), times(4, kListing));
}

TEST(EngineFrame, AccountsRunInParallelWhileOneAccountWaitsItsTurn) {
  PELORA_REQUIRE_PEERS();
  Rig rig;
  TcpProxy other(dovecot().imaps_port);
  rig.store->items["b1"] = dovecot().password;
  const json b_args = {{"config", account_json("b1", dovecot().user, "localhost", other.port())}};
  ASSERT_EQ(rig.folders(), kFolders);
  ASSERT_EQ(sorted(rig.call("ext_folders", b_args)), kFolders);

  // a1's server falls silent: its command waits, and a second one of a1 waits behind it.
  rig.proxy.hold_server(true);
  rig.clear_commands();
  auto a_first = rig.start("ext_folders", rig.folders_args(), "a-first");
  // Once its LIST is out, the first holds the account's lock; the second arrives after it.
  while (rig.commands().empty()) std::this_thread::sleep_for(1ms);
  auto a_second = rig.start("ext_folders", rig.folders_args(), "a-second");
  // b1 is not held up by a1.
  auto b = rig.start("ext_folders", b_args, "b");
  ASSERT_TRUE(ready(b, 60s));
  EXPECT_EQ(sorted(b.get()), kFolders);
  EXPECT_FALSE(ready(a_first));
  EXPECT_FALSE(ready(a_second));

  rig.proxy.hold_server(false);
  EXPECT_EQ(sorted(a_first.get()), kFolders);
  EXPECT_EQ(sorted(a_second.get()), kFolders);
  EXPECT_EQ(rig.finished(), (std::vector<std::string>{"", "", "b", "a-first", "a-second"}));
  EXPECT_EQ(rig.opens, 2);
}

TEST(EngineFrame, ASessionIsReusedWithoutAProbeFor45SecondsThenAfterOneNoop) {
  PELORA_REQUIRE_PEERS();
  Rig rig;
  ASSERT_EQ(rig.folders(), kFolders);
  rig.clear_commands();
  rig.advance_clock(30s);
  EXPECT_EQ(rig.folders(), kFolders);
  EXPECT_EQ(rig.commands(), kListing);

  rig.clear_commands();
  rig.advance_clock(50s);
  EXPECT_EQ(rig.folders(), kFolders);
  EXPECT_EQ(rig.commands(), std::vector<std::string>{"NOOP"} + kListing);
  EXPECT_EQ(rig.opens, 1);
  EXPECT_EQ(rig.proxy.connections(), 1);
}

TEST(EngineFrame, AKickedSessionIsReplacedThroughOneRetry) {
  PELORA_REQUIRE_PEERS();
  Rig rig;
  ASSERT_EQ(rig.folders(), kFolders);
  ASSERT_TRUE(kick(dovecot(), dovecot().user));
  rig.clear_commands();
  // Within 45 seconds: no probe; the listing meets the closed connection, then runs again.
  EXPECT_EQ(rig.folders(), kFolders);
  EXPECT_EQ(rig.commands(), std::vector<std::string>{"LIST"} + kListing);
  EXPECT_EQ(rig.opens, 2);
  EXPECT_EQ(rig.proxy.connections(), 2);
}

TEST(EngineFrame, AProbeThatFindsTheSessionGoneReconnectsSilently) {
  PELORA_REQUIRE_PEERS();
  Rig rig;
  ASSERT_EQ(rig.folders(), kFolders);
  ASSERT_TRUE(kick(dovecot(), dovecot().user));
  rig.clear_commands();
  rig.advance_clock(50s);
  EXPECT_EQ(rig.folders(), kFolders);
  EXPECT_EQ(rig.commands(), std::vector<std::string>{"NOOP"} + kListing);
  EXPECT_EQ(rig.opens, 2);
}

TEST(EngineFrame, WorkIsRunAgainOnlyWhenItChangedNothingAndMayBeRepeated) {
  PELORA_REQUIRE_PEERS();
  struct Case {
    const char* what;
    bool announces_change;
    bool retry_when_lost;
    std::string expected;
    int runs;
  };
  const Case cases[] = {
      {"a reading work", false, true, "done", 2},
      {"a work that sent a change", true, true, kLostText, 1},
      {"a work that may not be repeated", false, false, kLostText, 1},
  };
  for (const auto& c : cases) {
    Rig rig;
    ASSERT_EQ(rig.folders(), kFolders) << c.what;
    ASSERT_TRUE(kick(dovecot(), dovecot().user));
    int runs = 0;
    FrameWork work = [&runs, &c](FrameSession& session) -> asio::awaitable<Expected<Done, MailError>> {
      ++runs;
      if (c.announces_change) session.changes_ahead();
      auto done = imap::expect_ok(co_await session.client().run(imap::Command("NOOP")));
      if (!done) co_return unexpected(imap::from_imap_error(done.error()));
      co_return Done{};
    };
    EXPECT_EQ(rig.frame({5s, c.retry_when_lost}, work), c.expected) << c.what;
    EXPECT_EQ(runs, c.runs) << c.what;
    // Whatever happened, the next command finds a working session.
    EXPECT_EQ(rig.folders(), kFolders) << c.what;
    EXPECT_EQ(rig.opens, 2) << c.what;
  }
}

TEST(EngineFrame, TheCapEndsTheWorkWithTheHostAsTheAccountHoldsItAndTheNextCommandReconnects) {
  PELORA_REQUIRE_PEERS();
  Rig rig("  localhost ");
  ASSERT_EQ(rig.folders(), kFolders);
  // Only the work against the held server has the short cap: signing in and listing on a busy
  // machine may take longer than it.
  const auto usual = rig.engine.caps.short_work;
  rig.engine.caps.short_work = 700ms;
  rig.proxy.hold_server(true);
  EXPECT_EQ(rig.folders(),
            "error:   localhost  took too long to answer. Check your connection, the port and the security setting "
            "(SSL/TLS or STARTTLS).");
  rig.proxy.hold_server(false);
  rig.engine.caps.short_work = usual;
  EXPECT_EQ(rig.folders(), kFolders);
  EXPECT_EQ(rig.opens, 2);
  EXPECT_EQ(rig.proxy.connections(), 2);
}

TEST(EngineFrame, ARefusalLeavesTheSessionOpen) {
  PELORA_REQUIRE_PEERS();
  Rig rig;
  std::optional<MailboxState> inbox;
  FrameWork select = [&inbox](FrameSession& session) -> asio::awaitable<Expected<Done, MailError>> {
    auto missing = co_await select_folder(session.client(), "Caf&AOk-/&AOk-t&AOk-");
    if (missing) co_return unexpected(MailError::message("a folder that does not exist was selected"));
    auto state = co_await select_folder(session.client(), "INBOX");
    if (!state) co_return unexpected(std::move(state).error());
    inbox = *state;
    co_return unexpected(std::move(missing).error());
  };
  EXPECT_EQ(rig.frame({5s, true}, select), "The folder \"Caf\xC3\xA9/\xC3\xA9t\xC3\xA9\" doesn't exist on the server.");
  ASSERT_TRUE(inbox);
  EXPECT_EQ(inbox->exists, 0u);
  EXPECT_TRUE(inbox->uid_validity && *inbox->uid_validity > 0);
  EXPECT_TRUE(inbox->uid_next && *inbox->uid_next > 0);
  EXPECT_TRUE(inbox->flags && !inbox->flags->empty());
  EXPECT_TRUE(inbox->permanent_flags);
  EXPECT_EQ(rig.folders(), kFolders);
  EXPECT_EQ(rig.opens, 1);
}

TEST(EngineFrame, OtherSettingsOpenANewSessionSpacesAroundTheHostDoNot) {
  PELORA_REQUIRE_PEERS();
  Rig rig;
  TcpProxy plain(dovecot().imap_port);
  ASSERT_EQ(rig.folders(), kFolders);
  json args = rig.folders_args();
  args["config"]["imap"]["host"] = " localhost\t";
  args["config"]["providerName"] = "Example";
  args["config"]["smtp"]["port"] = 587;
  EXPECT_EQ(sorted(rig.call("ext_folders", args)), kFolders);
  EXPECT_EQ(rig.opens, 1);
  args["config"]["imap"] = {{"host", "localhost"}, {"port", plain.port()}, {"security", "starttls"}};
  EXPECT_EQ(sorted(rig.call("ext_folders", args)), kFolders);
  EXPECT_EQ(rig.opens, 2);
  EXPECT_EQ(plain.connections(), 1);
}

TEST(EngineFrame, SetSecretWaitsForTheRunningCommandThenLogsOutAndTheNextCommandSignsInAgain) {
  PELORA_REQUIRE_PEERS();
  Rig rig;
  ASSERT_EQ(rig.folders(), kFolders);
  rig.clear_commands();
  rig.proxy.hold_server(true);
  auto listing = rig.start("ext_folders", rig.folders_args(), "folders");
  // Once its LIST is out, the listing holds the account's lock; the new secret arrives after it.
  while (rig.commands().empty()) std::this_thread::sleep_for(1ms);
  auto set = rig.start("ext_set_secret", {{"id", "a1"}, {"secret", "a wrong password"}}, "set");
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(ready(listing));
  EXPECT_FALSE(ready(set));
  rig.proxy.hold_server(false);
  EXPECT_EQ(sorted(listing.get()), kFolders);
  EXPECT_EQ(answer_of(set.get()), "value: null");
  EXPECT_EQ(rig.finished(), (std::vector<std::string>{"", "folders", "set"}));
  EXPECT_EQ(rig.commands(), kListing + std::vector<std::string>{"LOGOUT"});
  EXPECT_EQ(rig.store->item("a1"), "a wrong password");
  // The next command signs in with the new secret.
  EXPECT_EQ(rig.folders(), "error: localhost refused the user name or password. Check them and try again.");
  EXPECT_EQ(rig.opens, 2);
}

TEST(EngineFrame, WithoutASecretNothingIsConnectedAndForgetClosesTheSession) {
  PELORA_REQUIRE_PEERS();
  Rig rig;
  rig.store->items.clear();
  EXPECT_EQ(rig.folders(),
            "error: The password for this account isn't saved on this device. Enter it again in the account "
            "settings.");
  EXPECT_EQ(rig.opens, 0);
  EXPECT_EQ(rig.proxy.connections(), 0);

  EXPECT_EQ(answer_of(rig.call("ext_set_secret", {{"id", "a1"}, {"secret", dovecot().password}})), "value: null");
  EXPECT_EQ(rig.folders(), kFolders);
  rig.clear_commands();
  EXPECT_EQ(answer_of(rig.call("ext_forget", {{"id", "a1"}})), "value: null");
  EXPECT_EQ(rig.commands(), std::vector<std::string>{"LOGOUT"});
  EXPECT_EQ(rig.folders(),
            "error: The password for this account isn't saved on this device. Enter it again in the account "
            "settings.");
  EXPECT_EQ(rig.opens, 1);
}

// A server that drops the connection at the first command after sign-in.
TEST(EngineFrame, ASessionLostOnItsFirstCommandIsNotRetried) {
  PELORA_REQUIRE_PEERS();
  FakeServer server([](FakeConn& c) {
    if (!c.start_tls({peers().cert_file, peers().key_file})) return;
    c.send("* OK ready\r\n");
    const std::string login = c.read_line();
    c.send(login.substr(0, login.find(' ')) + " OK in\r\n");
    const std::string caps = c.read_line();
    c.send("* CAPABILITY IMAP4rev1\r\n" + caps.substr(0, caps.find(' ')) + " OK done\r\n");
    c.read_line();  // LIST: the connection ends instead of an answer
  });
  EngineRig rig;
  rig.engine.caps.connect_step = 2s;
  rig.store->items["f1"] = "pw";
  EXPECT_EQ(answer_of(rig.call("ext_folders", {{"config", account_json("f1", "ann", "localhost", server.port())}})),
            kLost);
  EXPECT_EQ(rig.opens, 1);
  EXPECT_EQ(rig.commands(), std::vector<std::string>{"LIST"});
}

}  // namespace
