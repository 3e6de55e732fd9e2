// The message commands against real Dovecot servers: list pages and searches, reading messages
// and attachments with the session's cache, flags, moves, deletes and the unread ids, on a server
// with MOVE and UIDPLUS and on one without. What the commands changed is read back by a client
// independent of the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "fixtures.h"
#include "mail/base64.h"
#include "mail/messages/list.h"
#include "mail/messages/read.h"
#include "peers/engine_rig.h"
#include "peers/mailbox.h"

namespace {

using namespace pelora::mail;
using namespace pelora::mail::testing;
using pelora::bridge::CommandAnswer;
using nlohmann::json;
using nlohmann::ordered_json;
using Lines = std::vector<std::string>;

// An engine with the account "m1" on one Dovecot instance.
struct MailRig : EngineRig {
  // The password is stored under the same id that config() puts into the account, so the engine
  // can look it up when it logs in.
  explicit MailRig(const Dovecot& d) : d(d) { store->items["m1"] = d.password; }
  json config() const { return account_json("m1", d.user, "localhost", d.imaps_port); }
  CommandAnswer run(const std::string& name, json args) {
    // Tests pass only the arguments they care about. The account is added here, so a "config"
    // given by a test would be replaced.
    args["config"] = config();
    return call(name, std::move(args));
  }
  // The answer's JSON; fails the test on an error.
  ordered_json value(const std::string& name, json args) {
    const CommandAnswer a = run(name, std::move(args));
    EXPECT_EQ(a.kind(), CommandAnswer::Kind::Json) << name << ": " << a.text();
    // EXPECT_EQ records the failure but lets the test run on, so an error text is kept away from
    // the JSON parser and the caller gets a null value.
    if (a.kind() != CommandAnswer::Kind::Json) return nullptr;
    return ordered_json::parse(a.text());
  }
  // The answer's error text; "" when it was no error.
  std::string error(const std::string& name, json args) {
    const CommandAnswer a = run(name, std::move(args));
    EXPECT_EQ(a.kind(), CommandAnswer::Kind::Error) << name << ": " << a.text();
    return a.kind() == CommandAnswer::Kind::Error ? a.text() : "";
  }
  // Attachment contents come as raw bytes. They are copied by iterators, so zero bytes inside them
  // survive.
  std::string bytes(const std::string& name, json args) {
    const CommandAnswer a = run(name, std::move(args));
    EXPECT_EQ(a.kind(), CommandAnswer::Kind::Bytes) << name << ": " << a.text();
    return std::string(a.data().begin(), a.data().end());
  }
  // The IMAP commands sent since the last call.
  Lines sent() {
    // The list is copied before it is cleared, so each check sees just the commands since the one
    // before. Tests also call sent() without using the result, to drop commands they do not want
    // to compare.
    Lines out = lines();
    clear_commands();
    return out;
  }

  // A reference, so the server description has to outlive the rig.
  const Dovecot& d;
};

// at() throws when the peers have no instance of this name, instead of making an empty one.
const Dovecot& mail() { return peers().dovecot.at("mail"); }

// Plain lists address messages by sequence number, which follows from the position and the total.
// Search results are UIDs and need the UID form below. Both ask for the same items.
std::string list_fetch(const std::string& set) { return "FETCH " + set + " " + kListItems; }
std::string uid_fetch(const std::string& set) { return "UID FETCH " + set + " " + kListItems; }
std::string select(const std::string& folder) { return "SELECT \"" + folder + "\""; }

std::vector<std::string> item_subjects(const ordered_json& page) {
  std::vector<std::string> out;
  for (const auto& item : page["items"]) out.push_back(item["subject"]);
  return out;
}

// Counts downwards, as pages run newest first: numbered("m", 120, 3) gives m120, m119, m118. A
// count of 0 gives an empty list.
std::vector<std::string> numbered(const std::string& prefix, int from, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(from - i));
  return out;
}

// --- Lists and searches -------------------------------------------------------------------

TEST(MessageList, PagesNewestFirstAndNeverWrap) {
  PELORA_REQUIRE_PEERS();
  std::vector<SeedMessage> messages;
  // Message number i has the subject "m" plus i, so a subject in an answer tells which sequence
  // number was fetched.
  for (int i = 1; i <= 120; ++i) messages.push_back({simple_message("m" + std::to_string(i))});
  ASSERT_EQ(seed(mail(), "Paging", messages).size(), 120u);
  MailRig rig(mail());
  struct Case {
    // An empty optional leaves the argument out, while a nullptr sends an explicit JSON null. The
    // engine has to treat both as not given.
    std::optional<json> position, limit;
    std::string fetched;  // the set of the FETCH, "" for none
    int newest, count;    // the first item's number and the number of items
  };
  // The set ends at 120 - position and starts limit - 1 lower, but not below 1. Position 100 with
  // limit 50 ends at 20 and would start at -29, so it is 1:20. A limit left out or 0 means 50. The
  // values of 4294967295 catch 32-bit wrapping: 30 + 4294967295 would become 29, and 120 -
  // 4294967295 would become 121.
  const Case cases[] = {
      {{}, {}, "71:120", 120, 50},
      {100, 50, "1:20", 20, 20},
      {nullptr, 0, "71:120", 120, 50},
      {0, 501, "1:120", 120, 120},
      {30, 4294967295u, "1:90", 90, 90},
      {119, 1, "1:1", 1, 1},
      {120, 50, "", 0, 0},
      {4294967295u, 500, "", 0, 0},
  };
  for (const auto& c : cases) {
    json args = {{"folder", "Paging"}};
    if (c.position) args["position"] = *c.position;
    if (c.limit) args["limit"] = *c.limit;
    const ordered_json page = rig.value("ext_list", args);
    // The total is that of the folder, also when the position lies past the end and no items come
    // back.
    EXPECT_EQ(page["total"], 120) << args.dump();
    EXPECT_EQ(item_subjects(page), numbered("m", c.newest, c.count)) << args.dump();
    // A SELECT is expected for every call, even though the session has the folder open already. It
    // brings the current message count, from which the set is worked out.
    Lines expected = {select("Paging")};
    if (!c.fetched.empty()) expected.push_back(list_fetch(c.fetched));
    EXPECT_EQ(rig.sent(), expected) << args.dump();
  }
  // One session for all of them.
  EXPECT_EQ(rig.opens, 1);
}

