// Sending against a real SMTP server (aiosmtpd, tests/peers/smtp_sink.py): both security modes,
// the sign-in mechanisms, the server's refusals and the connection test.
#include <gtest/gtest.h>

#include "mail/mime/build_message.h"
#include "mail/smtp/delivery.h"
#include "peers/async.h"
#include "peers/smtp_sink.h"
#include "print.h"
#include "support/reparse.h"

namespace {

using namespace pelora::mail;
using namespace pelora::mail::testing;
using namespace std::chrono_literals;

// The sink outlives a single test, so its state is reset around each one. SetUp clears the faults
// and empties the message and sign-in lists, which lets tests check exact counts. TearDown clears
// the faults again, so a test that fails halfway leaves none behind.
struct SinkTest : ::testing::Test {
  void SetUp() override {
    PELORA_REQUIRE_SINK();
    sink().control({});
    sink().take_messages();
    sink().take_auth_log();
  }
  void TearDown() override { sink().control({}); }
  static SmtpSink& sink() { return SmtpSink::get(); }

  // The listener's name picks the port and so the server's behaviour, while security is what the
  // client attempts; SecurityMismatches pairs them wrongly on purpose. The IMAP entry is filler.
  static Account account(const std::string& listener, Security security, std::optional<Auth> auth = std::nullopt) {
    Account a;
    a.id = "acc-1";
    a.email = "alice@example.com";
    a.username = sink().user();
    a.imap = {"localhost", 1, Security::Tls};
    a.smtp = {"localhost", sink().port(listener), security};
    a.auth = auth;
    return a;
  }

  // The recipients overlap on purpose: Bob is in To and Cc, Carol in Cc and Bcc, each time in
  // another case. The five addresses therefore make three envelope recipients. The text has lines
  // that start with dots, which SMTP must stuff on the way, and the subject is not ASCII.
  static OutMessage message() {
    OutMessage m;
    m.from = {"Alice", "alice@example.com"};
    m.to = {{"Bob", "bob@example.org"}};
    m.cc = {{"", "Carol@example.org"}, {"Bob again", "BOB@example.org"}};
    m.bcc = {{"", "dave@example.org"}, {"", "carol@EXAMPLE.org"}};
    m.subject = "Grüße";
    m.text = "Hello\n.a line that starts with a dot\n..and two\n";
    return m;
  }

  // Builds, makes the envelope and delivers; the error's text or "sent".
  std::string send(const Account& a, const std::string& secret, const OutMessage& m, SmtpTimeouts timeouts = {}) {
    // Each step can fail by itself, and the first failure's text is returned, so one string
    // comparison covers the whole path from building to delivery.
    auto built = build_message(m, false);
    if (!built) return mail_error_text(built.error());
    auto envelope = make_envelope(m, envelope_recipients(m));
    if (!envelope) return mail_error_text(envelope.error());
    auto transport = smtp_transport(a, secret, timeouts);
    if (!transport) return mail_error_text(transport.error());
    // Kept for the comparison with what the server received, and replaced by each send that gets
    // this far.
    last_bytes = built->bytes;
    Loop loop;
    auto sent = loop.run(smtp_send(*transport, *envelope, built->bytes));
    return sent ? "sent" : mail_error_text(sent.error());
  }

  // Takes the same account and secret as send but needs no message, so nothing is built and no
  // envelope is made.
  std::string test_connection(const Account& a, const std::string& secret, SmtpTimeouts timeouts = {}) {
    auto transport = smtp_transport(a, secret, timeouts);
    if (!transport) return mail_error_text(transport.error());
    Loop loop;
    auto tested = loop.run(smtp_connection_test(*transport));
    return tested ? "ok" : mail_error_text(tested.error());
  }

