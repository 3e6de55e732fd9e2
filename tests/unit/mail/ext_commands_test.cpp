// The engine's command bodies as the shell's table calls them: arguments are read whole before
// anything else happens, and commands of later versions never claim success.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "memory_store.h"
#include "mail/commands/ext_commands.h"
#include "mail/mod.h"
#include "peers/async.h"

namespace {

using namespace pelora::mail;
using namespace pelora::mail::testing;
using pelora::bridge::CommandAnswer;
using nlohmann::json;

// Settings that pass the argument checks as they stand, so a case that changes one field is
// refused for that field and nothing else. The optional name, auth and provider name are left out.
json account() {
  return {{"id", "a1"},
          {"email", "ann@example.org"},
          {"username", "ann"},
          {"imap", {{"host", "imap.example.org"}, {"port", 993}, {"security", "tls"}}},
          {"smtp", {{"host", "smtp.example.org"}, {"port", 465}, {"security", "tls"}}}};
}

// Works on its own copy, so the caller's object stays as it was and calls can be nested. Assigning
// through the pointer replaces an existing member or adds a missing one: "/imap/port" overwrites
// 993, "/subject" is created.
json with(json base, const json::json_pointer& where, json value) {
  base[where] = std::move(value);
  return base;
}

// An empty `parent` means the top level. Both branches of the choice refer into `base` itself, so
// the key goes from the object that is returned; a key that isn't there is passed over, as "name"
// is for account().
json without(json base, const std::string& parent, const std::string& key) {
  (parent.empty() ? base : base[json::json_pointer(parent)]).erase(key);
  return base;
}

// An engine whose sessions are never really opened: every attempt is counted.
struct Rig {
  Loop loop;
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  // Declared after the loop and the store, so it is destroyed before both.
  Engine engine{std::nullopt};
  // Sign-ins attempted through the replaced opener. Zero after a call shows that the command
  // stopped before it wanted an IMAP session.
  int opens = 0;

