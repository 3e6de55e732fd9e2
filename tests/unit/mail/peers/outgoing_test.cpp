// Drafts, sending and the connection test through their commands, against Dovecot (with and
// without UIDPLUS), the aiosmtpd server and scripted servers. What the commands stored is read
// back by a client independent of the program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "mail/base64.h"
#include "mail/folders/folders.h"
#include "mail/messages/drafts.h"
#include "peers/async.h"
#include "peers/engine_rig.h"
#include "peers/fake_server.h"
#include "peers/mailbox.h"
#include "peers/smtp_sink.h"
#include "support/reparse.h"

namespace {

using namespace pelora::mail;
using namespace pelora::mail::testing;
using namespace std::chrono_literals;
using pelora::bridge::CommandAnswer;
using nlohmann::json;
using Lines = std::vector<std::string>;

// The one sink is shared by the tests in this file, so accepted mail and injected faults outlive a
// test unless Sending's set-up and tear-down clear them.
SmtpSink& sink() { return SmtpSink::get(); }

// A loopback port nobody listens on.
uint16_t closed_port() {
  // sin_port stays zero from the value initialisation, so bind lets the kernel pick a free port.
  // Closing the socket without ever calling listen leaves a port on which connecting is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname reads this as the size of the buffer and writes back the size of the address, so
  // it has to be set beforehand.
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The kernel reports the port in network byte order, while the account configuration takes it as
  // an ordinary number.
  return ntohs(a.sin_port);
}

// Without a name the field is an empty string rather than missing, which matters where a stored
// draft is compared with these objects as a whole.
json address(const std::string& email, const std::string& name = "") { return {{"name", name}, {"email", email}}; }

// The recipient lists are JSON arrays of address() objects, and an omitted cc or bcc is an empty
// array. The text follows from the subject: "Refused" gives "Text of Refused".
json message(const std::string& subject, json to, json cc = json::array(), json bcc = json::array()) {
  return {{"from", address("alice@example.test", "Alice")},
          {"to", std::move(to)},
          {"cc", std::move(cc)},
          {"bcc", std::move(bcc)},
          {"subject", subject},
          {"text", "Text of " + subject}};
}

// An engine with the account "o1": its IMAP side on a Dovecot user, its SMTP side on the sink's
// listener `smtp` (which takes the Dovecot user's password as well).
struct Rig : EngineRig {
  // The password goes into the rig's secret store under the account id, not into the
  // configuration, so a command that needs it has to look it up under "o1". The base class is
  // constructed first, which is why the store can be filled here.
  Rig(std::string user, std::string password, uint16_t imap_port, std::string smtp = "tls")
      : user(std::move(user)), imap_port(imap_port), smtp(std::move(smtp)) {
    store->items["o1"] = std::move(password);
  }
  // The usual case: user, password and TLS port all come from the same Dovecot profile.
  explicit Rig(const Dovecot& d, std::string smtp = "tls") : Rig(d.user, d.password, d.imaps_port, std::move(smtp)) {}

  // Built afresh on each call, so a test can alter its copy without touching the next one. Any
  // listener other than "tls" is configured as STARTTLS: with "plain" the client therefore asks
  // for an upgrade that the listener does not offer, which the failure test relies on.
  json config() const {
    json c = account_json("o1", user, "localhost", imap_port);
    c["smtp"] = {{"host", "localhost"}, {"port", sink().port(smtp)}, {"security", smtp == "tls" ? "tls" : "starttls"}};
    return c;
  }
  // Fills in the rig's own configuration only where the test has not passed an altered one. The
  // answer is text beginning with "value: " or "error: ", which the tests compare or cut off.
  std::string run(const std::string& name, json args) {
    if (!args.contains("config")) args["config"] = config();
    return answer_of(call(name, std::move(args)));
  }
  // The answer and what the command wrote to standard error meanwhile.
  std::pair<std::string, std::string> run_watching_errors(const std::string& name, json args) {
    ::testing::internal::CaptureStderr();
    // The command has to finish between the start of the capture and the reading of it. GoogleTest
    // allows one capture of standard error at a time, so calls to this must not be nested.
    std::string answer = run(name, std::move(args));
    return {answer, ::testing::internal::GetCapturedStderr()};
  }
  // The first line of each IMAP command sent since the last call (an APPEND without its message).
  Lines sent() {
    // Reading also empties the record, so each call covers just the commands since the one before.
    // A line without a line break is kept whole, because substr accepts npos as its length.
    Lines out;
    for (const auto& line : lines()) out.push_back(line.substr(0, line.find("\r\n")));
    clear_commands();
    return out;
  }