  std::string last_bytes;
};

TEST_F(SinkTest, DeliversOverBothSecurityModes) {
  // Each mode is paired with the listener that speaks it. take_messages empties the list, so every
  // round expects exactly one message.
  for (const auto& [listener, security] : {std::pair{"starttls", Security::Starttls}, std::pair{"tls", Security::Tls}}) {
    ASSERT_EQ(send(account(listener, security), sink().password(), message()), "sent") << listener;
    const auto messages = sink().take_messages();
    ASSERT_EQ(messages.size(), 1u) << listener;
    const auto& meta = messages[0].meta;
    EXPECT_EQ(meta["listener"], listener);
    EXPECT_EQ(meta["tls"], true);
    EXPECT_EQ(meta["mechanism"], "PLAIN");
    EXPECT_EQ(meta["user"], "alice");
    EXPECT_EQ(meta["mail_from"], "alice@example.com");
    // To, Cc, Bcc in order; duplicates (ASCII case aside) collapsed to their first spelling.
    EXPECT_EQ(meta["rcpt_tos"],
              nlohmann::json({"bob@example.org", "Carol@example.org", "dave@example.org"}));
    // The server received exactly the bytes built (dot-stuffing undone), with no Bcc header.
    EXPECT_EQ(messages[0].bytes, last_bytes);
    const auto parsed = reparse(messages[0].bytes);
    EXPECT_TRUE(parsed.bcc.empty());
    EXPECT_EQ(parsed.subject, "Grüße");
    // The line feeds of the text come back as CRLF, and the leading dots are neither lost nor
    // doubled.
    EXPECT_EQ(parsed.body.content, "Hello\r\n.a line that starts with a dot\r\n..and two\r\n");
  }
}

TEST_F(SinkTest, BccOnlyMessageReachesItsRecipients) {
  OutMessage m = message();
  m.to.clear();
  m.cc.clear();
  ASSERT_EQ(send(account("tls", Security::Tls), sink().password(), m), "sent");
  const auto messages = sink().take_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].meta["rcpt_tos"], nlohmann::json({"dave@example.org", "carol@EXAMPLE.org"}));
  const auto parsed = reparse(messages[0].bytes);
  EXPECT_TRUE(parsed.to.empty());
  EXPECT_TRUE(parsed.cc.empty());
  EXPECT_TRUE(parsed.bcc.empty());
}

TEST_F(SinkTest, SignInMechanisms) {
  // PLAIN before LOGIN when both are offered; LOGIN when it is the only one.
  ASSERT_EQ(send(account("starttls", Security::Starttls), sink().password(), message()), "sent");
  // This listener offers LOGIN alone, so the client has to fall back to it.
  ASSERT_EQ(send(account("login-only", Security::Starttls), sink().password(), message()), "sent");
  // XOAUTH2 for a token account, even though PLAIN is offered too.
  ASSERT_EQ(send(account("tls", Security::Tls, Auth::Xoauth2), sink().token(), message()), "sent");
  const auto messages = sink().take_messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].meta["mechanism"], "PLAIN");
  EXPECT_EQ(messages[1].meta["mechanism"], "LOGIN");
  EXPECT_EQ(messages[2].meta["mechanism"], "XOAUTH2");
  // One entry per delivery shows that each mechanism was right at the first attempt. Taking the
  // log also empties it, so the refused token below is counted from zero.
  EXPECT_EQ(sink().take_auth_log().size(), 3u);

  // A refused token: the client answers the error challenge with an empty line and reads the refusal.
  EXPECT_EQ(send(account("tls", Security::Tls, Auth::Xoauth2), "expired-token", message()),
            "localhost didn't accept the sign-in token. Sign in to the account again.");
  const auto log = sink().take_auth_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["mechanism"], "XOAUTH2");
  EXPECT_EQ(log[0]["ok"], false);
  EXPECT_EQ(log[0]["challenge_answer"], "");
  EXPECT_TRUE(sink().take_messages().empty());
}

