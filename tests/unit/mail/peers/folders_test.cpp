// Folder listings with roles and counts through ext_folders, against real Dovecot trees and a
// scripted server for what Dovecot does not send.
#include <gtest/gtest.h>

#include <map>

#include "print.h"
#include "mail/folders/folders.h"
#include "mail/session/frame.h"
#include "peers/async.h"
#include "peers/engine_rig.h"
#include "peers/fake_server.h"

namespace {

using namespace pelora::mail;
using namespace pelora::mail::testing;
using namespace std::chrono_literals;
using nlohmann::json;

// Makes folders and messages on a Dovecot user with a session of its own. Folders that exist
// already (from an earlier test) are fine.
void prepare(const Dovecot& d, const std::vector<std::string>& folders,
             const std::vector<std::pair<std::string, std::string>>& messages) {
  Loop loop;
  Account a;
  a.id = "prepare";
  a.username = d.user;
  a.imap = {"localhost", d.imaps_port, Security::Tls};
  a.smtp = {"localhost", 1, Security::Tls};
  auto session = loop.run(connect_imap(a, d.password, 5s));
  // ASSERT_TRUE returns from this helper, not from the test that called it: the failure is
  // recorded and the test runs on with whatever folders exist.
  ASSERT_TRUE(session) << mail_error_text(session.error());
  // The result is dropped on purpose, since CREATE is refused for a folder that exists. The APPEND
  // below has no such excuse and must succeed.
  for (const auto& f : folders) loop.run(session->client->run(imap::Command("CREATE").string(f)));
  for (const auto& [folder, flags] : messages) {
    const std::string message = "From: a@example.test\r\nSubject: hello\r\n\r\nHi.\r\n";
    auto done = loop.run(session->client->run(imap::Command("APPEND").string(folder).raw(flags).literal(message)));
    ASSERT_TRUE(done && done->ok()) << folder;
  }
}

// The folders of an ext_folders answer by path: "name|fullName|delimiter|role|total|unread|selectable".
struct Listing {
  // Paths in the order of the answer, which by_path loses because a map sorts its keys.
  std::vector<std::string> order;
  std::map<std::string, std::string> by_path;
};

// An answer of another kind is recorded as a failure and gives an empty Listing, so a test should
// check that order is not empty before it takes front().
Listing listing(const pelora::bridge::CommandAnswer& answer) {
  Listing out;
  EXPECT_EQ(answer.kind(), pelora::bridge::CommandAnswer::Kind::Json) << answer.text();
  if (answer.kind() != pelora::bridge::CommandAnswer::Kind::Json) return out;
  // ordered_json keeps the keys as they stand in the text. Plain json would sort them, and the
  // comparison of key order below would then test nothing.
  const auto j = nlohmann::ordered_json::parse(answer.text());
  for (const auto& f : j) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : f.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "fullName", "delimiter", "role", "total", "unread",
                                              "selectable"}));
    const std::string path = f["path"];
    out.order.push_back(path);
    out.by_path[path] = f["name"].get<std::string>() + "|" + f["fullName"].get<std::string>() + "|" +
                        (f["delimiter"].is_null() ? "null" : f["delimiter"].get<std::string>()) + "|" +
                        (f["role"].is_null() ? "null" : f["role"].get<std::string>()) + "|" +
                        std::to_string(f["total"].get<uint32_t>()) + "|" +
                        std::to_string(f["unread"].get<uint32_t>()) + "|" + (f["selectable"] ? "yes" : "no");
  }
  return out;
}

// The password is stored under the same id that the config carries, "t1", so the engine can find
// it when it signs in.
Listing folders_of(EngineRig& rig, const Dovecot& d) {
  rig.store->items["t1"] = d.password;
  return listing(rig.call("ext_folders", {{"config", account_json("t1", d.user, "localhost", d.imaps_port)}}));
}