  std::string user;
  uint16_t imap_port;
  // The name of a sink listener, "tls", "starttls" or "plain", from which config() derives both
  // the port and the security setting.
  std::string smtp;
};

// Works on messages from mailbox_state called with true as its last argument, as the tests that
// need the bytes do. Data that is not valid base64 becomes an empty string, so the comparison
// after it fails instead of the decoding throwing.
std::string raw_of(const json& stored) { return base64_decode(stored["raw"].get<std::string>()).value_or(""); }

// Keeps the order and drops the display names.
std::vector<std::string> addresses(const std::vector<ParsedAddress>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.address);
  return out;
}

// --- Drafts -------------------------------------------------------------------------------

class Drafts : public ::testing::TestWithParam<const char*> {
 protected:
  // The test parameter is the key of a Dovecot profile; at() throws if there is no profile of that
  // name.
  const Dovecot& d() const { return peers().dovecot.at(GetParam()); }
  // Decides which expunge command the replacement test expects: only the "mail" profile announces
  // UIDPLUS.
  bool uidplus() const { return std::string(GetParam()) == "mail"; }
};

// Runs once per profile and builds on its own results: the first save yields the UID and
// Message-ID, the second save replaces that UID, and the last two saves name UIDs that must not be
// touched.
TEST_P(Drafts, SavedWithTheirUidAndTheReplacedDraftRemoved) {
  PELORA_REQUIRE_PEERS();
  // Starts from an empty folder, since the checks below count messages and pick them by index.
  seed(d(), "Drafts", {});
  Rig rig(d());
  const json first = message("First draft", {address("bob@example.org", "Bob")}, json::array(),
                             {address("hidden@example.org")});
  const std::string answer1 = rig.run("ext_save_draft", {{"msg", first}, {"replaceUid", nullptr}});
  json state = mailbox_state(d(), {"Drafts"}, true);
  // An assertion that ends the test, because element 0 is read right after it.
  ASSERT_EQ(state["Drafts"].size(), 1u) << answer1;
  const json& draft1 = state["Drafts"][0];
  const uint32_t uid1 = draft1["uid"];
  EXPECT_EQ(answer1, "value: " + std::to_string(uid1));
  EXPECT_EQ(draft1["flags"], json({"\\Draft", "\\Seen"}));
  EXPECT_EQ(draft1["subject"], "First draft");
  // A draft keeps its Bcc recipients.
  const std::string bytes1 = raw_of(draft1);
  EXPECT_EQ(addresses(reparse(bytes1).bcc), std::vector<std::string>{"hidden@example.org"});
  std::string id1 = raw_header(bytes1, "Message-ID");
  // Guards the subtraction on the next line, which would wrap around for a header shorter than two
  // characters. "<x@y>" has five characters and becomes "x@y".
  ASSERT_GT(id1.size(), 2u);
  id1 = id1.substr(1, id1.size() - 2);

  // Dovecot reports the new UID (APPENDUID) even where it does not announce UIDPLUS.
  EXPECT_EQ(rig.sent(), (Lines{"LIST \"\" *", "APPEND \"Drafts\" (\\Draft \\Seen) {" +
                                                    std::to_string(bytes1.size()) + "}"}));
  // Without APPENDUID, the search by Message-ID (without its angle brackets) finds the draft.
  {
    // Uses a connection of its own next to the rig's engine, so the search can be tried directly
    // although the save above had no need of it.
    Loop loop;
    Account a = *read_account(rig.config(), "config");
    auto session = loop.run(connect_imap(a, d().password, 5s));
    ASSERT_TRUE(session);
    ASSERT_TRUE(loop.run(select_folder(*session->client, "Drafts")));
    auto found = loop.run(find_by_message_id(*session->client, id1));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, std::optional<uint32_t>(uid1));
    // An identifier no message has gives a successful search without a result, which is different
    // from a failed one. It is made longer, not shorter, because an IMAP header search matches
    // substrings and a shortened identifier would still find the draft.
    found = loop.run(find_by_message_id(*session->client, "0" + id1));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, std::nullopt);
  }

  // The next save replaces it: exactly the old draft goes.
  const std::string answer2 =
      rig.run("ext_save_draft", {{"msg", message("Second draft", json::array())}, {"replaceUid", uid1}});
  state = mailbox_state(d(), {"Drafts"});
  ASSERT_EQ(state["Drafts"].size(), 1u) << answer2;
  const uint32_t uid2 = state["Drafts"][0]["uid"];
  EXPECT_EQ(answer2, "value: " + std::to_string(uid2));
  EXPECT_EQ(subjects(state["Drafts"]), std::vector<std::string>{"Second draft"});
  const Lines sent = rig.sent();
  ASSERT_GE(sent.size(), 2u);
  const std::string u1 = std::to_string(uid1);
  // The search confirms that the UID still carries the \Draft flag before anything is marked. For
  // UID 7 the sequence is "UID SEARCH UID 7 DRAFT", "UID STORE 7 +FLAGS.SILENT (\Deleted)" and
  // then "UID EXPUNGE 7". Without UIDPLUS only the plain EXPUNGE is available, which by the
  // protocol covers every message marked \Deleted in the folder.
  const Lines removal = {"UID SEARCH UID " + u1 + " DRAFT", "UID STORE " + u1 + " +FLAGS.SILENT (\\Deleted)",
                         uidplus() ? "UID EXPUNGE " + u1 : "EXPUNGE"};
  EXPECT_EQ(Lines(sent.end() - 3, sent.end()), removal);
  // APPEND works without a selected folder, but the search and the removal do not, so the folder
  // is selected first. Being second, the SELECT has a single command before it.
  EXPECT_EQ(sent[1], "SELECT \"Drafts\"");

  // A UID that is no longer a draft (another program's message, or one that is gone) is left alone.
  const auto other = seed(d(), "Drafts", {{simple_message("Not a draft")}}, false);
  ASSERT_EQ(other.size(), 1u);
  // The first value is the UID of the message just added, which has no \Draft flag; the second
  // lies 1000 above it, where no message exists.
  for (const uint32_t stale : {other[0], other[0] + 1000}) {
    const std::string answer = rig.run("ext_save_draft", {{"msg", message("Later draft", json::array())},
                                                          {"replaceUid", stale}});
    EXPECT_EQ(answer.rfind("value: ", 0), 0u) << answer;
    // Looking for STORE is enough, because a message has to be marked \Deleted before it can be
    // expunged. Reading the record here also empties it for the next round.
    for (const auto& line : rig.sent()) EXPECT_EQ(line.find("STORE"), std::string::npos) << line;
  }
  // Both rounds with a stale UID still saved their own draft, hence "Later draft" twice, and
  // neither "Second draft" nor the foreign message was removed.
  EXPECT_EQ(subjects(mailbox_state(d(), {"Drafts"})["Drafts"]),
            (std::vector<std::string>{"Second draft", "Not a draft", "Later draft", "Later draft"}));
}