TEST(MessageList, AnEmptyFolderAndAMissingOne) {
  PELORA_REQUIRE_PEERS();
  // Seeding with no messages still leaves the folder on the server, so it can be selected.
  seed(mail(), "Empty", {});
  MailRig rig(mail());
  // Comparing the dumped text also fixes the order of the keys, which ordered_json keeps.
  EXPECT_EQ(rig.value("ext_list", {{"folder", "Empty"}}).dump(), R"({"total":0,"items":[]})");
  // With no messages there is no valid sequence set, so no FETCH may follow the SELECT.
  EXPECT_EQ(rig.sent(), Lines{select("Empty")});
  EXPECT_EQ(rig.error("ext_list", {{"folder", "Nope"}}), "The folder \"Nope\" doesn't exist on the server.");
  // A line break would end the IMAP command line early, so such a name is refused with a message
  // of its own and not passed on as a missing folder.
  EXPECT_EQ(rig.error("ext_list", {{"folder", "Bad\nName"}}),
            "Invalid folder or search text (invalid character in input: '\n').");
}

TEST(MessageList, SearchesWithQuotesLineBreaksAndLettersOutsideAscii) {
  PELORA_REQUIRE_PEERS();
  // Each search below has one message to find, by a different route: the sender or subject, an
  // encoded subject that the server has to decode, a subject with quotes, and a word that stands
  // in the body alone.
  const auto uids = seed(mail(), "Search",
                         {{simple_message("Lunch with Anna", "Anna <anna@example.test>")},
                          {simple_message("=?utf-8?q?Caf=C3=A9?= menu")},
                          {simple_message("say \"hi\" to all")},
                          {simple_message("Other", "bob@example.test", "a needle in the text")},
                          {simple_message("Unrelated")}});
  ASSERT_EQ(uids.size(), 5u);
  MailRig rig(mail());
  // Five bytes in UTF-8, as the last letter takes two. This is the 5 in the {5} literals below.
  const std::string cafe = "Caf\xC3\xA9";
  struct Case {
    std::string search, criteria;  // criteria "" for no search
    std::vector<std::string> subjects;
    uint32_t fetched;  // the UID fetched, 0 for none
  };
  // OR takes exactly two keys in IMAP, so three fields need one OR nested in another. The text is
  // trimmed, line breaks inside it are dropped ("sa\r\ny" becomes "say") and quotes are escaped.
  // Text outside ASCII cannot go into a quoted string, so it is sent as literals with their byte
  // length and the charset named first.
  const Case cases[] = {
      {"  anna ", R"(OR FROM "anna" OR SUBJECT "anna" TEXT "anna")", {"Lunch with Anna"}, uids[0]},
      {cafe, "CHARSET UTF-8 OR FROM {5}\r\n" + cafe + " OR SUBJECT {5}\r\n" + cafe + " TEXT {5}\r\n" + cafe,
       {cafe + " menu"}, uids[1]},
      {"sa\r\ny \"hi\"", R"(OR FROM "say \"hi\"" OR SUBJECT "say \"hi\"" TEXT "say \"hi\"")", {"say \"hi\" to all"},
       uids[2]},
      {"needle", R"(OR FROM "needle" OR SUBJECT "needle" TEXT "needle")", {"Other"}, uids[3]},
      {"zzz", R"(OR FROM "zzz" OR SUBJECT "zzz" TEXT "zzz")", {}, 0},
  };
  for (const auto& c : cases) {
    const ordered_json page = rig.value("ext_list", {{"folder", "Search"}, {"search", c.search}});
    EXPECT_EQ(page["total"], c.subjects.size()) << c.search;
    EXPECT_EQ(item_subjects(page), c.subjects) << c.search;
    Lines expected = {select("Search"), "UID SEARCH " + c.criteria};
    // A search without hits ends after the SEARCH, as there is no UID to fetch.
    if (c.fetched) expected.push_back(uid_fetch(std::to_string(c.fetched)));
    EXPECT_EQ(rig.sent(), expected) << c.search;
  }
  // White space alone is no search.
  const ordered_json all = rig.value("ext_list", {{"folder", "Search"}, {"search", " \t\r\n "}});
  EXPECT_EQ(all["total"], 5);
  EXPECT_EQ(rig.sent(), (Lines{select("Search"), list_fetch("1:5")}));
}

TEST(MessageList, SearchPagesSkipFromTheHighestHit) {
  PELORA_REQUIRE_PEERS();
  std::vector<SeedMessage> messages;
  // Numbers 4 and 8 are named "other", which leaves seven hits: 1, 2, 3, 5, 6, 7 and 9.
  for (int i = 1; i <= 9; ++i) messages.push_back({simple_message(i % 4 == 0 ? "other" : "seven " + std::to_string(i))});
  const auto uids = seed(mail(), "Seven", messages);
  ASSERT_EQ(uids.size(), 9u);
  MailRig rig(mail());
  // Position 5 skips the hits 9, 7, 6, 5 and 3, so 2 and 1 remain. The total stays at all seven
  // hits.
  const ordered_json page = rig.value("ext_list", {{"folder", "Seven"}, {"search", "seven"}, {"position", 5}});
  EXPECT_EQ(page["total"], 7);
  EXPECT_EQ(item_subjects(page), (std::vector<std::string>{"seven 2", "seven 1"}));
  const Lines sent = rig.sent();
  ASSERT_EQ(sent.size(), 3u);
  // The first two commands are the SELECT and the SEARCH. The UIDs are asked for from the highest
  // down, in the order the page shows them.
  EXPECT_EQ(sent[2], uid_fetch(std::to_string(uids[1]) + "," + std::to_string(uids[0])));
  // Past the end: the count, no items, no FETCH.
  const ordered_json past = rig.value("ext_list", {{"folder", "Seven"}, {"search", "seven"}, {"position", 7}});
  EXPECT_EQ(past.dump(), R"({"total":7,"items":[]})");
  // Just the SELECT and the SEARCH, which is needed for the total.
  EXPECT_EQ(rig.sent().size(), 2u);
}