TEST(FolderTrees, RolesFromNamesWithCountsAndFoldersThatCannotBeSelected) {
  PELORA_REQUIRE_PEERS();
  const Dovecot& d = peers().dovecot.at("names");
  // Apart from INBOX, roles must come from the names here. "Parent.Child" brings a parent that was
  // not created itself and so cannot be selected. The last name is in modified UTF-7: its path has
  // to stay encoded while the name shown is decoded to UTF-8.
  prepare(d, {"INBOX.Sent", "Deleted Items", "Spam", "Draft", "Archives", "Notes", "Parent.Child", "&AOk-t&AOk-"},
          {{"INBOX", "(\\Seen)"}, {"INBOX", "()"}, {"INBOX", "()"}, {"Spam", "()"}});
  EngineRig rig;
  const Listing l = folders_of(rig, d);
  ASSERT_FALSE(l.order.empty());
  EXPECT_EQ(l.order.front(), "INBOX");
  // The inbox gets three messages, one of them \Seen, hence 3|2; Spam gets one unread, hence 1|1.
  // These counts hold only while nothing else adds messages to this user. For "INBOX.Sent" the
  // name is the part after the last delimiter and fullName keeps the whole path.
  const std::map<std::string, std::string> expected = {
      {"INBOX", "Inbox|Inbox|.|inbox|3|2|yes"},
      {"INBOX.Sent", "Sent|INBOX.Sent|.|sent|0|0|yes"},
      {"Deleted Items", "Deleted Items|Deleted Items|.|trash|0|0|yes"},
      {"Spam", "Spam|Spam|.|junk|1|1|yes"},
      {"Draft", "Draft|Draft|.|drafts|0|0|yes"},
      {"Archives", "Archives|Archives|.|archive|0|0|yes"},
      {"Notes", "Notes|Notes|.|null|0|0|yes"},
      {"Parent", "Parent|Parent|.|null|0|0|no"},
      {"Parent.Child", "Child|Parent.Child|.|null|0|0|yes"},
      {"&AOk-t&AOk-", "\xC3\xA9t\xC3\xA9|\xC3\xA9t\xC3\xA9|.|null|0|0|yes"},
  };
  EXPECT_EQ(l.by_path, expected);
  // One LIST, then one STATUS for each folder that can be selected.
  const auto commands = rig.commands();
  // Ten folders are expected and Parent is not asked about, which leaves nine STATUS commands.
  // With the LIST in front that makes ten again, so the vector can have the size of the map.
  std::vector<std::string> sent_expected(expected.size(), "STATUS");
  sent_expected.front() = "LIST";
  EXPECT_EQ(commands, sent_expected);
}

TEST(FolderTrees, AllMailStandsForTheArchive) {
  PELORA_REQUIRE_PEERS();
  EngineRig rig;
  const Listing l = folders_of(rig, peers().dovecot.at("gmail"));
  // "All Mail" takes the archive role because this server marks it \All and has no \Archive
  // folder. "Starred" has no role of its own and stays null.
  const std::map<std::string, std::string> expected = {
      {"INBOX", "Inbox|Inbox|/|inbox|0|0|yes"},
      {"[Gmail]/All Mail", "All Mail|[Gmail]/All Mail|/|archive|0|0|yes"},
      {"[Gmail]/Sent Mail", "Sent Mail|[Gmail]/Sent Mail|/|sent|0|0|yes"},
      {"[Gmail]/Drafts", "Drafts|[Gmail]/Drafts|/|drafts|0|0|yes"},
      {"[Gmail]/Bin", "Bin|[Gmail]/Bin|/|trash|0|0|yes"},
      {"[Gmail]/Spam", "Spam|[Gmail]/Spam|/|junk|0|0|yes"},
      {"[Gmail]/Starred", "Starred|[Gmail]/Starred|/|null|0|0|yes"},
  };
  EXPECT_EQ(l.by_path, expected);
  EXPECT_EQ(l.order.front(), "INBOX");
}

