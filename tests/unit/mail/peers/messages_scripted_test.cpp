// The message commands against scripted servers, for answers a real server rarely gives: replies
// in the wrong order, split or added by the server, repeated search hits, sizes past the limits,
// a connection lost after a copy, an account without a Trash folder, drafts stored without
// APPENDUID or refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "mail/messages/list.h"
#include "peers/engine_rig.h"
#include "peers/fake_server.h"

namespace {

using namespace pelora::mail;
using namespace pelora::mail::testing;
using pelora::bridge::CommandAnswer;
using nlohmann::json;

// The whole text of an answer whose session ended under it. The tests of oversized replies expect
// it too, because a size past the limit also ends the connection.
constexpr char kLost[] = "error: The connection to the mail server was lost. Try again.";

// Answers one command (its text after the tag, without CR LF); false closes the connection.
using Answer = std::function<bool(FakeConn& c, const std::string& tag, const std::string& command)>;

// A server that signs anyone in, announces `capabilities` and answers every other command with
// `answer`. The commands it was sent are collected in `seen`.
FakeServer::Script signed_in(std::string capabilities, Answer answer, std::vector<std::string>* seen = nullptr) {
  // `seen` is written on the server's thread without a lock, so it must outlive the server and be
  // read after finish(). LOGIN and CAPABILITY are answered before the recording and do not appear
  // in it.
  return [capabilities = std::move(capabilities), answer = std::move(answer), seen](FakeConn& c) {
    if (!c.start_tls({peers().cert_file, peers().key_file})) return;
    c.send("* OK ready\r\n");
    for (;;) {
      std::string line = c.read_line();
      if (line.empty()) return;
      // Takes off the CR LF, so that the tests can compare commands as plain text.
      line.resize(line.size() - 2);
      const std::string tag = line.substr(0, line.find(' '));
      const std::string command = line.substr(tag.size() + 1);
      if (command.rfind("LOGIN", 0) == 0) {
        c.send(tag + " OK in\r\n");
      } else if (command == "CAPABILITY") {
        c.send("* CAPABILITY IMAP4rev1 " + capabilities + "\r\n" + tag + " OK done\r\n");
      } else {
        if (seen) seen->push_back(command);
        // Leaving the script destroys the connection, which is how a test stages a loss at a
        // chosen command.
        if (!answer(c, tag, command)) return;
      }
    }
  };
}

bool starts(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// A FETCH reply's header and text literals for a message with `subject`.
std::string sections(const std::string& subject) {
  // The announced sizes are computed from the text, since a literal with a wrong count would shift
  // everything the client reads after it. For "three" the header is 18 bytes and the text 15, line
  // ends included.
  const std::string header = "Subject: " + subject + "\r\n\r\n";
  const std::string text = "Text of " + subject + "\r\n";
  return "BODY[HEADER.FIELDS (FROM TO SUBJECT DATE CONTENT-TYPE CONTENT-TRANSFER-ENCODING)] {" +
         std::to_string(header.size()) + "}\r\n" + header + " BODY[TEXT]<0> {" + std::to_string(text.size()) + "}\r\n" +
         text;
}

// An engine rig tied to one scripted server. run() adds the account's config to the arguments, so
// a test writes down just those of its command, and turns the answer into a string to compare:
// bytes get a prefix of their own, other kinds go through answer_of().
struct Rig : EngineRig {
  explicit Rig(uint16_t port) : port(port) { store->items["s1"] = "pw"; }
  std::string run(const std::string& name, json args) {
    args["config"] = account_json("s1", "ann", "localhost", port);
    const CommandAnswer a = call(name, std::move(args));
    if (a.kind() == CommandAnswer::Kind::Bytes) return "bytes: " + std::string(a.data().begin(), a.data().end());
    return answer_of(a);
  }
  uint16_t port;
};

TEST(ScriptedMessages, AListingKeepsToItsPageAndMergesSplitReplies) {
  PELORA_REQUIRE_PEERS();
  FakeServer server(signed_in("", [](FakeConn& c, const std::string& tag, const std::string& command) {
    if (starts(command, "SELECT")) {
      // Five messages and a limit of 3 make the page 3:5, because 5 - 3 + 1 = 3. A different range
      // falls through to BAD and fails the test.
      c.send("* 5 EXISTS\r\n* OK [UIDVALIDITY 9] v\r\n" + tag + " OK [READ-WRITE] selected\r\n");
    } else if (command == std::string("FETCH 3:5 ") + kListItems) {
      // Ascending order; message 4 in two replies; a flag change of message 1 (outside the page)
      // and one of message 5 without its UID.
      c.send("* 3 FETCH (UID 30 FLAGS () RFC822.SIZE 10 " + sections("three") + ")\r\n"
             "* 1 FETCH (UID 10 FLAGS (\\Seen))\r\n"
             "* 4 FETCH (UID 40 FLAGS ())\r\n"
             "* 5 FETCH (UID 50 FLAGS () RFC822.SIZE 12 " + sections("five") + ")\r\n"
             "* 4 FETCH (RFC822.SIZE 11 " + sections("four") + ")\r\n"
             "* 5 FETCH (FLAGS (\\Seen \\Flagged))\r\n" +
             tag + " OK fetched\r\n");
    } else {
      c.send(tag + " BAD unexpected\r\n");
    }
    return true;
  }));
  Rig rig(server.port());
  // substr(7) cuts off "value: ", the prefix of a successful answer, and leaves the JSON.
  const auto page = json::parse(rig.run("ext_list", {{"folder", "INBOX"}, {"limit", 3}}).substr(7));
  ASSERT_EQ(page["items"].size(), 3u) << page;
  EXPECT_EQ(page["total"], 5);
  std::vector<std::string> rows;
  for (const auto& i : page["items"]) {
    rows.push_back(std::to_string(i["uid"].get<int>()) + " " + i["subject"].get<std::string>() + " " +
                   std::to_string(i["size"].get<int>()) + (i["seen"] ? " seen" : "") + (i["flagged"] ? " flagged" : "") +
                   " | " + i["preview"].get<std::string>());
  }
  // Rows come highest UID first although the replies ascend. Message 4 has its UID from one reply
  // and its size and text from another. The late flags of message 5 carry no UID and are matched
  // by sequence number. Message 1 lies outside the page and adds no row.
  EXPECT_EQ(rows, (std::vector<std::string>{"50 five 12 seen flagged | Text of five", "40 four 11 | Text of four",
                                            "30 three 10 | Text of three"}));
}

TEST(ScriptedMessages, ASearchCountsEachHitOnceAndShowsOnlyWhatItAskedFor) {
  PELORA_REQUIRE_PEERS();
  FakeServer server(signed_in("", [](FakeConn& c, const std::string& tag, const std::string& command) {
    if (starts(command, "SELECT")) {
      c.send("* 9 EXISTS\r\n" + tag + " OK selected\r\n");
    } else if (starts(command, "UID SEARCH")) {
      // Five numbers in two replies, with 3 in both, make four distinct hits: 3, 7, 9 and 12. With
      // a limit of 2 the page takes the highest, so the fetch must ask for 12,9.
      c.send("* SEARCH 7 3 9\r\n* SEARCH 3 12\r\n" + tag + " OK searched\r\n");
    } else if (command == std::string("UID FETCH 12,9 ") + kListItems) {
      c.send("* 8 FETCH (UID 9 FLAGS () " + sections("nine") + ")\r\n"
             "* 2 FETCH (UID 2 FLAGS (\\Seen))\r\n"
             "* 9 FETCH (UID 12 " + sections("twelve") + ")\r\n"
             "* 9 FETCH (FLAGS (\\Answered))\r\n"
             "* 7 FETCH (UID 9 FLAGS (\\Seen))\r\n" +
             tag + " OK fetched\r\n");
    } else {
      c.send(tag + " BAD unexpected\r\n");
    }
    return true;
  }));
  Rig rig(server.port());
  const auto page = json::parse(rig.run("ext_list", {{"folder", "INBOX"}, {"search", "x"}, {"limit", 2}}).substr(7));
  // The total counts distinct hits in the folder, not the two rows of the page.
  EXPECT_EQ(page["total"], 4);
  ASSERT_EQ(page["items"].size(), 2u) << page;
  EXPECT_EQ(page["items"][0]["subject"], "twelve");
  // The \Answered flag came in a reply with sequence number 9 and no UID. It belongs to UID 12,
  // which was the message last reported under that number.
  EXPECT_EQ(page["items"][0]["answered"], true);
  EXPECT_EQ(page["items"][1]["subject"], "nine");
  // UID 9 was first reported as message 8. The later reply that names it as message 7 with \Seen
  // must not change the row.
  EXPECT_EQ(page["items"][1]["seen"], false);
}

TEST(ScriptedMessages, SearchRepliesPastTheLineLimitAreReadWhole) {
  PELORA_REQUIRE_PEERS();
  // 200,000 hits: one SEARCH line of 1.4 MB, sent in uneven pieces, with a MODSEQ at its end.
  std::string hits = "* SEARCH";
  // The UIDs run from 100001 to 300000, six digits and a space each, which makes 1,400,000 bytes.
  for (uint32_t uid = 1; uid <= 200000; ++uid) hits += " " + std::to_string(uid + 100000);
  hits += " (MODSEQ 917)\r\n";
  FakeServer server(signed_in("", [&hits](FakeConn& c, const std::string& tag, const std::string& command) {
    if (starts(command, "SELECT")) {
      c.send("* 200000 EXISTS\r\n" + tag + " OK selected\r\n");
    } else if (starts(command, "UID SEARCH")) {
      // A hit takes 7 bytes and 70001 is one more than a multiple of 7, so the cut moves on by a
      // byte with each piece and falls inside numbers as well as between them.
      for (size_t i = 0; i < hits.size(); i += 70001) c.send(hits.substr(i, 70001));
      c.send(tag + " OK searched\r\n");
    } else if (starts(command, "UID FETCH 300000,299999 ")) {
      // Two messages are asked for and one is answered, as when the other has just gone.
      c.send("* 200000 FETCH (UID 300000 " + sections("last") + ")\r\n" + tag + " OK fetched\r\n");
    } else {
      c.send(tag + " BAD unexpected\r\n");
    }
    return true;
  }));
  Rig rig(server.port());
  const auto unseen = json::parse(rig.run("ext_unseen", json::object()).substr(7));
  EXPECT_EQ(unseen["unread"], 200000);
  EXPECT_EQ(unseen["uids"][0], 300000);
  // The ids descend from the highest: the twentieth is 300000 - 19 = 299981.
  EXPECT_EQ(unseen["uids"][19], 299981);
  const auto page = json::parse(rig.run("ext_list", {{"folder", "All"}, {"search", "a"}, {"limit", 2}}).substr(7));
  EXPECT_EQ(page["total"], 200000);
  // The message that was not answered gives no row, while the total still counts all hits.
  ASSERT_EQ(page["items"].size(), 1u) << page;
  EXPECT_EQ(page["items"][0]["subject"], "last");
  // Both commands ran on one session, so the long reply did not cost the connection.
  EXPECT_EQ(rig.opens, 1);
}

TEST(ScriptedMessages, AMessageNestedTooDeeplyIsStillARow) {
  PELORA_REQUIRE_PEERS();
  std::string structure = "(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7BIT\" 5 1 NIL NIL NIL NIL)";
  // Wraps the text part in 90 multiparts, one inside the other, to go deeper than the reader of
  // structures will follow.
  for (int i = 0; i < 90; ++i) structure = "(" + structure + " \"mixed\" (\"boundary\" \"b" + std::to_string(i) + "\") NIL NIL NIL)";
  FakeServer server(signed_in("", [&structure](FakeConn& c, const std::string& tag, const std::string& command) {
    if (starts(command, "SELECT")) {
      c.send("* 3 EXISTS\r\n" + tag + " OK selected\r\n");
    } else if (starts(command, "FETCH 1:3 ")) {
      // The deep structure sits between two ordinary messages, so the test also shows that the
      // reader finds its place again for the third.
      c.send("* 1 FETCH (UID 1 FLAGS () " + sections("one") + ")\r\n"
             "* 2 FETCH (UID 2 FLAGS (\\Seen) RFC822.SIZE 77 INTERNALDATE \"02-Jan-2024 10:00:00 +0000\" BODYSTRUCTURE " +
             structure + " BODY[HEADER.FIELDS (FROM TO SUBJECT DATE CONTENT-TYPE CONTENT-TRANSFER-ENCODING)] NIL "
             "BODY[TEXT]<0> NIL)\r\n"
             "* 3 FETCH (UID 3 FLAGS () " + sections("three") + ")\r\n" + tag + " OK fetched\r\n");
    } else {
      c.send(tag + " BAD unexpected\r\n");
    }
    return true;
  }));
  Rig rig(server.port());
  // No limit is given, and the default is large enough for the three messages, hence the fetch of
  // 1:3.
  const auto page = json::parse(rig.run("ext_list", {{"folder", "INBOX"}}).substr(7));
  ASSERT_EQ(page["items"].size(), 3u) << page;
  EXPECT_EQ(page["items"][0]["subject"], "three");
  // The row keeps what does not depend on the structure: UID, flags, size, and the date, taken
  // from INTERNALDATE because the header is NIL. Subject, addresses and preview are empty, and no
  // attachment is reported.
  EXPECT_EQ(page["items"][1],
            json::parse(R"({"uid":2,"subject":"","from":[],"to":[],"date":"2024-01-02T10:00:00+00:00","seen":true,)"
                        R"("flagged":false,"answered":false,"draft":false,"hasAttachment":false,"size":77,"preview":""})"));
  EXPECT_EQ(page["items"][2]["subject"], "one");
}

// A server that answers the message's download with `reply` (after its "* n FETCH (").
FakeServer::Script downloads(std::string reply, std::vector<std::string>* seen = nullptr) {
  // The reply is sent as it is, with the tagged OK after it, so it must end with a line end. The
  // UID is fixed at 7; a download of another message gets BAD.
  return signed_in("", [reply = std::move(reply)](FakeConn& c, const std::string& tag, const std::string& command) {
    if (starts(command, "SELECT")) {
      c.send("* 3 EXISTS\r\n* OK [UIDVALIDITY 9] v\r\n" + tag + " OK selected\r\n");
    } else if (starts(command, "UID FETCH 7 ")) {
      c.send(reply + tag + " OK fetched\r\n");
    } else {
      c.send(tag + " BAD unexpected\r\n");
    }
    return true;
  }, seen);
}

TEST(ScriptedMessages, TheDownloadIsTheReplyAboutTheMessageThatCarriesIt) {
  PELORA_REQUIRE_PEERS();
  const std::string message = "Subject: found\r\n\r\nbody\r\n";
  // The first reply carries a body but for UID 6, the second is about UID 7 but has NIL for its
  // body, and the third has both the right UID and the text. Picking by position, by UID alone or
  // by body alone would go wrong.
  FakeServer server(downloads("* 1 FETCH (FLAGS (\\Seen) UID 6 BODY[] {3}\r\nnot)\r\n"
                              "* 3 FETCH (UID 7 FLAGS (\\Flagged) RFC822.SIZE 99 BODY[] NIL)\r\n"
                              "* 2 FETCH (UID 7 FLAGS (\\Seen) RFC822.SIZE 24 BODY[] {" +
                              std::to_string(message.size()) + "}\r\n" + message + ")\r\n"));
  Rig rig(server.port());
  const auto detail = json::parse(rig.run("ext_get", {{"folder", "INBOX"}, {"uid", 7}}).substr(7));
  EXPECT_EQ(detail["subject"], "found");
  EXPECT_EQ(detail["seen"], true);
  // The second reply said \Flagged and a size of 99. Neither may leak into the detail, whose 24
  // bytes are the length of the message in the third reply.
  EXPECT_EQ(detail["flagged"], false);
  EXPECT_EQ(detail["size"], 24);
}

TEST(ScriptedMessages, SizesPastTheLimitsEndTheConnection) {
  PELORA_REQUIRE_PEERS();
  {
    // A message of 4 GiB announced: refused before anything of it is read.
    FakeServer server(downloads("* 1 FETCH (UID 7 BODY[] {4294967295}\r\n"));
    // Just the announcement is sent and no byte of the message, so the client has nothing but the
    // number to go by.
    Rig rig(server.port());
    EXPECT_EQ(rig.run("ext_get", {{"folder", "INBOX"}, {"uid", 7}}), kLost);
  }
  {
    // A list page's header section of 20 MB.
    FakeServer server(signed_in("", [](FakeConn& c, const std::string& tag, const std::string& command) {
      // Here the oversized literal is a header section in a list page, a place where far less is
      // expected than in a download.
      if (starts(command, "SELECT")) c.send("* 1 EXISTS\r\n" + tag + " OK selected\r\n");
      else c.send("* 1 FETCH (UID 1 BODY[HEADER.FIELDS (SUBJECT)] {20000000}\r\n");
      return true;
    }));
    Rig rig(server.port());
    EXPECT_EQ(rig.run("ext_list", {{"folder", "INBOX"}}), kLost);
  }
}

TEST(ScriptedMessages, AMoveWhoseCopyMayHaveHappenedIsNotRepeated) {
  PELORA_REQUIRE_PEERS();
  std::vector<std::string> seen;
  // UIDPLUS without MOVE makes the client move in steps: copy, mark as deleted, expunge. The loss
  // is staged at the first of them.
  FakeServer server(signed_in("UIDPLUS", [](FakeConn& c, const std::string& tag, const std::string& command) {
    if (starts(command, "UID COPY")) return false;  // the copy may or may not have been made
    c.send((starts(command, "SELECT") ? "* 3 EXISTS\r\n" : "") + tag + " OK done\r\n");
    return true;
  }, &seen));
  {
    Rig rig(server.port());
    // Opens the session, so that the move below runs on one that has been used before.
    EXPECT_EQ(rig.run("ext_flags", {{"folder", "INBOX"}, {"uids", {1}}, {"flag", "seen"}, {"on", true}}),
              "value: null");
    // The session is reused: a lost connection would be retried, but not after a copy was sent.
    EXPECT_EQ(rig.run("ext_move", {{"folder", "INBOX"}, {"uids", {1, 2}}, {"target", "Old"}}), kLost);
    EXPECT_EQ(rig.opens, 1);
  }
  server.finish();
  // One UID COPY and nothing after it. A second one could leave the messages twice in "Old", and
  // marking them \Deleted without a confirmed copy could lose them.
  EXPECT_EQ(seen, (std::vector<std::string>{"SELECT \"INBOX\"", "UID STORE 1 +FLAGS.SILENT (\\Seen)",
                                            "SELECT \"INBOX\"", "UID COPY 1,2 \"Old\""}));
}

TEST(ScriptedMessages, WithoutATrashFolderDeletesAreForGoodAndRefusalsAreShown) {
  PELORA_REQUIRE_PEERS();
  std::vector<std::string> seen;
  FakeServer server(signed_in("", [](FakeConn& c, const std::string& tag, const std::string& command) {
    // Neither folder is marked \Trash, so a delete has nowhere to move the message to.
    if (starts(command, "LIST")) c.send("* LIST () \"/\" INBOX\r\n* LIST () \"/\" Bin\r\n" + tag + " OK listed\r\n");
    else if (command == "UID STORE 4 +FLAGS.SILENT (\\Flagged)") c.send(tag + " NO [CANNOT] flags are read-only\r\n");
    else if (starts(command, "UID STORE")) c.send("* 2 FETCH (FLAGS (\\Deleted))\r\n" + tag + " OK stored\r\n");
    else if (command == "EXPUNGE") c.send("* 2 EXPUNGE\r\n" + tag + " OK expunged\r\n");
    else c.send(tag + " OK done\r\n");
    return true;
  }, &seen));
  {
    Rig rig(server.port());
    // The flag change the server reports along with the STORE has no UID and must not disturb the
    // delete.
    EXPECT_EQ(rig.run("ext_delete", {{"folder", "Bin"}, {"uids", {4}}}), "value: null");
    EXPECT_EQ(rig.run("ext_flags", {{"folder", "Bin"}, {"uids", {4}}, {"flag", "flagged"}, {"on", true}}),
              "error: The mail server refused the request: flags are read-only");
  }
  server.finish();
  // The delete looks for a Trash folder first, then marks and expunges. Without UIDPLUS there is
  // no UID EXPUNGE, so the plain EXPUNGE is used. The refused flag change is sent once, and its
  // answer shows the server's text without the [CANNOT] code.
  EXPECT_EQ(seen, (std::vector<std::string>{"LIST \"\" *", "SELECT \"Bin\"", "UID STORE 4 +FLAGS.SILENT (\\Deleted)",
                                            "EXPUNGE", "SELECT \"Bin\"", "UID STORE 4 +FLAGS.SILENT (\\Flagged)"}));
}

// Agrees to the literal announced at the end of `command` ("{n}") and reads it whole.
void take_literal(FakeConn& c, const std::string& command) {
  // For a command ending in "{120}" this makes 122 bytes. Searching from the end keeps a brace in
  // the folder's name from being taken for the size.
  size_t left = std::stoul(command.substr(command.rfind('{') + 1)) + 2;  // and its CR LF
  // The client holds the literal back until the server agrees with a "+" line.
  c.send("+ go ahead\r\n");
  while (left > 0) {
    const std::string line = c.read_line();
    if (line.empty()) return;
    // `left` is unsigned; without the min a line longer than the rest would wrap it to a huge
    // number and the loop would go on waiting.
    left -= std::min(left, line.size());
  }
}

// A command as the draft tests compare it: the size of an APPEND's literal and the Message-ID
// of a search replaced by place-holders once their form is checked.
std::string comparable(const std::string& command) {
  if (starts(command, "APPEND ")) return command.substr(0, command.rfind('{')) + "{n}";
  const std::string search = "UID SEARCH HEADER Message-ID \"";
  if (starts(command, search)) {
    // Leaves out the closing quote, which is checked on its own below.
    const std::string id = command.substr(search.size(), command.size() - search.size() - 1);
    const size_t at = id.find('@');
    // The id must have 32 characters before the "@" and the sender's domain after it. It differs
    // from run to run, so its form is checked here and the comparison sees a fixed text.
    EXPECT_EQ(at, 32u) << command;
    EXPECT_EQ(id.substr(at), "@example.org") << command;
    EXPECT_EQ(command.back(), '"') << command;
    return search + "<id>\"";
  }
  return command;
}

TEST(ScriptedMessages, DraftsFindTheirUidAndRemoveTheReplacedOne) {
  PELORA_REQUIRE_PEERS();
  const std::string message_search = "UID SEARCH HEADER Message-ID \"<id>\"";
  // How a replaced draft is removed: first a search that UID 12 is still there and still a draft,
  // then the mark and the expunge.
  const std::vector<std::string> removal = {"UID SEARCH UID 12 DRAFT", "UID STORE 12 +FLAGS.SILENT (\\Deleted)",
                                            "EXPUNGE"};
  struct Case {
    const char* what;
    std::string list;         // the LIST reply's lines
    std::string completion;   // of the APPEND, after the literal ("" refuses it before)
    std::string hits;         // of the search by Message-ID
    std::optional<uint32_t> replace;
    std::string expected;
    std::vector<std::string> commands;
  };
  const std::string drafts = "* LIST (\\Drafts) \"/\" Drafts\r\n";
  // In the first case the saved draft itself has UID 12, so removing the replaced one would delete
  // it, and no removal follows. With hits 9 and 15 the new draft is 15 and 12 is removed. In the
  // two refused cases nothing was stored, so the old draft has to stay.
  const Case cases[] = {
      {"the new UID is the replaced one; a line feed in the folder's name is dropped",
       "* LIST (\\Drafts) \"/\" {9}\r\nMy\nDrafts\r\n", "OK [APPENDUID 3 12] stored", "", 12, "value: 12",
       {"LIST \"\" *", "APPEND \"MyDrafts\" (\\Draft \\Seen) {n}"}},
      {"a range reported: its upper end", drafts, "OK [APPENDUID 3 20:21] stored", "", std::nullopt, "value: 21",
       {"LIST \"\" *", "APPEND \"Drafts\" (\\Draft \\Seen) {n}"}},
      {"no APPENDUID: the highest hit of the search", drafts, "OK stored", "* SEARCH 9 15\r\n", 12, "value: 15",
       {"LIST \"\" *", "APPEND \"Drafts\" (\\Draft \\Seen) {n}", "SELECT \"Drafts\"", message_search, removal[0],
        removal[1], removal[2]}},
      {"no APPENDUID and no hit: the replaced draft still goes", drafts, "OK stored", "* SEARCH\r\n", 12,
       "value: null",
       {"LIST \"\" *", "APPEND \"Drafts\" (\\Draft \\Seen) {n}", "SELECT \"Drafts\"", message_search, removal[0],
        removal[1], removal[2]}},
      {"refused before the message", drafts, "", "", 12,
       "error: The mail server refused the request: Mailbox doesn't exist: Drafts",
       {"LIST \"\" *", "APPEND \"Drafts\" (\\Draft \\Seen) {n}"}},
      {"refused after the message", drafts, "NO [OVERQUOTA] Quota exceeded", "", 12,
       "error: The mail server refused the request: Quota exceeded",
       {"LIST \"\" *", "APPEND \"Drafts\" (\\Draft \\Seen) {n}"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    FakeServer server(signed_in("", [&c](FakeConn& conn, const std::string& tag, const std::string& command) {
      if (starts(command, "LIST")) {
        conn.send("* LIST () \"/\" INBOX\r\n" + c.list + tag + " OK listed\r\n");
      } else if (starts(command, "APPEND")) {
        // A NO in place of the "+" line means the literal is not sent, so there is nothing to
        // read.
        if (c.completion.empty()) {
          conn.send(tag + " NO [TRYCREATE] Mailbox doesn't exist: Drafts\r\n");
        } else {
          take_literal(conn, command);
          conn.send(tag + " " + c.completion + "\r\n");
        }
      } else if (starts(command, "UID SEARCH HEADER")) {
        conn.send(c.hits + tag + " OK searched\r\n");
      } else if (starts(command, "UID SEARCH UID")) {
        // Says that the draft to be replaced still exists, whatever the case; whether the search
        // is sent at all is what the list of commands shows.
        conn.send("* SEARCH 12\r\n" + tag + " OK searched\r\n");
      } else {
        conn.send(tag + " OK done\r\n");
      }
      return true;
    }, &seen));
    {
      Rig rig(server.port());
      json args = {{"msg", {{"from", {{"email", "ann@example.org"}}}, {"subject", "Draft"}}}};
      // Without a UID to replace the argument is left out altogether.
      if (c.replace) args["replaceUid"] = *c.replace;
      EXPECT_EQ(rig.run("ext_save_draft", args), c.expected) << c.what;
    }
    // The commands were recorded on the server's thread; after the join they are complete and may
    // be read.
    server.finish();
    std::vector<std::string> commands;
    for (const auto& s : seen) commands.push_back(comparable(s));
    EXPECT_EQ(commands, c.commands) << c.what;
  }
}

TEST(ScriptedMessages, ADraftWhoseConnectionEndsDuringTheAppendIsNotSavedAgain) {
  PELORA_REQUIRE_PEERS();
  std::vector<std::string> seen;
  FakeServer server(signed_in("UIDPLUS", [](FakeConn& c, const std::string& tag, const std::string& command) {
    if (starts(command, "APPEND")) return false;  // closed after the literal's announcement
    if (starts(command, "LIST")) c.send("* LIST (\\Drafts) \"/\" Drafts\r\n");
    c.send(tag + " OK done\r\n");
    return true;
  }, &seen));
  {
    Rig rig(server.port());
    // A first command opens the session, so the draft goes over a reused one, where a retry would
    // otherwise be likely.
    EXPECT_EQ(rig.run("ext_folders", json::object()).rfind("value: ", 0), 0u);
    // The session is reused, yet a lost connection is not tried again.
    EXPECT_EQ(rig.run("ext_save_draft", {{"msg", {{"from", {{"email", "ann@example.org"}}}}}}), kLost);
    EXPECT_EQ(rig.opens, 1);
  }
  server.finish();
  ASSERT_FALSE(seen.empty());
  // The APPEND is the last command seen: no search for the draft and no second APPEND followed the
  // loss. The server may have stored the message, and another attempt could leave two drafts.
  EXPECT_EQ(comparable(seen.back()), "APPEND \"Drafts\" (\\Draft \\Seen) {n}");
}

TEST(ScriptedMessages, UnreadIdsAreDistinct) {
  PELORA_REQUIRE_PEERS();
  FakeServer server(signed_in("", [](FakeConn& c, const std::string& tag, const std::string& command) {
    // Four numbers, but 5 occurs in both replies, so three messages are unread; the ids come out
    // highest first.
    if (starts(command, "UID SEARCH")) c.send("* SEARCH 5 2\r\n* SEARCH 5 9\r\n" + tag + " OK searched\r\n");
    else c.send(tag + " OK done\r\n");
    return true;
  }));
  Rig rig(server.port());
  EXPECT_EQ(rig.run("ext_unseen", json::object()), R"(value: {"unread":3,"uids":[9,5,2]})");
}

}  // namespace