// Goes through saving and reading back with the program's own commands, then sends the same
// recipients to show that the leniency is limited to drafts.
TEST(DraftsFolder, ADraftKeepsEveryRecipientAsTyped) {
  PELORA_REQUIRE_PEERS();
  const Dovecot& d = peers().dovecot.at("mail");
  seed(d, "Drafts", {});
  Rig rig(d);
  // Addresses that sending refuses: letters outside ASCII, a quoted local part, no domain.
  const json to = {address("j\xc3\xb6rg@b\xc3\xbc" "cher.example", "J\xc3\xb6rg"), address("\"two words\"@example.org"),
                   address("ok@example.org", "Ok")};
  const json cc = {address("no-at-sign", "Nobody")};
  // The literal is split after \xbc because a hexadecimal escape takes in all hex digits that
  // follow, and the "c" of "cher" is one. The second address contains ">" and ",", which could end
  // it early or split it in two if written to the header unquoted.
  const json bcc = {address("geheim@b\xc3\xbc" "cher.example"), address("a@b>, evil@example.net")};
  const std::string answer = rig.run("ext_save_draft", {{"msg", message("Odd recipients", to, cc, bcc)}});
  ASSERT_EQ(answer.rfind("value: ", 0), 0u) << answer;
  // "value: " is seven characters long, so the rest of the answer is the UID of the new draft.
  const std::string got = rig.run("ext_get", {{"folder", "Drafts"}, {"uid", std::stoul(answer.substr(7))}});
  ASSERT_EQ(got.rfind("value: ", 0), 0u) << got;
  const json draft = json::parse(got.substr(7));
  EXPECT_EQ(draft["to"], to);
  EXPECT_EQ(draft["cc"], cc);
  // The one address that comes back in another form: what precedes the last "@" is now a quoted
  // local part, so it is still a single recipient and not two.
  EXPECT_EQ(draft["bcc"], json({address("geheim@b\xc3\xbc" "cher.example"), address("\"a@b>, evil\"@example.net")}));
  // Sending still refuses them, with its own words.
  const std::string sent = rig.run("ext_send", {{"msg", message("Odd recipients", to, cc, bcc)}});
  EXPECT_EQ(sent.rfind("error: ", 0), 0u) << sent;
}

