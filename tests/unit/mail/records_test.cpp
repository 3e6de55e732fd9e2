/*
 * Checks the two edges of the mail commands: JSON arguments turned into typed structs, and result
 * structs turned into JSON text. The argument tests take a valid call, change one thing and
 * compare the outcome, which is either acceptance or the key at fault with its problem. The answer
 * tests compare whole texts, so key order, defaults and nulls are all fixed by them. A last test
 * holds the two ways of writing a message page to the same bytes. The tests share helpers but no
 * state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mail/commands/answers.h"
#include "mail/commands/records.h"

namespace {

using nlohmann::json;
using namespace pelora::mail;

// Returns a new value on each call, so a test can change its copy freely. `name` and `auth` are
// left out on purpose: the defaults test relies on their absence.
json config() {
  return json::parse(R"({
    "id": "acc-1", "email": "ann@example.com", "username": "ann",
    "imap": {"host": "imap.example.com", "port": 993, "security": "tls"},
    "smtp": {"host": "smtp.example.com", "port": 587, "security": "starttls"}
  })");
}

// The `problem` of a malformed call, or "" when the arguments read.
template <class F>
std::string outcome(F read, const json& args) {
  auto r = read(args);
  // An error about the arguments as a whole has an empty key and still gives text starting with ":
  // ", so it cannot be mistaken for the "" of an accepted call.
  return r ? "" : r.error().key + ": " + r.error().problem;
}

// Reads the same account three ways: with the optional keys absent, with `auth` null, and with
// both `auth` and `name` given. `auth` itself stays empty when it isn't given; `auth_kind()` is
// what falls back to Password.
TEST(CommandArguments, AccountDefaultsAndOptionalSignIn) {
  auto a = read_folders_args({{"config", config()}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->config.name, "");
  EXPECT_FALSE(a->config.auth);
  EXPECT_EQ(a->config.auth_kind(), Auth::Password);
  EXPECT_EQ(a->config.imap.port, 993);
  EXPECT_EQ(a->config.smtp.security, Security::Starttls);

  // A null `auth` counts as absent. The keys nobody reads, inside the account and beside it, must
  // not make the call fail.
  json c = config();
  c["auth"] = nullptr;
  c["providerName"] = "Example";
  c["somethingElse"] = {1, 2};
  a = read_folders_args({{"config", c}, {"unrelated", true}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->config.auth_kind(), Auth::Password);

  // The unknown keys set above are still in `c`, so they are also ignored when the optional ones
  // are present.
  c["auth"] = "xoauth2";
  c["name"] = "Ann";
  a = read_folders_args({{"config", c}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->config.auth_kind(), Auth::Xoauth2);
  EXPECT_EQ(a->config.name, "Ann");
  // Text is taken unchanged: no trimming, no case change.
  c["imap"]["host"] = "  IMAP.Example.com ";
  // Trimming is left to the code that uses the value: the SMTP transport test passes a padded host
  // and gets it back without the spaces.
  a = read_folders_args({{"config", c}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->config.imap.host, "  IMAP.Example.com ");
}

// Each row breaks one thing in a valid call. The expected key is the full path from the top of the
// arguments, such as `config.imap.port`, so a nested reader has to pass its parent's path down.
TEST(CommandArguments, MalformedCallsNameTheKey) {
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    std::string expected;  // "" = accepted
  };
  // A uid must fit 32 unsigned bits: 4294967295 reads and 4294967296 does not. 1.0 is refused
  // although its value is whole, because JSON holds it as a floating-point number. Port 0 reads
  // here and is turned down later, when the transport is set up. Null passes for `auth` but not
  // for `name`, and the fixed words must match in case.
  const Case cases[] = {
      {"uid -1", [](json& a) { a["uid"] = -1; }, "uid: must be a whole number from 0 to 4294967295"},
      {"uid 1.5", [](json& a) { a["uid"] = 1.5; }, "uid: must be a whole number from 0 to 4294967295"},
      {"uid 1.0", [](json& a) { a["uid"] = 1.0; }, "uid: must be a whole number from 0 to 4294967295"},
      {"uid 2^32", [](json& a) { a["uid"] = 4294967296ull; }, "uid: must be a whole number from 0 to 4294967295"},
      {"uid as text", [](json& a) { a["uid"] = "7"; }, "uid: must be a whole number from 0 to 4294967295"},
      {"uid null", [](json& a) { a["uid"] = nullptr; }, "uid: must be a whole number from 0 to 4294967295"},
      {"uid max", [](json& a) { a["uid"] = 4294967295u; }, ""},
      {"uid 0", [](json& a) { a["uid"] = 0; }, ""},
      {"uid missing", [](json& a) { a.erase("uid"); }, "uid: is missing"},
      {"port 65536", [](json& a) { a["config"]["imap"]["port"] = 65536; },
       "config.imap.port: must be a whole number from 0 to 65535"},
      {"port 0 reads", [](json& a) { a["config"]["imap"]["port"] = 0; }, ""},
      {"name null", [](json& a) { a["config"]["name"] = nullptr; }, "config.name: must be text"},
      {"auth null", [](json& a) { a["config"]["auth"] = nullptr; }, ""},
      {"auth Password", [](json& a) { a["config"]["auth"] = "Password"; },
       "config.auth: must be \"password\" or \"xoauth2\""},
      {"security STARTTLS", [](json& a) { a["config"]["smtp"]["security"] = "STARTTLS"; },
       "config.smtp.security: must be \"tls\" or \"starttls\""},
      {"smtp missing", [](json& a) { a["config"].erase("smtp"); }, "config.smtp: is missing"},
      {"config an array", [](json& a) { a["config"] = json::array(); }, "config: must be an object"},
      {"folder null", [](json& a) { a["folder"] = nullptr; }, "folder: must be text"},
      {"folder a number", [](json& a) { a["folder"] = 3; }, "folder: must be text"},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so one row's damage cannot reach the next.
    json args = {{"config", config()}, {"folder", "INBOX"}, {"uid", 42}};
    c.change(args);
    EXPECT_EQ(outcome(read_get_args, args), c.expected) << c.what;
  }
  // With no object there is no key to name, so the key is empty and the problem is a full sentence
  // part of its own.
  EXPECT_EQ(outcome(read_get_args, json::array()), ": the arguments must be an object");
}

// A missing, null or zero limit means 50 and a larger one is cut to 500, while a missing or null
// position means 0.
TEST(CommandArguments, ListPaging) {
  struct Case {
    // A null here could mean a null in the call or no key at all; the two flags below tell these
    // apart.
    json position, limit;  // null json = leave the key out ("absent")
    bool absent_position, absent_limit;
    uint32_t first, size;
  };
  // For example, position 10 with limit 0 gives a page of 50 starting at 10, and limit 501 gives
  // 500. The largest 32-bit limit is also cut to 500 rather than refused.
  const Case cases[] = {
      {nullptr, nullptr, true, true, 0, 50},
      {nullptr, nullptr, false, false, 0, 50},  // both null
      {10, 0, false, false, 10, 50},
      {0, 1, false, false, 0, 1},
      {0, 500, false, false, 0, 500},
      {0, 501, false, false, 0, 500},
      {7, 4294967295u, false, false, 7, 500},
  };
  for (const auto& c : cases) {
    json args = {{"config", config()}, {"folder", "INBOX"}};
    if (!c.absent_position) args["position"] = c.position;
    if (!c.absent_limit) args["limit"] = c.limit;
    auto a = read_list_args(args);
    ASSERT_TRUE(a) << args.dump();
    // Compares the values after defaults and the cap have been applied, not the raw arguments.
    EXPECT_EQ(a->page_position(), c.first) << args.dump();
    EXPECT_EQ(a->page_size(), c.size) << args.dump();
  }
  // The search text keeps its outer spaces, like other text arguments.
  auto a = read_list_args({{"config", config()}, {"folder", "INBOX"}, {"search", "  invoice "}});
  ASSERT_TRUE(a);
  EXPECT_EQ(*a->search, "  invoice ");
  // Only a limit that is too large is cut down. A negative one is no 32-bit unsigned number, so
  // the call fails.
  EXPECT_EQ(outcome(read_list_args, {{"config", config()}, {"folder", "INBOX"}, {"limit", -1}}),
            "limit: must be a whole number from 0 to 4294967295");
}

// An empty uid list is a valid call, and a list is passed on as given, with its order and
// duplicates kept.
TEST(CommandArguments, FlagsAndUidLists) {
  json args = {{"config", config()}, {"folder", "INBOX"}, {"uids", json::array()}, {"flag", "seen"}, {"on", true}};
  auto a = read_flags_args(args);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->uids.empty());
  EXPECT_EQ(a->flag, Flag::Seen);

  // From here `args` is reused. Each step puts back a good value before breaking another key, so
  // only one argument is wrong at a time and the result doesn't hang on the order in which they
  // are read.
  args["flag"] = "Seen";
  EXPECT_EQ(outcome(read_flags_args, args), "flag: must be \"seen\", \"flagged\" or \"answered\"");
  args["flag"] = "answered";
  args["uids"] = {3, 1, 3};
  a = read_flags_args(args);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->uids, (std::vector<uint32_t>{3, 1, 3}));
  // List positions count from 0, so the -1 in second place is reported as `uids[1]`.
  args["uids"] = {3, -1};
  EXPECT_EQ(outcome(read_flags_args, args), "uids[1]: must be a whole number from 0 to 4294967295");
  args["uids"] = nullptr;
  EXPECT_EQ(outcome(read_flags_args, args), "uids: must be a list");
  args["uids"] = {1};
  // The number 1 is not taken for true.
  args["on"] = 1;
  EXPECT_EQ(outcome(read_flags_args, args), "on: must be true or false");
}

// The smallest message has only a sender with an address. Every other key may be left out and
// reads as empty text, an empty list or no value.
TEST(CommandArguments, OutMessage) {
  json args = {{"config", config()}, {"msg", {{"from", {{"email", "ann@example.com"}}}}}};
  auto a = read_send_args(args);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->msg.from.name, "");
  EXPECT_TRUE(a->msg.to.empty() && a->msg.cc.empty() && a->msg.bcc.empty() && a->msg.reply_to.empty());
  EXPECT_EQ(a->msg.subject, "");
  EXPECT_FALSE(a->msg.html || a->msg.text);
  EXPECT_TRUE(a->msg.attachments.empty());

  struct Case {
    const char* what;
    std::function<void(json&)> change;
    std::string expected;
  };
  // Being optional doesn't mean that null is allowed: `html`, `text` and an attachment's `cid`
  // accept it, `subject` and `to` do not. The extra pair of braces around a recipient or
  // attachment makes a list holding one object, which is why the expected keys carry `[0]`.
  const Case cases[] = {
      {"html and text null", [](json& m) { m["html"] = nullptr, m["text"] = nullptr; }, ""},
      {"subject null", [](json& m) { m["subject"] = nullptr; }, "msg.subject: must be text"},
      {"to null", [](json& m) { m["to"] = nullptr; }, "msg.to: must be a list"},
      {"recipient without email", [](json& m) { m["cc"] = {{{"name", "Bo"}}}; }, "msg.cc[0].email: is missing"},
      {"attachment without type", [](json& m) { m["attachments"] = {{{"name", "a.txt"}, {"data", "eA=="}}}; }, ""},
      {"attachment without data", [](json& m) { m["attachments"] = {{{"name", "a.txt"}}}; },
       "msg.attachments[0].data: is missing"},
      {"attachment cid null", [](json& m) { m["attachments"] = {{{"name", "a"}, {"data", ""}, {"cid", nullptr}}}; }, ""},
      {"references with a number", [](json& m) { m["references"] = {"<a@b>", 5}; }, "msg.references[1]: must be text"},
      {"from missing", [](json& m) { m.erase("from"); }, "msg.from: is missing"},
  };
  for (const auto& c : cases) {
    json m = {{"from", {{"email", "ann@example.com"}}}};
    c.change(m);
    // The message is wrapped under `msg`, so each expected key begins with that name.
    EXPECT_EQ(outcome(read_send_args, {{"config", config()}, {"msg", m}}), c.expected) << c.what;
  }

  // replaceUid absent and null are the same.
  json d = {{"config", config()}, {"msg", {{"from", {{"email", "a@b"}}}}}};
  auto absent = read_save_draft_args(d);
  d["replaceUid"] = nullptr;
  auto null = read_save_draft_args(d);
  ASSERT_TRUE(absent && null);
  EXPECT_FALSE(absent->replace_uid);
  EXPECT_FALSE(null->replace_uid);
  auto draft = read_save_draft_args({{"config", config()}, {"msg", {{"from", {{"email", "a@b"}}}}}, {"replaceUid", 9}});
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->replace_uid, 9u);
}

// A good call for the commands not covered above, with a missing or mistyped key for some of them.
TEST(CommandArguments, EveryCommandReadsItsKeys) {
  const json cfg = config();
  EXPECT_TRUE(read_set_secret_args({{"id", "acc-1"}, {"secret", "pw"}}));
  EXPECT_EQ(outcome(read_set_secret_args, {{"id", "acc-1"}}), "secret: is missing");
  // Empty text is still text, so an empty id or secret reads. The secrets tests cover what an
  // empty id then does.
  EXPECT_TRUE(read_forget_args({{"id", ""}}));
  EXPECT_EQ(outcome(read_forget_args, {{"id", 1}}), "id: must be text");
  EXPECT_TRUE(read_test_args({{"config", cfg}, {"secret", ""}}));
  EXPECT_TRUE(read_attachment_args({{"config", cfg}, {"folder", "INBOX"}, {"uid", 1}, {"partId", "2"}}));
  EXPECT_EQ(outcome(read_attachment_args, {{"config", cfg}, {"folder", "INBOX"}, {"uid", 1}}), "partId: is missing");
  EXPECT_TRUE(read_move_args({{"config", cfg}, {"folder", "INBOX"}, {"uids", {1}}, {"target", "Archive"}}));
  EXPECT_TRUE(read_delete_args({{"config", cfg}, {"folder", "INBOX"}, {"uids", {1}}}));
  EXPECT_TRUE(read_unseen_args({{"config", cfg}}));
  // An empty object passes the check for an object and fails at its first required key, unlike the
  // array in the earlier test.
  EXPECT_EQ(outcome(read_unseen_args, json::object()), "config: is missing");
}

TEST(CommandArguments, RejectionTextNamesCommandAndKey) {
  // With a key, the text quotes it after "the argument"; the problem has to read on from there as
  // one sentence.
  EXPECT_EQ(rejection_text("ext_get", {"uid", "must be a whole number from 0 to 4294967295"}),
            "ext_get: the argument \"uid\" must be a whole number from 0 to 4294967295.");
  // Without a key, the problem follows the command's name directly.
  EXPECT_EQ(rejection_text("ext_list", {"", "the arguments must be an object"}),
            "ext_list: the arguments must be an object.");
}

TEST(CommandAnswers, KeysInOrderAndNullOnlyWhereAllowed) {
  // The values are given by position, so a field added to or moved within `Folder` shifts those
  // after it. "Inbox" appears twice, for the name and the full name.
  Folder f{"INBOX", "Inbox", "Inbox", "/", "inbox", 12, 3, true};
  EXPECT_EQ(answer_text(to_json(f)),
            R"({"path":"INBOX","name":"Inbox","fullName":"Inbox","delimiter":"/","role":"inbox","total":12,"unread":3,"selectable":true})");
  Folder g{"Misc", "Misc", "Misc", std::nullopt, std::nullopt, 0, 0, false};
  EXPECT_EQ(answer_text(to_json(std::vector<Folder>{g})),
            R"([{"path":"Misc","name":"Misc","fullName":"Misc","delimiter":null,"role":null,"total":0,"unread":0,"selectable":false}])");

  // Fields that aren't set must still appear: `to` as an empty list, `date` as null and the flags
  // as false.
  MessagePage page;
  page.total = 120;
  MessageSummary s;
  s.uid = 7;
  s.subject = "Hi";
  s.from = {{"Ann", "ann@example.com"}};
  s.size = 4096;
  s.preview = "Hello";
  page.items.push_back(s);
  EXPECT_EQ(answer_text(to_json(page)),
            R"({"total":120,"items":[{"uid":7,"subject":"Hi","from":[{"name":"Ann","email":"ann@example.com"}],"to":[],"date":null,"seen":false,"flagged":false,"answered":false,"draft":false,"hasAttachment":false,"size":4096,"preview":"Hello"}]})");

  MessageDetail d;
  d.uid = 3;
  d.date = "2024-01-02T10:00:00Z";
  // 5000000000 doesn't fit 32 bits, so this size shows that attachment sizes are kept and written
  // in a wider type.
  d.attachments.push_back({"1", "a.pdf", "application/pdf", 5000000000ull, std::nullopt, false});
  EXPECT_EQ(answer_text(to_json(d)),
            R"({"uid":3,"subject":"","from":[],"to":[],"cc":[],"bcc":[],"replyTo":[],"date":"2024-01-02T10:00:00Z","messageId":[],"inReplyTo":[],"references":[],"html":null,"text":null,"attachments":[{"partId":"1","name":"a.pdf","type":"application/pdf","size":5000000000,"cid":null,"inline":false}],"seen":false,"flagged":false,"answered":false,"draft":false,"size":0})");

  EXPECT_EQ(answer_text(to_json(UnseenInbox{57, {90, 88}})), R"({"unread":57,"uids":[90,88]})");
  EXPECT_EQ(answer_text(to_json(TestResult{6})), R"({"folders":6})");
  // A server may send bytes that are not UTF-8; the answer is still written.
  Folder bad{"Caf\xE9", "Caf\xE9", "Caf\xE9", std::nullopt, std::nullopt, 0, 0, true};
  // The lone byte E9 comes out as U+FFFD, which is EF BF BD in UTF-8. The JSON library's `dump`
  // throws on such bytes by default, so `answer_text` has to cope with them.
  EXPECT_NE(answer_text(to_json(bad)).find("Caf\xEF\xBF\xBD"), std::string::npos);
}

}  // namespace

TEST(CommandAnswers, APageWrittenDirectlyIsTheSameText) {
  // Escapes, controls, characters outside ASCII, and broken UTF-8 of every kind: a lone
  // continuation byte, a cut sequence followed by ASCII, an overlong form, a surrogate, a code
  // point past U+10FFFF, and a sequence cut by the end of the text.
  const std::string nasty = std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 ") +
                            "\x80 \xE2\x82z \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xF5 \xE0\x9F\x80 end\xE2\x82";
  MessagePage page;
  page.total = 4294967295u;
  for (uint32_t i = 0; i < 3; ++i) {
    MessageSummary s;
    // Gives 0, 2147483647 and 4294967294, so the largest product still fits 32 bits.
    s.uid = i * 2147483647u;
    s.subject = i == 1 ? nasty : "Subject " + std::to_string(i);
    s.from = {{nasty, "a@example.com"}, {"", ""}};
    // The items differ so that both forms of each part get written: a filled and an empty `to`, a
    // date and a null, and every flag both true and false.
    if (i != 2) s.to = {{"Bob", nasty}};
    if (i == 1) s.date = "2024-01-02T10:00:00+00:00";
    s.seen = i == 0;
    s.flagged = i == 1;
    s.answered = i == 2;
    s.draft = i == 0;
    s.has_attachment = i == 1;
    s.size = 4294967295u - i;
    s.preview = nasty;
    page.items.push_back(s);
  }
  // The direct writer must match the JSON library byte for byte, so a field added to `to_json` for
  // a page has to be added to the direct writer too, in the same place.
  EXPECT_EQ(answer_text(page), answer_text(to_json(page)));
  EXPECT_EQ(answer_text(MessagePage{}), R"({"total":0,"items":[]})");
}