// The rows of the fixture corpus, as the server's FETCH gives them.
TEST(MessageList, RowsOfTheCorpus) {
  PELORA_REQUIRE_PEERS();
  std::vector<SeedMessage> messages;
  for (const char* name : pelora::mail::test::kFixtures) {
    // All fixtures get the same time of arrival. A row showing 2024-01-02T10:00:00+00:00 has thus
    // taken its date from the server's arrival time.
    messages.push_back({crlf(pelora::mail::test::fixture(name)), "()", "02-Jan-2024 10:00:00 +0000"});
  }
  // A multipart whose text part runs past the 2,048 bytes fetched: the preview is its start.
  std::string long_text;
  // Every word is followed by a tab, a line break and two spaces, so the preview shows whether
  // runs of white space are reduced to one space.
  for (int i = 0; long_text.size() < 3000; ++i) long_text += "word" + std::to_string(i) + "\t\r\n  ";
  // The arrival time 02:44:25 -0700 is 09:44:25 in UTC, which the expected row shows. There is no
  // Date header to take precedence.
  messages.push_back({"From: ann@example.test\r\nSubject: Long\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"x\"\r\n\r\n--x\r\nContent-Type: text/plain\r\n\r\n" +
                          long_text + "\r\n--x\r\nContent-Type: application/pdf\r\n\r\nJVBERg==\r\n--x--\r\n",
                      "(\\Seen \\Flagged)", "17-Jul-1996 02:44:25 -0700"});
  seed(mail(), "Corpus", messages);
  MailRig rig(mail());
  const ordered_json page = rig.value("ext_list", {{"folder", "Corpus"}});
  ASSERT_EQ(page["items"].size(), messages.size());
  std::vector<std::string> keys;
  // The names and the order of an item's fields are part of the answer's format, so both are
  // compared.
  for (const auto& [k, v] : page["items"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"uid", "subject", "from", "to", "date", "seen", "flagged", "answered",
                                            "draft", "hasAttachment", "size", "preview"}));
  // subject | first sender | date | hasAttachment | flags | preview, newest first.
  std::vector<std::string> rows;
  for (const auto& item : page["items"]) {
    // Each item is flattened into one line, so that a mismatch prints as readable text. A missing
    // sender shows as "-" and a missing date as "null".
    rows.push_back(item["subject"].get<std::string>() + " | " +
                   (item["from"].empty() ? std::string("-") : item["from"][0]["email"].get<std::string>()) + " | " +
                   (item["date"].is_null() ? std::string("null") : item["date"].get<std::string>()) + " | " +
                   (item["hasAttachment"] ? "att" : "no") + " | " + (item["seen"] ? "S" : "") +
                   (item["flagged"] ? "F" : "") + " | " + item["preview"].get<std::string>());
    EXPECT_GT(item["size"].get<uint32_t>(), 0u);
  }
  const std::string preview = page["items"][0]["preview"];
  // The preview is cut at 140 characters. The text is plain ASCII, so bytes and characters are the
  // same count here.
  EXPECT_EQ(preview.size(), 140u);
  EXPECT_EQ(preview.substr(0, 24), "word0 word1 word2 word3 ");
  // The long preview was checked above. Cutting at the last separator removes it, so the expected
  // row can end with the flags.
  rows[0] = rows[0].substr(0, rows[0].rfind(" | "));
  // The message added last comes first, followed by the fixtures in the reverse of their seeding
  // order.
  const std::vector<std::string> expected = {
      // Dovecot keeps the time of arrival in UTC.
      "Long | ann@example.test | 1996-07-17T09:44:25+00:00 | att | SF",
      "\xd0\x92\xd0\xb0\xd1\x88 \xd0\xb7\xd0\xb0\xd0\xba\xd0\xb0\xd0\xb7 \xe2\x84\x96" "12345 "
      "\xd0\xbe\xd1\x82\xd0\xbf\xd1\x80\xd0\xb0\xd0\xb2\xd0\xbb\xd0\xb5\xd0\xbd | joerg@example.de | "
      "2026-03-03T09:05:07+01:00 | att |  | Die Rechnung.",
      "Broken | x@example.com | 2024-01-02T10:00:00+00:00 | att |  | the last part has no closing boundary",
      "Fwd: Plans | ann@example.com | 2024-01-02T10:00:00+00:00 | att |  | Forwarding this.",
      "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln | jm@example.de | 2024-01-02T10:00:00+00:00 | att |  | "
      "\xE2\x80\x9CQuoted\xE2\x80\x9D caf\xC3\xA9",
      "Names | ann@example.com | 2024-01-02T10:00:00+00:00 | att |  | Files.",
      "Your order | shop@example.com | 2024-01-01T08:00:00+01:00 | att |  | See attached.",
      "Logo | ann@example.com | 2024-01-02T10:00:00Z | att |  | Our new logo:",
      "Caf\xC3\xA9 menu for Tuesday | ann@example.com | 2026-03-03T09:05:07-05:00 | no |  | "
      "Caf\xC3\xA9 menu: soup \xE2\x80\x93 bread",
  };
  EXPECT_EQ(rows, expected);
  // A display name split into padded encoded words, whole.
  EXPECT_EQ(page["items"][1]["from"][0]["name"], "J\xc3\xb6rg M\xc3\xbcller");
  EXPECT_EQ(page["items"][1]["to"][1]["name"], "J\xc3\xb6rg M\xc3\xbcller");
  // List rows hold no attachment names, just whether there are any, so the message is read whole
  // to check them.
  const ordered_json adjacent = rig.value("ext_get", {{"folder", "Corpus"}, {"uid", page["items"][1]["uid"]}});
  ASSERT_EQ(adjacent["attachments"].size(), 2u);
  EXPECT_EQ(adjacent["attachments"][0]["name"], "Rechnung M\xc3\xa4rz.pdf");
  EXPECT_EQ(adjacent["attachments"][1]["name"], "Rechnung M\xc3\xa4rz.pdf");
}