// The suffix is spelled out for each profile because GoogleTest does not accept the hyphen of
// "mail-basic" in a test name.
INSTANTIATE_TEST_SUITE_P(Profiles, Drafts, ::testing::Values("mail", "mail-basic"),
                         [](const auto& info) { return std::string(info.param) == "mail" ? "Uidplus" : "Basic"; });

TEST(DraftsFolder, AnAccountWithoutOneIsToldSoAndNothingIsStored) {
  PELORA_REQUIRE_PEERS();
  // The second user of the server without special-use folders has nothing but its Inbox.
  const Dovecot& d = peers().dovecot.at("names");
  Rig rig(d.tricky_user, d.tricky_password, d.imaps_port);
  EXPECT_EQ(rig.run("ext_save_draft", {{"msg", message("Draft", json::array())}}),
            "error: This account has no Drafts folder, so the draft couldn't be saved.");
  // The folder listing is the only command: no APPEND was tried and no folder was created.
  EXPECT_EQ(rig.sent(), Lines{"LIST \"\" *"});
}

// --- Sending ------------------------------------------------------------------------------

struct Sending : ::testing::Test {
  void SetUp() override {
    PELORA_REQUIRE_PEERS();
    PELORA_REQUIRE_SINK();
    // The sink has to accept the Dovecot user's password, since the account uses one secret for
    // both of its sides.
    sink().control({{"password", mail().password}});
    // Discards mail left over from an earlier test, so that the counts below start at zero.
    sink().take_messages();
    seed(mail(), "Sent", {});
  }
  // Passes an empty setting, because the password and any faults set by a test would otherwise
  // stay on the shared sink.
  void TearDown() override { sink().control({}); }
  static const Dovecot& mail() { return peers().dovecot.at("mail"); }
};