TEST(FolderTrees, RoleLookUpsListOncePerSession) {
  PELORA_REQUIRE_PEERS();
  const Dovecot& d = peers().dovecot.at("gmail");
  EngineRig rig;
  rig.store->items["t1"] = d.password;
  auto account = read_account(account_json("t1", d.user, "localhost", d.imaps_port), "config");
  std::vector<std::string> found;
  // The work captures found by reference. That holds because the test blocks on the future below,
  // so the vector outlives the coroutine that fills it.
  FrameWork lookups = [&found](FrameSession& session) -> asio::awaitable<Expected<Done, MailError>> {
    for (const char* role : {"trash", "sent", "drafts", "archive", "junk"}) {
      auto path = co_await folder_for_role(session.connection(), role);
      if (!path) co_return unexpected(std::move(path).error());
      // A role that no folder holds is a success with an empty optional, not an error; "none"
      // makes it visible in the comparison.
      found.push_back(path->value_or("none"));
    }
    co_return Done{};
  };
  // The account and the work are taken by value, so they live in the coroutine's frame across its
  // suspensions. The engine is a reference and has to outlive the call, which the wait on the
  // future ensures.
  auto run = [](Engine& e, Account a, FrameWork w) -> asio::awaitable<std::optional<Expected<Done, MailError>>> {
    co_return co_await run_in_frame(e, a, {5s, true}, std::move(w));
  };
  auto done = asio::co_spawn(rig.pool, run(rig.engine, *account, lookups), asio::use_future).get();
  ASSERT_TRUE(*done) << mail_error_text(done->error());
  EXPECT_EQ(found, (std::vector<std::string>{"[Gmail]/Bin", "[Gmail]/Sent Mail", "[Gmail]/Drafts",
                                             "[Gmail]/All Mail", "[Gmail]/Spam"}));
  // Five look-ups but one LIST: the first fills the session's cache and the other four are
  // answered from it.
  EXPECT_EQ(rig.commands(), std::vector<std::string>{"LIST"});
  // A listing with counts on the same session replaces the cache; the look-ups then send nothing.
  rig.clear_commands();
  rig.call("ext_folders", {{"config", account_json("t1", d.user, "localhost", d.imaps_port)}});
  found.clear();
  done = asio::co_spawn(rig.pool, run(rig.engine, *account, lookups), asio::use_future).get();
  ASSERT_TRUE(*done);
  // This covers both the listing and the second round of look-ups. Had the look-ups listed again,
  // the count of LIST below would be 2.
  const auto sent = rig.commands();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), "LIST");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "LIST"), 1);
}

// A server that signs in, then answers LIST and STATUS from a script.
FakeServer::Script scripted(std::string list_reply, std::function<std::string(const std::string&)> status_reply) {
  // The replies are moved into the script because it runs on the server's thread after this
  // function has returned.
  return [list_reply = std::move(list_reply), status_reply = std::move(status_reply)](FakeConn& c) {
    if (!c.start_tls({peers().cert_file, peers().key_file})) return;
    c.send("* OK ready\r\n");
    for (;;) {
      const std::string line = c.read_line();
      if (line.empty()) return;
      const std::string tag = line.substr(0, line.find(' '));
      // The command keeps its CR LF, which is why the comparison with LIST below includes it and
      // the other branches test a prefix.
      const std::string command = line.substr(tag.size() + 1);
      if (command.rfind("LOGIN", 0) == 0) {
        c.send(tag + " OK in\r\n");
      } else if (command.rfind("CAPABILITY", 0) == 0) {
        c.send("* CAPABILITY IMAP4rev1\r\n" + tag + " OK done\r\n");
      } else if (command == "LIST \"\" *\r\n") {
        c.send(list_reply + tag + " OK listed\r\n");
      } else if (command.rfind("STATUS ", 0) == 0) {
        const std::string reply = status_reply(command);
        // Returning ends the script and destroys the FakeConn, so the client sees the connection
        // close in the middle of its command.
        if (reply == "<close>") return;
        // A reply beginning with a space is the tagged answer's own text (" NO ...").
        c.send(reply.rfind(" ", 0) == 0 ? tag + reply : reply + tag + " OK done\r\n");
      } else {
        c.send(tag + " BAD unexpected\r\n");
      }
    }
  };
}