TEST(MessageList, DatesWithZoneNamesAndTextsInTheCharsetsBrowsersKnow) {
  PELORA_REQUIRE_PEERS();
  struct Case {
    std::string date, charset, text;  // Date header; the text part's charset and bytes
    std::string row;                  // date | preview
  };
  // Known zone names give their offset, so CET is +01:00 and CEST is +02:00. The unknown XYZ keeps
  // the clock time and counts as UTC. The Shift_JIS and ks_c_5601-1987 texts hold byte pairs that
  // the strict standards do not define but the Windows variants do, which is how browsers read
  // these labels.
  const Case cases[] = {
      {"Tue, 3 Mar 2026 09:05:07 CET", "utf-8", "a", "2026-03-03T09:05:07+01:00 | a"},
      {"Wed, 3 Jun 2026 09:05:07 CEST", "utf-8", "b", "2026-06-03T09:05:07+02:00 | b"},
      {"Tue, 3 Mar 2026 09:05:07 MEZ", "utf-8", "c", "2026-03-03T09:05:07+01:00 | c"},
      {"Wed, 3 Jun 2026 09:05:07 BST", "utf-8", "d", "2026-06-03T09:05:07+01:00 | d"},
      {"Tue, 3 Mar 2026 09:05:07 GMT+01:00", "utf-8", "e", "2026-03-03T09:05:07+01:00 | e"},
      {"Tue, 3 Mar 2026 09:05:07 XYZ", "utf-8", "f", "2026-03-03T09:05:07Z | f"},
      {"Tue, 3 Mar 2026 09:05:07 +0000", "Shift_JIS", "\x87\x40\x87\x54\x87\x8a\xfb\xfc",
       "2026-03-03T09:05:07Z | \xe2\x91\xa0\xe2\x85\xa0\xe3\x88\xb1\xe9\xab\x99"},
      {"Tue, 3 Mar 2026 09:05:07 +0000", "x-mac-roman", "caf\x8e", "2026-03-03T09:05:07Z | caf\xc3\xa9"},
      {"Tue, 3 Mar 2026 09:05:07 +0000", "ks_c_5601-1987", "\xb0\xa1\x81\x41",
       "2026-03-03T09:05:07Z | \xea\xb0\x80\xea\xb0\x82"},
  };
  std::vector<SeedMessage> messages;
  for (const auto& c : cases) {
    // The arrival time lies in 2020, so a date taken from it instead of the Date header could not
    // match an expected row.
    messages.push_back({"From: ann@example.test\r\nSubject: s\r\nDate: " + c.date +
                            "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=" + c.charset +
                            "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + c.text + "\r\n",
                        "()", "01-Jan-2020 00:00:00 +0000"});
  }
  seed(mail(), "Zones", messages);
  MailRig rig(mail());
  const ordered_json page = rig.value("ext_list", {{"folder", "Zones"}});
  ASSERT_EQ(page["items"].size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Items run newest first while the cases are in seeding order. With nine cases, case 0 is item
    // 8 and case 8 is item 0.
    const auto& item = page["items"][std::size(cases) - 1 - i];
    EXPECT_EQ(item["date"].get<std::string>() + " | " + item["preview"].get<std::string>(), cases[i].row);
    const ordered_json whole = rig.value("ext_get", {{"folder", "Zones"}, {"uid", item["uid"]}});
    // The list and the full reading obtain the message in different ways, yet have to agree on the
    // date.
    EXPECT_EQ(whole["date"], item["date"]);
    // The text starts three characters after the place where " | " is found. The full text may end
    // with a line break the preview lacks, so just its beginning is compared.
    const std::string text = cases[i].row.substr(cases[i].row.find(" | ") + 3);
    EXPECT_EQ(whole["text"].get<std::string>().substr(0, text.size()), text) << cases[i].charset;
  }
}

TEST(MessageList, AMessageNestedTooDeeplyStillListsTheOthers) {
  PELORA_REQUIRE_PEERS();
  std::string deep = "From: ann@example.test\r\nSubject: Deep\r\nMIME-Version: 1.0\r\n";
  // Each multipart opens as the first part of the one around it, 90 levels deep. The delimiters
  // are closed below from the innermost outwards, so the message is well formed.
  for (int i = 0; i < 90; ++i) deep += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" + std::to_string(i) + "\r\n";
  deep += "Content-Type: text/plain\r\n\r\nAt the bottom.\r\n";
  for (int i = 89; i >= 0; --i) deep += "--b" + std::to_string(i) + "--\r\n";
  seed(mail(), "Deep", {{simple_message("Before")}, {deep}, {simple_message("After")}});
  MailRig rig(mail());
  // Listing more than once shows that the deep message does not leave the session in a bad state.
  // The check of opens at the end proves that no new connection was needed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ordered_json page = rig.value("ext_list", {{"folder", "Deep"}});
    EXPECT_EQ(item_subjects(page), (std::vector<std::string>{"After", "Deep", "Before"}));
  }
  const ordered_json page = rig.value("ext_list", {{"folder", "Deep"}});
  const ordered_json whole = rig.value("ext_get", {{"folder", "Deep"}, {"uid", page["items"][1]["uid"]}});
  EXPECT_EQ(whole["subject"], "Deep");
  EXPECT_EQ(rig.opens, 1);
}

// --- Reading messages and attachments -----------------------------------------------------