// Compares three views of each message: the envelope the sink received, the bytes it received and
// the copy in Sent.
TEST_F(Sending, DeliversToTheEnvelopeAndFilesTheSameBytesInSent) {
  struct Case {
    const char* listener;
    json msg;
    json rcpt_tos;
  };
  const Case cases[] = {
      // The same address in To and, with other capitals, in Cc goes once, as To spells it.
      {"tls",
       message("Over TLS", {address("bob@example.org", "Bob")},
               {address("BOB@Example.org"), address("carol@example.org")}, {address("dave@example.org")}),
       {"bob@example.org", "carol@example.org", "dave@example.org"}},
      {"starttls", message("Over STARTTLS", {address("bob@example.org")}), {"bob@example.org"}},
      // Only blind copies: delivered to them, and no header names them.
      {"tls", message("Blind only", json::array(), json::array(), {address("dave@example.org"), address("")}),
       {"dave@example.org"}},
  };
  std::vector<std::string> delivered;
  for (const auto& c : cases) {
    // A new engine for each case has no session and no folder list yet, which is why each one is
    // expected to send exactly LIST and APPEND.
    Rig rig(mail(), c.listener);
    const auto [answer, errors] = rig.run_watching_errors("ext_send", {{"msg", c.msg}});
    EXPECT_EQ(answer, "value: null") << c.listener;
    EXPECT_EQ(errors, "");
    const auto messages = sink().take_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].meta["listener"], c.listener);
    EXPECT_EQ(messages[0].meta["mail_from"], "alice@example.test");
    EXPECT_EQ(messages[0].meta["rcpt_tos"], c.rcpt_tos);
    EXPECT_TRUE(reparse(messages[0].bytes).bcc.empty());
    // Kept in the order of the cases, which is also the order in which the copies arrive in Sent,
    // so both can be compared by index.
    delivered.push_back(messages[0].bytes);
    // The copy goes in through the account's session: LIST to find Sent, then the APPEND.
    const Lines sent = rig.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], "APPEND \"Sent\" (\\Seen) {" + std::to_string(messages[0].bytes.size()) + "}");
  }
  const json state = mailbox_state(mail(), {"Sent"}, true);
  ASSERT_EQ(state["Sent"].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(state["Sent"][i]["flags"], json({"\\Seen"}));
    EXPECT_EQ(raw_of(state["Sent"][i]), delivered[i]);
  }
  // Index 2 is the case with blind copies only, whose stored copy must not reveal the recipient
  // either.
  const ParsedMessage blind = reparse(raw_of(state["Sent"][2]));
  EXPECT_TRUE(blind.to.empty() && blind.cc.empty() && blind.bcc.empty());
}