  Rig() {
    engine.secret_store = store;
    // Captures `this`, so a Rig has to stay where it was built. The count goes up when the
    // coroutine runs, and the failure it returns is the one quoted later as "Couldn't reach
    // nowhere".
    engine.open_session = [this](Account, std::string) -> asio::awaitable<Expected<ImapSession, MailError>> {
      ++opens;
      co_return unexpected(MailError::unreachable("nowhere"));
    };
  }
  // Finds the body by name and drives its coroutine on the loop until the answer is there.
  // `commands` is a local, so the table outlives the body that runs from it.
  CommandAnswer call(const std::string& name, const json& args) {
    auto commands = ext_commands();
    auto it = std::find_if(commands.begin(), commands.end(), [&](const auto& c) { return c.name == name; });
    EXPECT_NE(it, commands.end()) << name;
    return loop.run(it->body(engine, args));
  }
};

// The prefix keeps an error apart from a value with the same text. Kinds other than Error count as
// values, so a command with nothing to report reads "value: null".
std::string answer(const CommandAnswer& a) {
  return (a.kind() == CommandAnswer::Kind::Error ? "error: " : "value: ") + a.text();
}

// In the tables below this answer also marks how far a command got: its arguments were accepted
// and the lookup in an empty store was reached.
constexpr char kNoPassword[] =
    "error: The password for this account isn't saved on this device. Enter it again in the account settings.";

TEST(ExtCommands, EveryNameHasOneBody) {
  // A multiset, because a plain set would hide a name registered twice. The order of the table
  // doesn't matter to the comparison.
  std::multiset<std::string_view> names;
  for (const auto& c : ext_commands()) names.insert(c.name);
  EXPECT_EQ(names, std::multiset<std::string_view>(pelora::bridge::kExtCommandNames.begin(),
                                                   pelora::bridge::kExtCommandNames.end()));
}

TEST(ExtCommands, ArgumentsAreReadBeforeAnythingHappens) {
  // Has a sender but no recipient: enough for ext_save_draft to get as far as the password, while
  // ext_send stops at the recipients.
  const json msg = {{"from", {{"email", "ann@example.org"}}}};
  struct Case {
    const char* command;
    json args;
    std::string expected;
  };
  // The numbers sit just outside the ranges: 4294967296 is 2^32, one more than a UID can hold, and
  // 65536 is one past the highest port. Null is refused for "name" and "subject" but accepted for
  // "auth", "html", "text", "replaceUid" and "limit". An unknown argument is ignored. Paths in the
  // messages count list items from zero, so -2 in {1, -2} is reported as "uids[1]".
  const Case cases[] = {
      {"ext_get", {{"config", account()}, {"folder", "INBOX"}, {"uid", -1}},
       "error: ext_get: the argument \"uid\" must be a whole number from 0 to 4294967295."},
      {"ext_get", {{"config", account()}, {"folder", "INBOX"}, {"uid", 1.5}},
       "error: ext_get: the argument \"uid\" must be a whole number from 0 to 4294967295."},
      {"ext_get", {{"config", account()}, {"folder", "INBOX"}, {"uid", 4294967296}},
       "error: ext_get: the argument \"uid\" must be a whole number from 0 to 4294967295."},
      {"ext_folders", {{"config", with(account(), "/imap/port"_json_pointer, 65536)}},
       "error: ext_folders: the argument \"config.imap.port\" must be a whole number from 0 to 65535."},
      {"ext_folders", {{"config", with(account(), "/name"_json_pointer, nullptr)}},
       "error: ext_folders: the argument \"config.name\" must be text."},
      {"ext_folders", {{"config", with(account(), "/imap/security"_json_pointer, "TLS")}},
       "error: ext_folders: the argument \"config.imap.security\" must be \"tls\" or \"starttls\"."},
      {"ext_folders", {{"config", without(account(), "/smtp", "host")}},
       "error: ext_folders: the argument \"config.smtp.host\" is missing."},
      {"ext_folders", {{"config", account()}, {"unknown", 1}}, kNoPassword},
      {"ext_folders", {{"config", with(account(), "/auth"_json_pointer, nullptr)}}, kNoPassword},
      {"ext_folders", {{"config", with(without(account(), "", "name"), "/providerName"_json_pointer, "Example")}},
       kNoPassword},
      {"ext_flags", {{"config", account()}, {"folder", "INBOX"}, {"uids", {1}}, {"flag", "Seen"}, {"on", true}},
       "error: ext_flags: the argument \"flag\" must be \"seen\", \"flagged\" or \"answered\"."},
      {"ext_flags", {{"config", account()}, {"folder", "INBOX"}, {"uids", {1}}, {"flag", "seen"}, {"on", true}},
       kNoPassword},
      {"ext_save_draft", {{"config", account()}, {"msg", with(msg, "/subject"_json_pointer, nullptr)}},
       "error: ext_save_draft: the argument \"msg.subject\" must be text."},
      {"ext_save_draft",
       {{"config", account()}, {"msg", with(with(msg, "/html"_json_pointer, nullptr), "/text"_json_pointer, nullptr)},
        {"replaceUid", nullptr}},
       kNoPassword},
      {"ext_save_draft", {{"config", account()}, {"msg", with(msg, "/from/email"_json_pointer, "ann")}},
       "error: The sender address is missing."},
      {"ext_send",
       {{"config", account()}, {"msg", with(msg, "/attachments"_json_pointer, json::array({{{"name", "a.txt"}}}))}},
       "error: ext_send: the argument \"msg.attachments[0].data\" is missing."},
      // No recipient: refused before the password is looked up.
      {"ext_send", {{"config", account()}, {"msg", msg}}, "error: Add at least one recipient."},
      {"ext_list", {{"config", account()}, {"folder", "INBOX"}, {"limit", nullptr}}, kNoPassword},
      {"ext_list", {{"config", account()}, {"folder", "INBOX"}, {"search", 5}},
       "error: ext_list: the argument \"search\" must be text."},
      // An empty list is the work's to refuse, once the session is usable.
      {"ext_delete", {{"config", account()}, {"folder", "INBOX"}, {"uids", json::array()}}, kNoPassword},
      {"ext_move", {{"config", account()}, {"folder", "INBOX"}, {"uids", {1, -2}}, {"target", "Trash"}},
       "error: ext_move: the argument \"uids[1]\" must be a whole number from 0 to 4294967295."},
      {"ext_attachment", {{"config", account()}, {"folder", "INBOX"}, {"uid", 3}, {"partId", 0}},
       "error: ext_attachment: the argument \"partId\" must be text."},
      {"ext_attachment", {{"config", account()}, {"folder", "INBOX"}, {"uid", 3}, {"partId", "x"}}, kNoPassword},
      {"ext_unseen", {{"config", account()}}, kNoPassword},
      {"ext_test", {{"config", account()}}, "error: ext_test: the argument \"secret\" is missing."},
      {"ext_set_secret", {{"id", "a1"}}, "error: ext_set_secret: the argument \"secret\" is missing."},
      {"ext_set_secret", {{"id", 7}, {"secret", "pw"}}, "error: ext_set_secret: the argument \"id\" must be text."},
      {"ext_forget", json::array({"a1"}), "error: ext_forget: the arguments must be an object."},
  };
  for (const auto& c : cases) {
    // A new rig for each case, so the counters start at zero and no password or session is left
    // from the case before.
    Rig s;
    EXPECT_EQ(answer(s.call(c.command, c.args)), c.expected) << c.command << " " << c.args.dump();
    EXPECT_EQ(s.opens, 0) << c.command << " " << c.args.dump();
    // The expected text decides the expected count: a case that ends in the missing password has
    // asked the store once, and a refusal of the arguments, the sender or the recipients comes
    // before the store is touched.
    const bool reads_secret = c.expected == kNoPassword;
    EXPECT_EQ(s.store->calls(), reads_secret ? 1 : 0) << c.command << " " << c.args.dump();
  }
}

// Fixes the order of the checks in ext_send: sender present, at least one recipient, password,
// form of the addresses, then the server. Each case fails at one step, and its message tells which
// one was reached.
TEST(ExtCommands, SendChecksTheMessageTheRecipientsAndThePasswordBeforeAnyConnection) {
  const json bob = {{"email", "bob@example.org"}};
  // The spaces around the sender are deliberate. The last case gets as far as the server check
  // with this sender, so padding alone must not cause a refusal.
  const json msg = {{"from", {{"email", " ann@example.org "}}}, {"to", json::array({bob})}};
  // Port 0 lies in the range the argument reading accepts, so it passes there and fails at the
  // server check. A message that survives the other checks therefore still ends without a
  // connection.
  const json no_smtp = with(account(), "/smtp/port"_json_pointer, 0);
  struct Case {
    const char* what;
    json msg;
    // Whether the store holds a password for "a1" before the call.
    bool password;
    std::string expected;
  };
  // The address "bob@@example.org" appears twice, without and with a password, and the two answers
  // show which check runs first. "ann" has no @ and counts as a missing sender, while "ann@exa
  // mple.org" gets past that first look and is refused by the address check. Recipients that are
  // empty or blank count as none.
  const Case cases[] = {
      {"no sender", with(msg, "/from/email"_json_pointer, "ann"), true, "error: The sender address is missing."},
      {"only empty recipients",
       with(with(msg, "/to"_json_pointer, json::array({{{"email", " "}}})), "/bcc"_json_pointer,
            json::array({{{"email", ""}}})),
       true, "error: Add at least one recipient."},
      // The password is looked up before the addresses are checked.
      {"no password", with(msg, "/cc"_json_pointer, json::array({{{"email", "bob@@example.org"}}})), false,
       kNoPassword},
      {"a recipient the check refuses", with(msg, "/cc"_json_pointer, json::array({{{"email", "bob@@example.org"}}})),
       true, "error: \"bob@@example.org\" isn't a valid email address."},
      {"a sender the check refuses", with(msg, "/from/email"_json_pointer, "ann@exa mple.org"), true,
       "error: \"ann@exa mple.org\" isn't a valid email address."},
      // A line break inside an address is removed before the check; the server is checked next.
      {"a recipient with a line break", with(msg, "/to/0/email"_json_pointer, "bob@exam\nple.org"), true,
       "error: Enter a valid server name and port."},
  };
  for (const auto& c : cases) {
    Rig s;
    // Written straight into the map, which calls() doesn't count, so the number below is the
    // engine's own lookups.
    if (c.password) s.store->items["a1"] = "pw";
    EXPECT_EQ(answer(s.call("ext_send", {{"config", no_smtp}, {"msg", c.msg}})), c.expected) << c.what;
    EXPECT_EQ(s.opens, 0) << c.what;
    // The two refusals named here come before the password lookup; the other cases expect exactly
    // one.
    const bool looked_up = c.expected != "error: The sender address is missing." &&
                           c.expected != "error: Add at least one recipient.";
    EXPECT_EQ(s.store->calls(), looked_up ? 1 : 0) << c.what;
  }
}

// A failure on the IMAP side must not end the test early: the SMTP side is still tried, and both
// results are joined into one error, each under its own label.
TEST(ExtCommands, TheConnectionTestTriesBothSidesAndKeepsNothing) {
  Rig s;
  // The space inside the host makes the SMTP side fail at its server check, so that half needs no
  // network.
  const json config = with(account(), "/smtp/host"_json_pointer, "smtp example.org");
  EXPECT_EQ(answer(s.call("ext_test", {{"config", config}, {"secret", "pw"}})),
            "error: Incoming mail (IMAP): Couldn't reach nowhere. Check the server name and your connection. "
            "Outgoing mail (SMTP): Enter a valid server name and port.");
  // The one attempt is the IMAP side. The password came with the call, so the store isn't asked,
  // and neither the session nor the password may remain in the engine.
  EXPECT_EQ(s.opens, 1);
  EXPECT_EQ(s.store->calls(), 0);
  EXPECT_TRUE(s.engine.sessions.empty());
  EXPECT_TRUE(s.engine.secret_cache.empty());
}

TEST(ExtCommands, PortZeroIsReadThenRefusedBeforeAnyConnection) {
  Rig s;
  s.engine.open_session = nullptr;  // the real sign-in, which checks the server first
  // Without a cached password the empty store would end the command with kNoPassword before the
  // port was looked at.
  s.engine.secret_cache["a1"] = "pw";
  EXPECT_EQ(answer(s.call("ext_folders", {{"config", with(account(), "/imap/port"_json_pointer, 0)}})),
            "error: Enter a valid server name and port.");
}

TEST(ExtCommands, PasswordCommandsAnswerNull) {
  Rig s;
  // The spaces around the password are part of it and must reach the store unchanged.
  EXPECT_EQ(answer(s.call("ext_set_secret", {{"id", "a1"}, {"secret", " pw "}})), "value: null");
  EXPECT_EQ(s.store->item("a1"), " pw ");
  EXPECT_EQ(answer(s.call("ext_forget", {{"id", "a1"}})), "value: null");
  // Forgetting an id that was never stored is a success too, so a caller needn't check first.
  EXPECT_EQ(answer(s.call("ext_forget", {{"id", "never"}})), "value: null");
  EXPECT_EQ(s.store->item("a1"), std::nullopt);
  EXPECT_EQ(s.opens, 0);
}

TEST(SessionFingerprint, FiveFieldsOfTheImapSettings) {
  Account a;
  a.username = " Ann ";
  // The spaces and the tab around the host are missing from the fingerprint, while those around
  // the username stay: the host is trimmed and the username is taken as it is.
  a.imap = {"  imap.example.org\t", 993, Security::Tls};
  a.smtp = {"smtp.example.org", 465, Security::Tls};
  EXPECT_EQ(session_fingerprint(a), "imap.example.org|993|Tls| Ann |Password");
  // A change of security or of sign-in method must give another fingerprint, even with the same
  // host, port and username.
  a.imap.security = Security::Starttls;
  a.auth = Auth::Xoauth2;
  EXPECT_EQ(session_fingerprint(a), "imap.example.org|993|Starttls| Ann |Xoauth2");
  // What the session does not depend on leaves it unchanged.
  Account b = a;
  b.email = "other@example.org";
  b.name = "Other";
  b.smtp = {"mail.example.org", 25, Security::Starttls};
  EXPECT_EQ(session_fingerprint(b), session_fingerprint(a));
}

TEST(MessageCache, KeepsTheFourNewestByFolderValidityAndUid) {
  MessageCache cache;
  auto bytes = [](int i) { return std::make_shared<const std::string>("m" + std::to_string(i)); };
  // Five entries for four places: uid 1 went in first and is the one pushed out, while uid 5 is
  // still found.
  for (uint32_t uid = 1; uid <= 5; ++uid) cache.put({"INBOX", 7, uid, bytes(uid)});
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_EQ(cache.find("INBOX", 7, 1), nullptr);
  // An assertion that ends the test, because the next line reads through the pointer.
  ASSERT_NE(cache.find("INBOX", 7, 5), nullptr);
  EXPECT_EQ(*cache.find("INBOX", 7, 5)->bytes, "m5");
  // The same folder and uid under another validity is a miss. IMAP lets a server give out its UIDs
  // anew when UIDVALIDITY changes, so a hit here could show the wrong message.
  EXPECT_EQ(cache.find("INBOX", 8, 5), nullptr);
  EXPECT_EQ(cache.find("Sent", 7, 5), nullptr);
}

TEST(SessionSlots, OneSharedSlotPerAccountUntilDropped) {
  Rig s;
  auto ex = s.loop.io.get_executor();
  auto a = session_slot(s.engine, "a1", ex);
  EXPECT_EQ(session_slot(s.engine, "a1", ex), a);
  // Account ids are compared exactly: "A1" is another account than "a1" and gets its own slot.
  EXPECT_NE(session_slot(s.engine, "A1", ex), a);
  // drop_session is a coroutine, so it has to be run on the loop to take effect. The next request
  // for the same id then gets a new slot.
  s.loop.run(drop_session(s.engine, "a1"));
  EXPECT_EQ(s.engine.sessions.count("a1"), 0u);
  EXPECT_NE(session_slot(s.engine, "a1", ex), a);
  // Dropping an id that has no slot must simply finish.
  s.loop.run(drop_session(s.engine, "never-used"));
}

}  // namespace