TEST(ScriptedFolders, WhatDovecotDoesNotSend) {
  PELORA_REQUIRE_PEERS();
  // The inbox in lower case listed last, a name as a literal, a folder whose STATUS is refused,
  // a count past 32 bits, a notice that is no LIST reply, and a folder that cannot be selected.
  const std::string list =
      "* LIST (\\HasNoChildren) \".\" Work\r\n"
      "* 4 EXISTS\r\n"
      "* LIST () \".\" {10}\r\nOld \"Mail\"\r\n"
      "* LIST (\\Noselect \\Trash) \".\" Gone\r\n"
      "* LIST (\\Marked) \".\" Big\r\n"
      "* LIST () NIL inbox\r\n";
  // Filled on the server's thread without a lock. It may be read once server.finish() has joined
  // that thread, as happens at the end of this test.
  std::vector<std::string> asked;
  FakeServer server(scripted(list, [&asked](const std::string& command) -> std::string {
    asked.push_back(command);
    if (command.find("Work") != std::string::npos) return " NO [NONEXISTENT] gone meanwhile\r\n";
    if (command.find("Big") != std::string::npos) return "* STATUS Big (MESSAGES 99999999999 UNSEEN 5)\r\n";
    if (command.find("inbox") != std::string::npos) return "* STATUS inbox (UNSEEN 2 MESSAGES 7)\r\n";
    // The remaining folder is the one named by a literal. {10} counts the bytes of Old "Mail" with
    // its quotes, and the reply leaves out UNSEEN, which has to read as 0.
    return "* STATUS {10}\r\nOld \"Mail\" (MESSAGES 1)\r\n";
  }));
  {
    EngineRig rig;
    rig.store->items["s1"] = "pw";
    const Listing l = listing(rig.call("ext_folders", {{"config", account_json("s1", "ann", "localhost", server.port())}}));
    // The inbox moves to the front although it was listed last and in lower case; the others keep
    // the order of the LIST reply.
    EXPECT_EQ(l.order, (std::vector<std::string>{"inbox", "Work", "Old \"Mail\"", "Gone", "Big"}));
    // A refused STATUS leaves Work at 0|0 and still selectable. The count 99999999999 does not fit
    // 32 bits and is held at 4294967295. The inbox has its counts in reverse order and NIL for a
    // delimiter, which becomes null.
    const std::map<std::string, std::string> expected = {
        {"inbox", "Inbox|Inbox|null|inbox|7|2|yes"},
        {"Work", "Work|Work|.|null|0|0|yes"},
        {"Old \"Mail\"", "Old \"Mail\"|Old \"Mail\"|.|null|1|0|yes"},
        {"Gone", "Gone|Gone|.|null|0|0|no"},
        {"Big", "Big|Big|.|null|4294967295|5|yes"},
    };
    EXPECT_EQ(l.by_path, expected);
  }
  // The script ends when the client closes or when read_line has waited 3 seconds for another
  // command, so this join cannot hang.
  server.finish();
  // The inbox first; nothing asked about the folder that cannot be selected; the name with a
  // double quote is sent quoted.
  EXPECT_EQ(asked, (std::vector<std::string>{"STATUS \"inbox\" (MESSAGES UNSEEN)\r\n",
                                             "STATUS \"Work\" (MESSAGES UNSEEN)\r\n",
                                             "STATUS \"Old \\\"Mail\\\"\" (MESSAGES UNSEEN)\r\n",
                                             "STATUS \"Big\" (MESSAGES UNSEEN)\r\n"}));
}

TEST(ScriptedFolders, AConnectionLostDuringTheCountsFailsTheListing) {
  PELORA_REQUIRE_PEERS();
  FakeServer server(scripted("* LIST () \"/\" INBOX\r\n* LIST () \"/\" Later\r\n",
                             [](const std::string& command) -> std::string {
                               // INBOX has its counts by now, yet the answer must be an error: a
                               // listing with part of its counts is not passed off as complete.
                               if (command.find("Later") != std::string::npos) return "<close>";
                               return "* STATUS INBOX (MESSAGES 1 UNSEEN 1)\r\n";
                             }));
  EngineRig rig;
  rig.store->items["s1"] = "pw";
  EXPECT_EQ(answer_of(rig.call("ext_folders", {{"config", account_json("s1", "ann", "localhost", server.port())}})),
            "error: The connection to the mail server was lost. Try again.");
}

TEST(ScriptedFolders, AnAccountWithoutFoldersAndARoleNoFolderHolds) {
  PELORA_REQUIRE_PEERS();
  FakeServer server(scripted("", [](const std::string&) { return std::string(); }));
  EngineRig rig;
  rig.store->items["s1"] = "pw";
  const json config = account_json("s1", "ann", "localhost", server.port());
  EXPECT_EQ(answer_of(rig.call("ext_folders", {{"config", config}})), "value: []");
  auto account = read_account(config, "config");
  // Starts with a text that no look-up gives, so that std::nullopt afterwards proves the look-up
  // ran and found no folder.
  std::optional<std::string> trash = "not looked up";
  FrameWork lookup = [&trash](FrameSession& session) -> asio::awaitable<Expected<Done, MailError>> {
    auto path = co_await folder_for_role(session.connection(), "trash");
    if (!path) co_return unexpected(std::move(path).error());
    trash = *path;
    co_return Done{};
  };
  auto run = [](Engine& e, Account a, FrameWork w) -> asio::awaitable<std::optional<Expected<Done, MailError>>> {
    co_return co_await run_in_frame(e, a, {5s, true}, std::move(w));
  };
  // Forgets the LIST of the listing above, so that the check at the end sees just what the look-up
  // sends.
  rig.clear_commands();
  auto done = asio::co_spawn(rig.pool, run(rig.engine, *account, lookup), asio::use_future).get();
  ASSERT_TRUE(*done);
  EXPECT_EQ(trash, std::nullopt);
  // The empty listing is a listing: it is not repeated.
  EXPECT_TRUE(rig.commands().empty());
}

}  // namespace