// Each case breaks the delivery at another stage: sign-in, recipient, encryption and no answer at
// all. The checks of the sink and of Sent after the loop cover all the cases together.
TEST_F(Sending, FailuresOfTheDeliveryAreAnsweredAndNothingIsFiled) {
  const std::string not_signed_in = "error: localhost refused the user name or password. Check them and try again.";
  // A server that takes the connection and never says a word.
  FakeServer silent([](FakeConn& c) { c.hold(10'000); });
  struct Case {
    const char* what;
    json faults;
    std::string listener;
    uint16_t port;  // 0: the listener's
    std::string expected;
  };
  const Case cases[] = {
      {"535 to AUTH", {{"auth", "fail"}}, "tls", 0, not_signed_in},
      {"550 to RCPT", {{"rcpt", "550 5.1.1 <bob@example.org>: Recipient address rejected"}}, "starttls", 0,
       "error: The mail server refused the request: 5.1.1 <bob@example.org>: Recipient address rejected"},
      {"no STARTTLS offered", {}, "plain", 0,
       "error: Couldn't open a secure connection to localhost on port " + std::to_string(sink().port("plain")) +
           ". Check the port and the security setting (SSL/TLS or STARTTLS)."},
      {"silent server", {}, "tls", silent.port(),
       "error: localhost took too long to answer. Check your connection, the port and the security setting "
       "(SSL/TLS or STARTTLS)."},
  };
  for (const auto& c : cases) {
    json faults = c.faults;
    // Set in every round, together with that round's faults. Cases without faults hold a null
    // value, which becomes an object when the key is assigned.
    faults["password"] = mail().password;
    sink().control(faults);
    Rig rig(mail(), c.listener);
    // Only the silent server waits for the step's cap: the real server's steps keep the usual one,
    // however busy the machine.
    if (c.port == silent.port()) rig.engine.caps.smtp.step = 500ms;
    json config = rig.config();
    if (c.port != 0) config["smtp"]["port"] = c.port;
    const auto [answer, errors] = rig.run_watching_errors(
        "ext_send", {{"config", config}, {"msg", message("Refused", {address("bob@example.org")})}});
    EXPECT_EQ(answer, c.expected) << c.what;
    EXPECT_EQ(errors, "") << c.what;
    // The IMAP side was never opened: filing begins only after the delivery has succeeded.
    EXPECT_EQ(rig.opens, 0) << c.what;
  }
  EXPECT_TRUE(sink().take_messages().empty());
  EXPECT_EQ(mailbox_state(mail(), {"Sent"})["Sent"], json::array());
}

// By the time the copy fails the message is already with its recipients, so an error answer could
// lead the user to send it twice. The failure is therefore reported inside a successful answer.
TEST_F(Sending, ACopyThatCannotBeFiledIsAnsweredAndReportedOnStandardErrorAndTheSendSucceeds) {
  // An account without a Sent folder.
  FakeServer no_sent([](FakeConn& c) {
    // The handshake comes before the greeting, as on a port that uses TLS from the start.
    if (!c.start_tls({peers().cert_file, peers().key_file})) return;
    c.send("* OK ready\r\n");
    for (std::string line = c.read_line(); !line.empty(); line = c.read_line()) {
      // Each reply has to repeat the tag of its command: "a1 LIST ..." is answered with "a1 OK
      // done". The two folders listed carry no \Sent attribute, and "Outbox" must not be taken for
      // the Sent folder.
      const std::string tag = line.substr(0, line.find(' '));
      if (line.find(" LIST ") != std::string::npos) c.send("* LIST () \"/\" INBOX\r\n* LIST () \"/\" Outbox\r\n");
      c.send(tag + " OK done\r\n");
    }
  });
  // Dovecot's Sent folder, as a place it cannot write to: the APPEND is refused.
  const std::string sent_tmp = mail().dir + "/mail/" + mail().user + "/Maildir/.Sent/tmp";
  struct Case {
    const char* what;
    uint16_t imap_port;
    std::string text;  // empty: the server's own words, whatever they are
    std::function<void()> before, after;
  };
  const Case cases[] = {
      {"the IMAP server unreachable after the delivery", closed_port(),
       "Couldn't reach localhost. Check the server name and your connection.", [] {}, [] {}},
      {"no Sent folder", no_sent.port(), "This account has no sent folder.", [] {}, [] {}},
      {"Dovecot refuses the APPEND", mail().imaps_port, "",
       [&] { ASSERT_EQ(::chmod(sent_tmp.c_str(), 0555), 0) << sent_tmp; },
       [&] { ::chmod(sent_tmp.c_str(), 0700); }},
  };
  for (const auto& c : cases) {
    // In the last case this takes away write permission on the Maildir's tmp directory, where a
    // new message is written first, so Dovecot cannot store the copy.
    c.before();
    Rig rig(mail().user, mail().password, c.imap_port);
    const auto [answer, errors] =
        rig.run_watching_errors("ext_send", {{"msg", message("Copy lost", {address("bob@example.org")})}});
    // Stands before the assertions because a failing one leaves the test at once, and the
    // directory would then stay read-only for the tests that follow.
    c.after();
    // A send whose copy was filed answers null; here the value is an object with copySaved and the
    // reason.
    ASSERT_EQ(answer.rfind("value: ", 0), 0u) << c.what << ": " << answer;
    const json told = json::parse(answer.substr(7));
    ASSERT_TRUE(told.is_object()) << c.what << ": " << answer;
    EXPECT_EQ(told["copySaved"], false) << c.what;
    const std::string text = told["error"].get<std::string>();
    if (!c.text.empty()) EXPECT_EQ(text, c.text) << c.what;
    EXPECT_FALSE(text.empty()) << c.what;
    // The line on standard error names the account and repeats the text of the answer exactly.
    EXPECT_EQ(errors, "pelora: sent copy not saved for o1: " + text + "\n") << c.what;
    EXPECT_EQ(sink().take_messages().size(), 1u) << c.what;
  }
  EXPECT_EQ(mailbox_state(mail(), {"Sent"})["Sent"], json::array());
}

TEST_F(Sending, AProviderThatFilesSentMailItselfGetsNoCopy) {
  Rig rig(mail());
  json config = rig.config();
  // The blanks and capitals show that the host is recognised regardless of both. With no
  // connection opened below, the copy is not even attempted.
  config["imap"]["host"] = " IMAP.Gmail.com ";
  const auto [answer, errors] = rig.run_watching_errors(
      "ext_send", {{"config", config}, {"msg", message("Filed by the provider", {address("bob@example.org")})}});
  EXPECT_EQ(answer, "value: null");
  EXPECT_EQ(errors, "");
  EXPECT_EQ(rig.opens, 0);
  EXPECT_EQ(sink().take_messages().size(), 1u);
}

// --- The connection test ------------------------------------------------------------------

struct ConnectionTest : Sending {};

TEST_F(ConnectionTest, AnswersTheFolderCountOrWhatFailedOnEachSide) {
  Rig rig(mail());
  const CommandAnswer folders = rig.call("ext_folders", {{"config", rig.config()}});
  ASSERT_EQ(folders.kind(), CommandAnswer::Kind::Json) << folders.text();
  // The expected count comes from the folder command on the same account, so the test does not
  // depend on how many folders the server has.
  const size_t count = json::parse(folders.text()).size();
  const uint16_t nobody = closed_port();
  const std::string unreachable = "Couldn't reach localhost. Check the server name and your connection.";
  const std::string refused = "localhost refused the user name or password. Check them and try again.";
  struct Case {
    const char* what;
    uint16_t imap_port, smtp_port;  // 0: the working one
    std::string secret;             // "": the right one
    std::string expected;
  };
  const Case cases[] = {
      {"both good", 0, 0, "", "value: {\"folders\":" + std::to_string(count) + "}"},
      {"IMAP unreachable", nobody, 0, "", "error: Incoming mail (IMAP): " + unreachable},
      {"SMTP unreachable", 0, nobody, "", "error: Outgoing mail (SMTP): " + unreachable},
      {"both unreachable", nobody, nobody, "",
       "error: Incoming mail (IMAP): " + unreachable + " Outgoing mail (SMTP): " + unreachable},
      {"both refuse the sign-in", 0, 0, "wrong",
       "error: Incoming mail (IMAP): " + refused + " Outgoing mail (SMTP): " + refused},
  };
  for (const auto& c : cases) {
    json config = rig.config();
    // An id other than "o1" makes any session or secret left behind by the test visible in the
    // checks after the loop.
    config["id"] = "not-saved";
    if (c.imap_port != 0) config["imap"]["port"] = c.imap_port;
    if (c.smtp_port != 0) config["smtp"]["port"] = c.smtp_port;
    const std::string secret = c.secret.empty() ? mail().password : c.secret;
    // Both sides are reported even when both fail, always IMAP first and joined by a blank.
    EXPECT_EQ(rig.run("ext_test", {{"config", config}, {"secret", secret}}), c.expected) << c.what;
  }
  // The test signs in with the secret it is given and keeps nothing: no slot, no secret.
  EXPECT_EQ(rig.engine.sessions.count("not-saved"), 0u);
  EXPECT_EQ(rig.engine.secret_cache.count("not-saved"), 0u);
  EXPECT_EQ(rig.store->calls(), 1);  // ext_folders' own look-up of o1
  EXPECT_TRUE(sink().take_messages().empty());
}

TEST_F(ConnectionTest, ASilentSmtpServerRunsOutOfTimeWhileTheImapSideIsStillReported) {
  FakeServer silent([](FakeConn& c) { c.hold(10'000); });
  Rig rig(mail());
  // Shortens the time allowed for the SMTP side of the connection test. The IMAP side succeeds, so
  // the answer speaks of outgoing mail alone.
  rig.engine.caps.smtp.test = 500ms;
  json config = rig.config();
  // The blanks around the host do not prevent the connection, but the message quotes the name as
  // typed, hence the double blanks in the expected text.
  config["smtp"] = {{"host", " localhost "}, {"port", silent.port()}, {"security", "tls"}};
  EXPECT_EQ(rig.run("ext_test", {{"config", config}, {"secret", mail().password}}),
            "error: Outgoing mail (SMTP):  localhost  took too long to answer. Check your connection, the port and "
            "the security setting (SSL/TLS or STARTTLS).");
}

TEST_F(ConnectionTest, BothSidesRunAtTheSameTime) {
  // Each server waits for the other side's connection before it answers: tried one after the
  // other, the first side would run out of time.
  std::mutex m;
  // These are declared before the two servers because the handlers use them by reference and
  // locals are destroyed in reverse order.
  std::condition_variable cv;
  int connected = 0;
  // The first side to arrive raises the count to 1 and waits, releasing the lock; the second makes
  // it 2 and wakes it. If the other side does not come within 5s the result is false and the
  // handler ends without a greeting.
  auto arrive_and_wait = [&] {
    std::unique_lock lock(m);
    ++connected;
    cv.notify_all();
    return cv.wait_for(lock, 5s, [&] { return connected == 2; });
  };
  FakeServer imap([&](FakeConn& c) {
    // A connection is counted only after its handshake has succeeded, since the second condition
    // is not evaluated otherwise.
    if (!c.start_tls({peers().cert_file, peers().key_file}) || !arrive_and_wait()) return;
    c.send("* OK ready\r\n");
    for (std::string line = c.read_line(); !line.empty(); line = c.read_line()) {
      const std::string tag = line.substr(0, line.find(' '));
      if (line.find(" LIST ") != std::string::npos) c.send("* LIST () \"/\" INBOX\r\n* LIST () \"/\" Sent\r\n");
      c.send(tag + " OK done\r\n");
    }
  });
  FakeServer smtp([&](FakeConn& c) {
    if (!c.start_tls({peers().cert_file, peers().key_file}) || !arrive_and_wait()) return;
    c.send("220 ready\r\n");
    for (std::string line = c.read_line(); !line.empty(); line = c.read_line()) {
      // A hyphen after 250 announces a further line and a blank marks the last, so the client
      // reads both lines as one reply and finds AUTH PLAIN in it.
      if (line.rfind("EHLO", 0) == 0) c.send("250-fake\r\n250 AUTH PLAIN\r\n");
      else if (line.rfind("AUTH", 0) == 0) c.send("235 2.7.0 in\r\n");
      else if (line.rfind("QUIT", 0) == 0) c.send("221 bye\r\n");
      else c.send("250 ok\r\n");
    }
  });
  Rig rig(mail());
  // Both client caps are 2s, below the 5s of the servers' wait, so sides tried in turn would fail
  // on the client's cap before the wait ended.
  rig.engine.caps.connect_step = 2s;
  rig.engine.caps.smtp.step = 2s;
  json config = account_json("fresh", "ann", "localhost", imap.port());
  config["smtp"] = {{"host", "localhost"}, {"port", smtp.port()}, {"security", "tls"}};
  // The two folders are INBOX and Sent from the scripted listing.
  EXPECT_EQ(rig.run("ext_test", {{"config", config}, {"secret", "pw"}}), "value: {\"folders\":2}");
  const std::string sent = imap.finish();
  // The test signs out of its own session instead of just dropping the connection.
  EXPECT_NE(sent.find(" LOGOUT\r\n"), std::string::npos);
}

TEST_F(ConnectionTest, LeavesTheOpenSessionOfTheSameAccountAlone) {
  Rig rig(mail());
  EXPECT_EQ(rig.run("ext_unseen", json::object()).rfind("value: ", 0), 0u);
  // The first command opened the session; the address of its client serves as its identity, to
  // show later that it was not replaced.
  const imap::Client* before = &rig.engine.sessions.at("o1")->connection->client();
  // No configuration is passed, so the test runs with the id "o1", the very account whose session
  // is open.
  EXPECT_EQ(rig.run("ext_test", {{"secret", mail().password}}).rfind("value: {\"folders\":", 0), 0u);
  ASSERT_TRUE(rig.engine.sessions.at("o1")->connection);
  EXPECT_EQ(&rig.engine.sessions.at("o1")->connection->client(), before);
  EXPECT_TRUE(before->usable());
  const int opens = rig.opens;  // the session of the account and the test's own
  EXPECT_EQ(opens, 2);
  rig.clear_commands();
  EXPECT_EQ(rig.run("ext_unseen", json::object()).rfind("value: ", 0), 0u);
  // The count has not risen, so the command ran on the session that was open before the test.
  EXPECT_EQ(rig.opens, opens);
  EXPECT_EQ(rig.sent(), (Lines{"SELECT \"INBOX\"", "UID SEARCH UNSEEN UNDELETED"}));
}

}  // namespace