// Each row makes the server refuse at one step and compares the text the user would see. The
// three-digit code is dropped and the rest kept: "451 4.3.0 Try again later" becomes "4.3.0 Try
// again later". The sign-in is treated apart: 535 gives the wrong-password text, but the temporary
// 454 is reported as a refusal, since the password may be right.
TEST_F(SinkTest, RefusalsOfTheServer) {
  const std::string refused_sign_in = "localhost refused the user name or password. Check them and try again.";
  const struct {
    const char* what;
    nlohmann::json faults;
    std::string secret;  // "" = the right password
    std::string recipient;
    std::string expected;
  } cases[] = {
      {"wrong password", {}, "wrong", "", refused_sign_in},
      {"535 to AUTH", {{"auth", "fail"}}, "", "", refused_sign_in},
      {"454 to AUTH", {{"auth", "tempfail"}}, "", "",
       "The mail server refused the request: 4.7.0 Temporary authentication failure"},
      {"451 to MAIL", {{"mail", "451 4.3.0 Try again later"}}, "", "",
       "The mail server refused the request: 4.3.0 Try again later"},
      {"550 to RCPT", {{"rcpt", "550 5.1.1 <bob@example.org>: Recipient address rejected"}}, "", "",
       "The mail server refused the request: 5.1.1 <bob@example.org>: Recipient address rejected"},
      {"550 to one recipient", {}, "", "reject550@example.org",
       "The mail server refused the request: 5.1.1 <reject550@example.org>: Recipient address rejected: User unknown"},
      {"554 to the data", {{"data", "554 5.7.1 Message rejected as spam"}}, "", "",
       "The mail server refused the request: 5.7.1 Message rejected as spam"},
      {"connection dropped after the data", {{"drop_after_data", true}}, "", "",
       "Couldn't reach localhost. Check the server name and your connection."},
  };
  for (const auto& c : cases) {
    // A row's faults replace those of the row before. The single refused recipient depends on
    // this, because it follows a row that refuses every RCPT.
    sink().control(c.faults);
    OutMessage m = message();
    // The extra recipient joins the usual three. Its refusal must fail the whole delivery, not
    // leave it out while the others get the message.
    if (!c.recipient.empty()) m.to.push_back({"", c.recipient});
    EXPECT_EQ(send(account("starttls", Security::Starttls), c.secret.empty() ? sink().password() : c.secret, m),
              c.expected)
        << c.what;
    // No refusal may leave a stored message behind, including the connection dropped after the
    // data.
    EXPECT_TRUE(sink().take_messages().empty()) << c.what;
  }
}

TEST_F(SinkTest, SecurityMismatches) {
  // The error names the port, which is asked from the sink for each listener, so the expected text
  // is built and not written out.
  const auto secure_text = [](uint16_t port) {
    return "Couldn't open a secure connection to localhost on port " + std::to_string(port) +
           ". Check the port and the security setting (SSL/TLS or STARTTLS).";
  };
  // A server that does not offer STARTTLS.
  EXPECT_EQ(send(account("plain", Security::Starttls), sink().password(), message()), secure_text(sink().port("plain")));
  // TLS from the first byte against a server that greets in plain text.
  EXPECT_EQ(send(account("starttls", Security::Tls), sink().password(), message()), secure_text(sink().port("starttls")));
  // STARTTLS against a server that waits for a TLS handshake: no greeting comes.
  SmtpTimeouts short_steps;
  // Both sides wait for the other to speak first, so only the step limit can end this case; 400 ms
  // keeps it short. The error is therefore the timeout text and not the secure-connection one.
  short_steps.step = 400ms;
  EXPECT_EQ(send(account("tls", Security::Starttls), sink().password(), message(), short_steps),
            "localhost took too long to answer. Check your connection, the port and the security setting (SSL/TLS or "
            "STARTTLS).");
  EXPECT_TRUE(sink().take_messages().empty());
}

// The connection test covers the security setup and the sign-in, for both passwords and tokens,
// and gives the same error texts as a real delivery.
TEST_F(SinkTest, ConnectionTest) {
  EXPECT_EQ(test_connection(account("tls", Security::Tls), sink().password()), "ok");
  EXPECT_EQ(test_connection(account("starttls", Security::Starttls), sink().password()), "ok");
  EXPECT_EQ(test_connection(account("tls", Security::Tls, Auth::Xoauth2), sink().token()), "ok");
  // A wrong password has to fail here too, which shows that the test signs in and does not stop
  // once the connection is up.
  EXPECT_EQ(test_connection(account("tls", Security::Tls), "wrong"),
            "localhost refused the user name or password. Check them and try again.");
  EXPECT_EQ(test_connection(account("plain", Security::Starttls), sink().password()),
            "Couldn't open a secure connection to localhost on port " + std::to_string(sink().port("plain")) +
                ". Check the port and the security setting (SSL/TLS or STARTTLS).");
  // Even the successful tests must not have delivered anything.
  EXPECT_TRUE(sink().take_messages().empty());
}

}  // namespace