std::string random_bytes(size_t n, unsigned seed_value) {
  // A fixed seed makes the bytes the same on every run, so a failure can be repeated.
  std::mt19937 rng(seed_value);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// A message with a binary attachment of `data`, base64 in lines of 76.
std::string with_attachment(const std::string& subject, const std::string& data) {
  // 300,000 bytes become 400,000 base64 characters, which makes 5,263 full lines and a last one of
  // 12. Every line ends in CRLF, so the closing delimiter starts on a line of its own.
  std::string b64 = base64_encode(data), lines;
  for (size_t i = 0; i < b64.size(); i += 76) lines += b64.substr(i, 76) + "\r\n";
  return "From: ann@example.test\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
         "Content-Type: text/plain\r\n\r\nSee attached.\r\n--b\r\nContent-Type: application/octet-stream; "
         "name=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         lines + "--b--\r\n";
}

TEST(ReadMessage, DetailsAttachmentsAndTheCommandsTheCacheSaves) {
  PELORA_REQUIRE_PEERS();
  const std::string data = random_bytes(300'000, 1);
  const auto uids = seed(mail(), "Read",
                         {{crlf(pelora::mail::test::fixture("alternative.eml"))},
                          {crlf(pelora::mail::test::fixture("nameless.eml"))},
                          {with_attachment("Data", data)},
                          {crlf(pelora::mail::test::fixture("charsets.eml")), "(\\Flagged \\Answered)"}});
  ASSERT_EQ(uids.size(), 4u);
  MailRig rig(mail());
  // BODY.PEEK[] gets the whole message without setting \Seen, which a plain BODY[] would do. The
  // end of this test relies on that.
  const std::string full = "UID FETCH " + std::to_string(uids[0]) + " (UID FLAGS RFC822.SIZE BODY.PEEK[])";
  // What is asked for once the message is in the cache. Flags can change at any time, while the
  // content behind a UID cannot.
  const std::string flags_only = "UID FETCH " + std::to_string(uids[0]) + " (UID FLAGS RFC822.SIZE)";

  ordered_json detail = rig.value("ext_get", {{"folder", "Read"}, {"uid", uids[0]}});
  EXPECT_EQ(rig.sent(), (Lines{select("Read"), full}));
  EXPECT_EQ(detail["uid"], uids[0]);
  EXPECT_EQ(detail["subject"], "Caf\xC3\xA9 menu for Tuesday");
  EXPECT_EQ(detail["date"], "2026-03-03T09:05:07-05:00");
  EXPECT_EQ(detail["messageId"], json::array({"second@example.com"}));
  EXPECT_EQ(detail["from"].size(), 3u);
  EXPECT_FALSE(detail["html"].is_null());
  EXPECT_EQ(detail["text"], "Caf\xC3\xA9 menu: \r\nsoup \xE2\x80\x93 bread");
  EXPECT_EQ(detail["seen"], false);
  // The size is that of the message with CRLF line ends, as it was seeded and as the server counts
  // it.
  EXPECT_EQ(detail["size"], crlf(pelora::mail::test::fixture("alternative.eml")).size());

  // Read again: the flags are asked for anew, the message is not.
  detail = rig.value("ext_get", {{"folder", "Read"}, {"uid", uids[0]}});
  EXPECT_EQ(rig.sent(), (Lines{select("Read"), flags_only}));
  EXPECT_EQ(detail["subject"], "Caf\xC3\xA9 menu for Tuesday");

  // Attachments of a message read before cost a SELECT only.
  detail = rig.value("ext_get", {{"folder", "Read"}, {"uid", uids[1]}});
  rig.sent();
  std::vector<std::string> names;
  for (const auto& a : detail["attachments"]) names.push_back(a["name"]);
  // Attachments without a name get one from their place, counted from 1, while part ids count from
  // 0. Part "0" is therefore attachment-1.png.
  EXPECT_EQ(names, (std::vector<std::string>{"attachment-1.png", "attachment-2.bin", "Invoice.eml"}));
  const auto png = base64_decode("iVBORw0KGgoAAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYn");
  EXPECT_EQ(rig.bytes("ext_attachment", {{"folder", "Read"}, {"uid", uids[1]}, {"partId", "0"}}), png.value());
  EXPECT_EQ(rig.sent(), Lines{select("Read")});
  // A leading plus sign is accepted, so "+2" means the third attachment. It is a message itself
  // and comes back as its source, with its headers and inner parts.
  EXPECT_EQ(rig.bytes("ext_attachment", {{"folder", "Read"}, {"uid", uids[1]}, {"partId", "+2"}}),
            "From: billing@example.com\r\nSubject: Invoice\r\nContent-Type: multipart/mixed; boundary=\"inner\"\r\n\r\n"
            "--inner\r\nContent-Type: text/plain\r\n\r\nAmount: 12 EUR\r\n--inner--");
  rig.sent();

  // An attachment of a message not read yet downloads it, without its flags.
  EXPECT_EQ(rig.bytes("ext_attachment", {{"folder", "Read"}, {"uid", uids[2]}, {"partId", "0"}}), data);
  EXPECT_EQ(rig.sent(), (Lines{select("Read"), "UID FETCH " + std::to_string(uids[2]) + " (UID FLAGS RFC822.SIZE BODY.PEEK[])"}));
  // A text attachment comes as UTF-8, whatever its own charset.
  EXPECT_EQ(rig.bytes("ext_attachment", {{"folder", "Read"}, {"uid", uids[3]}, {"partId", "2"}}),
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  detail = rig.value("ext_get", {{"folder", "Read"}, {"uid", uids[3]}});
  EXPECT_EQ(detail["flagged"], true);
  EXPECT_EQ(detail["answered"], true);

  // Bad part ids: nothing is fetched (nor selected) for those that cannot be numbers.
  rig.sent();
  // Not a number, negative, empty, a sign alone, trailing letters, and a number too large for an
  // integer. Each is turned down before the folder is selected.
  for (const char* part : {"x", "-1", "", "+", "1a", "123456789012345678901234567890"}) {
    EXPECT_EQ(rig.error("ext_attachment", {{"folder", "Read"}, {"uid", uids[1]}, {"partId", part}}),
              "That attachment wasn't found.")
        << part;
    EXPECT_EQ(rig.sent(), Lines{}) << part;
  }
  // A proper number, but one past the end: this message has the parts 0 to 2.
  EXPECT_EQ(rig.error("ext_attachment", {{"folder", "Read"}, {"uid", uids[1]}, {"partId", "3"}}),
            "That attachment wasn't found.");
  EXPECT_EQ(rig.error("ext_get", {{"folder", "Read"}, {"uid", 999999}}),
            "This message is no longer there. It may have been moved or deleted.");
  EXPECT_EQ(rig.error("ext_get", {{"folder", "Nope"}, {"uid", 1}}), "The folder \"Nope\" doesn't exist on the server.");

  // Reading never marked anything as seen.
  const json state = mailbox_state(mail(), {"Read"});
  for (const auto& m : state["Read"]) EXPECT_EQ(std::count(m["flags"].begin(), m["flags"].end(), "\\Seen"), 0) << m;
}

TEST(ReadMessage, TheCacheKeepsFourAndForgetsAFolderWhoseValidityChanged) {
  PELORA_REQUIRE_PEERS();
  std::vector<SeedMessage> five;
  for (int i = 1; i <= 5; ++i) five.push_back({simple_message("c" + std::to_string(i))});
  const auto uids = seed(mail(), "Cache", five);
  ASSERT_EQ(uids.size(), 5u);
  MailRig rig(mail());
  // Returns the items asked for, from the opening parenthesis on, which tells a full download from
  // a flags request. The "?" marks anything but a SELECT of the folder and one further command.
  // The recorded commands are used up by the call.
  auto fetch_of = [&rig](const std::string& folder, uint32_t uid) {
    const Lines sent = rig.sent();
    return sent.size() == 2 && sent[0] == select(folder) ? sent[1].substr(sent[1].find('(')) : "?";
  };
  // Five messages are read into a cache that holds four, oldest first.
  for (uint32_t uid : uids) rig.value("ext_get", {{"folder", "Cache"}, {"uid", uid}});
  rig.sent();
  // The first was dropped when the fifth came in; the fifth is still there.
  EXPECT_EQ(rig.value("ext_get", {{"folder", "Cache"}, {"uid", uids[0]}})["subject"], "c1");
  EXPECT_EQ(fetch_of("Cache", uids[0]), "(UID FLAGS RFC822.SIZE BODY.PEEK[])");
  // Reading c1 again has put it back into the cache, and c5 has to be among the four even so.
  rig.value("ext_get", {{"folder", "Cache"}, {"uid", uids[4]}});
  EXPECT_EQ(fetch_of("Cache", uids[4]), "(UID FLAGS RFC822.SIZE)");

  // The folder made anew holds another message under the same UID.
  const auto first = seed(mail(), "Volatile", {{simple_message("before")}});
  EXPECT_EQ(rig.value("ext_get", {{"folder", "Volatile"}, {"uid", first.at(0)}})["subject"], "before");
  rig.sent();
  // The other client removes the folder while the engine still holds the cached message from it.
  other_client(mail(), "INBOX", "DELETE \"Volatile\"");
  const auto second = seed(mail(), "Volatile", {{simple_message("after")}});
  // The test proves something only if the UID is the same again. The new folder then differs just
  // in its UIDVALIDITY, and a cache that looked at folder and UID alone would answer "before".
  ASSERT_EQ(second.at(0), first.at(0));
  EXPECT_EQ(rig.value("ext_get", {{"folder", "Volatile"}, {"uid", first.at(0)}})["subject"], "after");
  EXPECT_EQ(fetch_of("Volatile", first.at(0)), "(UID FLAGS RFC822.SIZE BODY.PEEK[])");
}

TEST(ReadMessage, AMessageGoneFromTheServer) {
  PELORA_REQUIRE_PEERS();
  const auto uids = seed(mail(), "Gone", {{crlf(pelora::mail::test::fixture("nameless.eml"))}});
  ASSERT_EQ(uids.size(), 1u);
  MailRig rig(mail());
  // Puts the message into the cache, so the checks below run with a copy at hand.
  rig.value("ext_get", {{"folder", "Gone"}, {"uid", uids[0]}});
  other_client(mail(), "Gone", "UID STORE " + std::to_string(uids[0]) + " +FLAGS.SILENT (\\Deleted)");
  other_client(mail(), "Gone", "EXPUNGE");
  // The cached copy is not enough here: the flags are asked for anew, and the server has none for
  // a UID that is gone.
  EXPECT_EQ(rig.error("ext_get", {{"folder", "Gone"}, {"uid", uids[0]}}),
            "This message is no longer there. It may have been moved or deleted.");
  // An attachment is answered from the cache without asking the server.
  EXPECT_EQ(rig.bytes("ext_attachment", {{"folder", "Gone"}, {"uid", uids[0]}, {"partId", "1"}}),
            base64_decode("UEsFBgAAAAAAAAAAAAAAAAAAAAAAAA==").value());
}

// --- Changing messages, on a server with MOVE and UIDPLUS and on one without ---------------

class ChangeMessages : public ::testing::TestWithParam<const char*> {
 protected:
  const Dovecot& d() const { return peers().dovecot.at(GetParam()); }
  // True for the instance with MOVE and UIDPLUS. The tests choose the commands they expect by it,
  // so it has to agree with the names in the instantiation below.
  bool full() const { return std::string(GetParam()) == "mail"; }
  // Joins the chosen UIDs in the order given and keeps duplicates: for the UIDs 1, 2, 3 the choice
  // {2, 0} gives "3,1".
  std::string uid_text(const std::vector<uint32_t>& uids, std::initializer_list<size_t> which) {
    std::string out;
    for (size_t i : which) out += (out.empty() ? "" : ",") + std::to_string(uids.at(i));
    return out;
  }
};

// "subject:flag flag" of each message of a folder.
std::vector<std::string> flag_rows(const json& folder) {
  // A message without flags gives its subject and the colon alone, such as "w1:".
  std::vector<std::string> out;
  for (const auto& m : folder) {
    std::string row = m["subject"].get<std::string>() + ":";
    for (const auto& f : m["flags"]) row += " " + f.get<std::string>();
    out.push_back(row);
  }
  return out;
}

TEST_P(ChangeMessages, FlagsSetAndClearedOnTheGivenMessages) {
  PELORA_REQUIRE_PEERS();
  const auto uids = seed(d(), "Flags", {{simple_message("w1")}, {simple_message("w2")}, {simple_message("w3"), "(\\Seen)"}});
  ASSERT_EQ(uids.size(), 3u);
  MailRig rig(d());
  // Returns the text of any answer. Success is the JSON text "null", so an error fails the
  // comparison and shows its message.
  auto flags = [&](std::vector<uint32_t> which, const char* flag, bool on) {
    return rig.run("ext_flags", {{"folder", "Flags"}, {"uids", which}, {"flag", flag}, {"on", on}}).text();
  };
  // The first UID is given twice and is sent twice. The server sets the flag once either way, so
  // duplicates need no removal.
  EXPECT_EQ(flags({uids[0], uids[1], uids[0]}, "seen", true), "null");
  EXPECT_EQ(rig.sent(), (Lines{select("Flags"), "UID STORE " + uid_text(uids, {0, 1, 0}) + " +FLAGS.SILENT (\\Seen)"}));
  EXPECT_EQ(flags({uids[2]}, "seen", false), "null");
  EXPECT_EQ(rig.sent(), (Lines{select("Flags"), "UID STORE " + uid_text(uids, {2}) + " -FLAGS.SILENT (\\Seen)"}));
  EXPECT_EQ(flags({uids[1]}, "flagged", true), "null");
  EXPECT_EQ(flags({uids[0], uids[2]}, "answered", true), "null");
  EXPECT_EQ(flags({uids[0]}, "answered", false), "null");
  // w1 was marked answered and then cleared again, and w3 lost the \Seen it was seeded with. What
  // remains shows that each change left the other flags alone.
  EXPECT_EQ(flag_rows(mailbox_state(d(), {"Flags"})["Flags"]),
            (std::vector<std::string>{"w1: \\Seen", "w2: \\Flagged \\Seen", "w3: \\Answered"}));
  rig.sent();
  EXPECT_EQ(rig.error("ext_flags", {{"folder", "Flags"}, {"uids", json::array()}, {"flag", "seen"}, {"on", true}}),
            "No messages were selected.");
  // An empty list is refused before anything is sent, as a UID STORE needs at least one UID.
  EXPECT_EQ(rig.sent(), Lines{});
}

TEST_P(ChangeMessages, MovesWithMoveOrWithCopyAndExpunge) {
  PELORA_REQUIRE_PEERS();
  const auto uids = seed(d(), "Moving", {{simple_message("m1")}, {simple_message("m2")}, {simple_message("m3")}});
  ASSERT_EQ(uids.size(), 3u);
  seed(d(), "Archive", {});
  MailRig rig(d());
  EXPECT_EQ(rig.run("ext_move", {{"folder", "Moving"}, {"uids", {uids[2], uids[0]}}, {"target", "Archive"}}).text(),
            "null");
  const std::string set = uid_text(uids, {2, 0});
  // Without MOVE the copy has to come first and succeed before the originals are marked and
  // expunged, or a failure would lose messages.
  const Lines expected = full() ? Lines{select("Moving"), "UID MOVE " + set + " \"Archive\""}
                                : Lines{select("Moving"), "UID COPY " + set + " \"Archive\"",
                                        "UID STORE " + set + " +FLAGS.SILENT (\\Deleted)", "EXPUNGE"};
  EXPECT_EQ(rig.sent(), expected);
  const json state = mailbox_state(d(), {"Moving", "Archive"});
  EXPECT_EQ(subjects(state["Moving"]), std::vector<std::string>{"m2"});
  EXPECT_EQ(subjects(state["Archive"]), (std::vector<std::string>{"m1", "m3"}));

  // Into the same folder: nothing is sent.
  EXPECT_EQ(rig.run("ext_move", {{"folder", "Moving"}, {"uids", {uids[1]}}, {"target", "Moving"}}).text(), "null");
  EXPECT_EQ(rig.sent(), Lines{});
  // The empty list is reported even when source and target are the same, so that check comes
  // before the shortcut for the same folder.
  EXPECT_EQ(rig.error("ext_move", {{"folder", "Moving"}, {"uids", json::array()}, {"target", "Moving"}}),
            "No messages were selected.");
  // A target the server does not have: the server's refusal.
  const std::string refused = rig.error("ext_move", {{"folder", "Moving"}, {"uids", {uids[1]}}, {"target", "Nowhere"}});
  // Just the start is compared, because the rest is the server's own wording.
  EXPECT_EQ(refused.rfind("The mail server refused the request: ", 0), 0u) << refused;
  // The message is still in its folder. On the server without MOVE this means that the refused
  // COPY stopped the sequence before the STORE and the EXPUNGE.
  EXPECT_EQ(subjects(mailbox_state(d(), {"Moving"})["Moving"]), std::vector<std::string>{"m2"});
}

TEST_P(ChangeMessages, DeletesMoveToTrashAndRemoveForGoodInsideIt) {
  PELORA_REQUIRE_PEERS();
  const auto work = seed(d(), "Doomed", {{simple_message("d1")}, {simple_message("d2")}});
  // The third message is marked \Deleted before the engine does anything. It shows below whose
  // messages an expunge takes along.
  const auto trash = seed(d(), "Trash", {{simple_message("t1")}, {simple_message("t2")},
                                         {simple_message("marked by another client"), "(\\Deleted)"}});
  ASSERT_EQ(work.size(), 2u);
  ASSERT_EQ(trash.size(), 3u);
  MailRig rig(d());
  EXPECT_EQ(rig.run("ext_delete", {{"folder", "Doomed"}, {"uids", {work[0]}}}).text(), "null");
  const std::string set = uid_text(work, {0});
  // The LIST tells the engine which folder is the trash. It is sent for the first delete only, and
  // the second one below goes without it.
  const Lines moved = full() ? Lines{"LIST \"\" *", select("Doomed"), "UID MOVE " + set + " \"Trash\""}
                             : Lines{"LIST \"\" *", select("Doomed"), "UID COPY " + set + " \"Trash\"",
                                     "UID STORE " + set + " +FLAGS.SILENT (\\Deleted)", "EXPUNGE"};
  EXPECT_EQ(rig.sent(), moved);

  // Inside Trash: marked and expunged; the folders are known by now.
  EXPECT_EQ(rig.run("ext_delete", {{"folder", "Trash"}, {"uids", {trash[0]}}}).text(), "null");
  const std::string t = uid_text(trash, {0});
  // UID EXPUNGE comes with UIDPLUS and is limited to the given UIDs. A plain EXPUNGE acts on the
  // whole folder.
  EXPECT_EQ(rig.sent(), (Lines{select("Trash"), "UID STORE " + t + " +FLAGS.SILENT (\\Deleted)",
                               full() ? "UID EXPUNGE " + t : "EXPUNGE"}));
  const json state = mailbox_state(d(), {"Doomed", "Trash"});
  EXPECT_EQ(subjects(state["Doomed"]), std::vector<std::string>{"d2"});
  // With UIDPLUS only the given messages go; without it EXPUNGE removes every message marked
  // \Deleted, also the one another client marked.
  const std::vector<std::string> left =
      full() ? std::vector<std::string>{"t2", "marked by another client", "d1"} : std::vector<std::string>{"t2", "d1"};
  EXPECT_EQ(subjects(state["Trash"]), left);
  EXPECT_EQ(rig.error("ext_delete", {{"folder", "Trash"}, {"uids", json::array()}}), "No messages were selected.");
}

// The names are written out because GoogleTest allows just letters, digits and underscores in
// them, and "mail-basic" has a hyphen.
INSTANTIATE_TEST_SUITE_P(Profiles, ChangeMessages, ::testing::Values("mail", "mail-basic"),
                         [](const auto& info) { return std::string(info.param) == "mail" ? "MoveAndUidplus" : "Basic"; });

TEST(UnreadIds, CountsUnseenUndeletedAndNamesTheTwentyHighest) {
  PELORA_REQUIRE_PEERS();
  seed(mail(), "INBOX", {});
  MailRig rig(mail());
  EXPECT_EQ(rig.value("ext_unseen", json::object()).dump(), R"({"unread":0,"uids":[]})");
  // The command takes no folder from the caller and looks at the Inbox.
  EXPECT_EQ(rig.sent(), (Lines{select("INBOX"), "UID SEARCH UNSEEN UNDELETED"}));

  // The last argument, false, adds to what the folder holds instead of starting afresh. The total
  // of 57 further down depends on it.
  auto three = seed(mail(), "INBOX",
                    {{simple_message("u1")}, {simple_message("s1"), "(\\Seen)"}, {simple_message("u2")},
                     {simple_message("gone"), "(\\Deleted)"}, {simple_message("u3")}},
                    false);
  ASSERT_EQ(three.size(), 5u);
  // The seen message and the one marked \Deleted are left out. The other three come with the
  // highest UID first.
  EXPECT_EQ(rig.value("ext_unseen", json::object()),
            (ordered_json{{"unread", 3}, {"uids", {three[4], three[2], three[0]}}}));

  std::vector<SeedMessage> more;
  // 54 more make 57 unread, well over the 20 ids an answer names, while the count still covers
  // them all.
  for (int i = 0; i < 54; ++i) more.push_back({simple_message("more")});
  const auto added = seed(mail(), "INBOX", more, false);
  ASSERT_EQ(added.size(), 54u);
  const ordered_json answer = rig.value("ext_unseen", json::object());
  EXPECT_EQ(answer["unread"], 57);
  // UIDs grow as messages are added, so the last 20 added, read backwards, are the 20 highest in
  // falling order.
  std::vector<uint32_t> expected(added.rbegin(), added.rbegin() + 20);
  EXPECT_EQ(answer["uids"].get<std::vector<uint32_t>>(), expected);
}

// --- A folder as large as real accounts get ------------------------------------------------

// Writes `count` unread messages straight into the Inbox's Maildir of `d`'s user (appending them
// one by one would take many minutes), owned as the server's mail is, then lets another client
// open the Inbox once so that the server has indexed them before the engine asks. The Maildir
// lives in memory (/dev/shm, linked from the user's home) when it can: removing this many files
// from a disk that discards each freed block takes minutes. Answers the directory to remove.
std::filesystem::path fill_inbox(const Dovecot& d, int count) {
  namespace fs = std::filesystem;
  const fs::path maildir = fs::path(d.dir) / "mail" / d.user / "Maildir";
  uid_t uid = getuid();
  gid_t gid = getgid();
  // Run as root, the test would otherwise leave directories that the server's unprivileged mail
  // user cannot write to.
  if (geteuid() == 0) {
    uid = getpwnam("nobody")->pw_uid;
    gid = getgrnam("nogroup")->gr_gid;
  }
  fs::path store = maildir;
  char shm[] = "/dev/shm/pelora-large-XXXXXX";
  // The link can be made only where no Maildir exists yet. If one does, or the temporary directory
  // cannot be created, the messages go into the ordinary place.
  if (!fs::exists(maildir) && ::mkdtemp(shm)) {
    store = shm;
    // mkdtemp makes a directory that its owner alone can enter. Group and others get the right to
    // pass through, but not to list it.
    fs::permissions(store, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directory_symlink(store, maildir);
  }
  // The empty name stands for the Maildir itself, which needs the right owner too. Setting a flag
  // renames a file, and that takes write permission on the directory.
  for (const char* sub : {"", "cur", "new", "tmp"}) {
    fs::create_directories(store / sub);
    EXPECT_EQ(::chown((store / sub).c_str(), uid, gid), 0);
  }
  for (int i = 1; i <= count; ++i) {
    // In a Maildir the flags are the letters after ":2,". With none there the message is unread,
    // and the running number keeps the names unique.
    const std::string name = "1700000000.M" + std::to_string(i) + "P1.pelora:2,";
    std::ofstream((store / "cur" / name).string(), std::ios::binary) << simple_message("bulk " + std::to_string(i));
  }
  other_client(d, "INBOX", "NOOP");
  // An empty path tells the caller that there is no separate directory to remove.
  return store == maildir ? fs::path() : store;
}

// The messages of the Inbox's Maildir whose flags hold `flag` (read from the file names).
int files_with_flag(const Dovecot& d, char flag) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(d.dir) / "mail" / d.user / "Maildir" / "cur")) {
    const std::string name = entry.path().filename().string();
    // The search starts after ":2,", so letters in the first part of the name are not taken for
    // flags. "1700000000.M5P1.pelora:2,F" counts for 'F' but not for 'M'.
    const auto info = name.rfind(":2,");
    if (info != std::string::npos && name.find(flag, info + 3) != std::string::npos) ++n;
  }
  return n;
}

TEST(LargeFolders, EveryUnreadMessageCountsAndThousandsOfSixDigitUidsAreFlaggedAtOnce) {
  PELORA_REQUIRE_PEERS();
  const Dovecot& d = peers().dovecot.at("large");
  struct Removed {
    std::filesystem::path dir;
    // A destructor also runs when an ASSERT leaves the test early, so the files do not stay in
    // memory. The overload with an error code is used because a destructor must not throw.
    ~Removed() {
      std::error_code ignored;
      if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
  } in_memory{fill_inbox(d, 180000)};
  // Made after the guard and therefore destroyed before it, so the engine is gone by the time the
  // files are removed.
  MailRig rig(d);
  // 180,000 UIDs make one SEARCH line of more than a megabyte.
  const ordered_json unseen = rig.value("ext_unseen", json::object());
  EXPECT_EQ(unseen["unread"], 180000);
  ASSERT_FALSE(unseen["uids"].empty());
  // The mailbox is new and its UIDs run from 1, so the highest equals the number of messages.
  EXPECT_EQ(unseen["uids"][0], 180000);
  // The newest 12,000 messages, UIDs 168,001 to 180,000, in no particular order: more than one
  // command line holds.
  std::vector<uint32_t> uids;
  for (uint32_t uid = 168001; uid <= 180000; ++uid) uids.push_back(uid);
  // Shuffled so that neighbouring UIDs do not stand together. Twelve thousand UIDs of six digits
  // with their commas take 83,999 bytes.
  std::shuffle(uids.begin(), uids.end(), std::mt19937(7));
  rig.sent();
  EXPECT_EQ(rig.run("ext_flags", {{"folder", "INBOX"}, {"uids", uids}, {"flag", "flagged"}, {"on", true}}).text(), "null");
  const Lines sent = rig.sent();
  // More than a SELECT and one STORE, so the list was split over several commands.
  EXPECT_GT(sent.size(), 2u);
  for (const auto& line : sent) EXPECT_EQ(line.find(':'), std::string::npos) << "no ranges: " << line.substr(0, 80);
  // Counted from the file names on disk: no part of the split list was lost, and no message
  // outside it was flagged.
  EXPECT_EQ(files_with_flag(d, 'F'), 12000);
}

}  // namespace
