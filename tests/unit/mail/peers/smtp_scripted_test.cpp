// The SMTP client against scripted servers: exact bytes on the wire and the cases a real server
// does not produce (bytes after the STARTTLS agreement, silence, broken replies, slow answers).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mail/base64.h"
#include "mail/smtp/delivery.h"
#include "peers/async.h"
#include "peers/environment.h"
#include "peers/fake_server.h"
#include "print.h"

namespace {

using namespace pelora::mail;
using namespace pelora::mail::testing;
using namespace std::chrono_literals;

// The line ".dot" starts with a dot, so the client must double it on the wire; kTransaction
// expects "..dot".
const std::string kMessage = "Subject: x\r\n\r\n.dot\r\nend\r\n";

FakeConn::TlsOptions good_tls() { return {peers().cert_file, peers().key_file}; }

Account account(uint16_t port, Security security, std::string host = "localhost") {
  Account a;
  a.id = "acc-1";
  a.email = "ann@example.com";
  a.username = "ann";
  a.imap = {"localhost", 1, Security::Tls};
  a.smtp = {std::move(host), port, security};
  return a;
}

smtp::Envelope envelope() { return {"ann@example.com", {"bob@example.org", "carol@example.org"}}; }

// Gives "sent" or the text of the error, so one string comparison covers every outcome. A
// transport that can't be built is reported the same way as a failure on the network. The
// transport and the envelope are locals that outlive the run of the coroutine.
std::string send(const Account& a, SmtpTimeouts timeouts = {}) {
  auto transport = smtp_transport(a, "pw", timeouts);
  if (!transport) return mail_error_text(transport.error());
  const auto env = envelope();
  Loop loop;
  auto sent = loop.run(smtp_send(*transport, env, kMessage));
  return sent ? "sent" : mail_error_text(sent.error());
}

// Maps results like send(), but signs in without an envelope or a message, and success reads "ok".
std::string test_connection(const Account& a, SmtpTimeouts timeouts = {}) {
  auto transport = smtp_transport(a, "pw", timeouts);
  if (!transport) return mail_error_text(transport.error());
  Loop loop;
  auto tested = loop.run(smtp_connection_test(*transport));
  return tested ? "ok" : mail_error_text(tested.error());
}

// rfind with position 0 compares at the start alone. An empty line matches no non-empty prefix, so
// a script stops once nothing more is read.
bool starts(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

// TLS from the first byte, the greeting, EHLO (announcing `auth`) and an accepted AUTH PLAIN.
bool open_signed_in(FakeConn& c, const std::string& greeting = "220 fake ESMTP\r\n") {
  // Each step that goes wrong returns false, so that a script can stop instead of answering a
  // client in an unexpected state.
  if (!c.start_tls(good_tls())) return false;
  c.send(greeting);
  if (!starts(c.read_line(), "EHLO ")) return false;
  // "250-" announces another line and "250 " ends the reply. Both mechanisms are offered, and the
  // next check holds the client to PLAIN.
  c.send("250-fake\r\n250 AUTH PLAIN LOGIN\r\n");
  if (!starts(c.read_line(), "AUTH PLAIN ")) return false;
  c.send("235 2.7.0 Authentication successful\r\n");
  return true;
}

// Reads one command and answers it; the command read.
std::string answer(FakeConn& c, const std::string& reply) {
  std::string line = c.read_line();
  // An empty line means that no command came, so there is nothing to answer.
  if (!line.empty()) c.send(reply);
  return line;
}

// Reads the message data up to its final "." line.
void read_data(FakeConn& c) {
  // Lines keep their CRLF: a blank line of the message is "\r\n" and doesn't end the loop, while
  // an empty string does, or the loop would spin on a closed connection. A message line holding a
  // single dot would arrive doubled and isn't taken for the end either.
  for (std::string line = c.read_line(); !line.empty() && line != ".\r\n"; line = c.read_line()) {
  }
}

// MAIL, both RCPT, DATA and the data, answered as a server that takes the message.
void take_message(FakeConn& c, const std::string& final_reply = "250 2.0.0 queued\r\n") {
  // The three 250 replies answer MAIL and the two RCPT of envelope(). With another number of
  // recipients the 354 would go to the wrong command.
  answer(c, "250 OK\r\n");
  answer(c, "250 OK\r\n");
  answer(c, "250 OK\r\n");
  answer(c, "354 go ahead\r\n");
  read_data(c);
  // Sent without reading first, because read_data() has already consumed the closing "." line.
  c.send(final_reply);
  answer(c, "221 bye\r\n");
}

// The explicit length keeps the NUL bytes: 1 + 3 ("ann") + 1 + 2 ("pw") = 7. Built from the bare
// literal, the string would end at its first NUL and be empty.
const std::string kPlainAuth = "AUTH PLAIN " + base64_encode(std::string("\0ann\0pw", 7)) + "\r\n";
// All that the client sends after signing in, in order: the message with its dot doubled, the "."
// line that ends the data, then QUIT.
const std::string kTransaction = "MAIL FROM:<ann@example.com>\r\nRCPT TO:<bob@example.org>\r\nRCPT TO:<carol@example.org>\r\n"
                                 "DATA\r\nSubject: x\r\n\r\n..dot\r\nend\r\n.\r\nQUIT\r\n";

TEST(ScriptedSmtp, ExactConversationOverImplicitTls) {
  PELORA_REQUIRE_PEERS();
  FakeServer server([](FakeConn& c) {
    // A greeting in two lines: the client has to read both before its EHLO, or the second would
    // pass for the answer to it.
    if (!open_signed_in(c, "220-fake.example ESMTP\r\n220 more words\r\n")) return;
    take_message(c);
  });
  EXPECT_EQ(send(account(server.port(), Security::Tls)), "sent");
  // finish() gives the bytes the client sent, so a missing, extra or reordered command fails the
  // comparison.
  EXPECT_EQ(server.finish(), "EHLO [127.0.0.1]\r\n" + kPlainAuth + kTransaction);
}

TEST(ScriptedSmtp, StartTlsDropsWhatCameWithTheAgreementAndGreetsAgain) {
  PELORA_REQUIRE_PEERS();
  FakeServer server([](FakeConn& c) {
    c.send("220 fake ESMTP\r\n");
    if (c.read_line() != "EHLO [127.0.0.1]\r\n") return;
    // PLAIN is offered before TLS and LOGIN after it, so a client that kept the first list would
    // show itself by sending AUTH PLAIN.
    c.send("250-fake\r\n250-AUTH PLAIN\r\n250 STARTTLS\r\n");
    if (c.read_line() != "STARTTLS\r\n") return;
    // Sent with the agreement, before TLS: must never count as the server's answer to anything.
    c.send("220 go ahead\r\n250-injected\r\n250 AUTH PLAIN\r\n");
    if (!c.start_tls(good_tls())) return;
    // Only what the server says over TLS counts: here, LOGIN alone.
    if (c.read_line() != "EHLO [127.0.0.1]\r\n") return;
    c.send("250-fake\r\n250 AUTH LOGIN\r\n");
    // LOGIN takes the user name and the password in two separate answers, each to its own 334; the
    // expected bytes below hold both in base64.
    answer(c, "334 VXNlcm5hbWU6\r\n");
    answer(c, "334 UGFzc3dvcmQ6\r\n");
    answer(c, "235 2.7.0 ok\r\n");
    take_message(c);
  });
  EXPECT_EQ(send(account(server.port(), Security::Starttls)), "sent");
  // The second EHLO is part of the expectation: what was learned before TLS must be asked for
  // again.
  EXPECT_EQ(server.finish(), "EHLO [127.0.0.1]\r\nSTARTTLS\r\nEHLO [127.0.0.1]\r\nAUTH LOGIN\r\n" + base64_encode("ann") +
                                 "\r\n" + base64_encode("pw") + "\r\n" + kTransaction);
}

TEST(ScriptedSmtp, TheServersAnswerToTheDataMayTakeLongerThanAStep) {
  PELORA_REQUIRE_PEERS();
  FakeServer server([](FakeConn& c) {
    if (!open_signed_in(c)) return;
    answer(c, "250 OK\r\n");
    answer(c, "250 OK\r\n");
    answer(c, "250 OK\r\n");
    answer(c, "354 go ahead\r\n");
    read_data(c);
    // Three seconds of silence are longer than the 2 s step but far below the 60 s delivery cap.
    // The result "sent" shows that the wait for this reply isn't held to the step limit.
    c.hold(3000);
    c.send("250 2.0.0 queued at last\r\n");
    answer(c, "221 bye\r\n");
  });
  SmtpTimeouts timeouts;
  timeouts.step = 2s;
  timeouts.delivery = 60s;
  EXPECT_EQ(send(account(server.port(), Security::Tls), timeouts), "sent");
}

// Runs a table of server scripts, each against a fresh server, and compares the exact text a user
// would see.
TEST(ScriptedSmtp, Failures) {
  PELORA_REQUIRE_PEERS();
  const std::string unreachable = "Couldn't reach localhost. Check the server name and your connection.";
  // The text holds the port, which is known only once a case's server is up, so the table carries
  // "{secure}" in its place.
  const auto secure = [](uint16_t port) {
    return "Couldn't open a secure connection to localhost on port " + std::to_string(port) +
           ". Check the port and the security setting (SSL/TLS or STARTTLS).";
  };
  // A step that runs out of time names the host without the space that the account holds.
  const std::string slow_trimmed = "localhost took too long to answer. Check your connection, the port and the "
                                   "security setting (SSL/TLS or STARTTLS).";
  // The account holds "localhost " (with a space): a cap of the whole delivery names it so.
  const std::string slow_as_held = "localhost  took too long to answer. Check your connection, the port and the "
                                   "security setting (SSL/TLS or STARTTLS).";
  // Lowers the step limit alone, so that a silent server trips it and not the cap of the whole
  // delivery.
  SmtpTimeouts short_steps;
  short_steps.step = 300ms;
  // The reverse: the step keeps its default, and the caps of the whole delivery and of the whole
  // test run out first.
  SmtpTimeouts short_delivery;
  short_delivery.delivery = 300ms;
  short_delivery.test = 300ms;

  struct Case {
    const char* what;
    Security security;
    bool test;  // the connection test instead of a delivery
    SmtpTimeouts timeouts;
    std::function<void(FakeConn&)> script;
    std::string expected;  // "{port}" stands for the server's port
  };
  const Case cases[] = {
      {"silent after TLS", Security::Tls, false, short_steps,
       [](FakeConn& c) {
         // The silence may last 30 s, but the client gives up after its 300 ms step.
         if (c.start_tls(good_tls())) c.hold(30000);
       },
       slow_trimmed},
      {"silent: the delivery's cap", Security::Tls, false, short_delivery,
       [](FakeConn& c) {
         if (c.start_tls(good_tls())) c.hold(30000);
       },
       slow_as_held},
      {"silent: the test's cap", Security::Tls, true, short_delivery,
       [](FakeConn& c) {
         if (c.start_tls(good_tls())) c.hold(30000);
       },
       slow_as_held},
      {"silent instead of a TLS handshake", Security::Tls, false, short_steps, [](FakeConn& c) { c.hold(30000); },
       slow_trimmed},
      {"a greeting that is no reply", Security::Tls, false, {},
       [](FakeConn& c) {
         // Without a reply code the line can't be read as a refusal, so the user is told that the
         // server couldn't be reached.
         if (c.start_tls(good_tls())) c.send("hello there\r\n");
         c.hold(30000);
       },
       unreachable},
      {"554 greeting", Security::Tls, false, {},
       [](FakeConn& c) {
         // A well-formed refusal passes on the server's words: the code 554 is dropped and "5.3.2
         // no service here" stays.
         if (c.start_tls(good_tls())) c.send("554 5.3.2 no service here\r\n");
         c.hold(30000);
       },
       "The mail server refused the request: 5.3.2 no service here"},
      {"closed after MAIL", Security::Tls, false, {},
       [](FakeConn& c) {
         // Reads MAIL and returns without a reply; the end of the script closes the connection.
         if (open_signed_in(c)) c.read_line();
       },
       unreachable},
      {"STARTTLS refused", Security::Starttls, false, {},
       [](FakeConn& c) {
         c.send("220 fake\r\n");
         answer(c, "250-fake\r\n250 STARTTLS\r\n");
         // STARTTLS was offered and then refused. The delivery has to end here with an error and
         // not go on unencrypted.
         answer(c, "454 4.7.0 TLS not available\r\n");
         c.hold(30000);
       },
       "{secure}"},
      {"no sign-in offered", Security::Tls, false, {},
       [](FakeConn& c) {
         if (!c.start_tls(good_tls())) return;
         c.send("220 fake\r\n");
         // This EHLO reply has no AUTH line, so the client has no way to sign in.
         answer(c, "250-fake\r\n250 SIZE 1000\r\n");
         c.hold(30000);
       },
       unreachable},
      {"no mechanism in common", Security::Tls, false, {},
       [](FakeConn& c) {
         if (!c.start_tls(good_tls())) return;
         c.send("220 fake\r\n");
         answer(c, "250-fake\r\n250 AUTH CRAM-MD5 XOAUTH2\r\n");
         c.hold(30000);
       },
       unreachable},
      {"LOGIN asked a third time", Security::Tls, false, {},
       [](FakeConn& c) {
         if (!c.start_tls(good_tls())) return;
         c.send("220 fake\r\n");
         answer(c, "250-fake\r\n250 AUTH LOGIN\r\n");
         answer(c, "334 VXNlcm5hbWU6\r\n");
         answer(c, "334 UGFzc3dvcmQ6\r\n");
         // The name and the password are already given, so the client has nothing left for a third
         // prompt. A lone "*" cancels the exchange, and the 501 goes out only if the client sends
         // it.
         answer(c, "334 QWdhaW4/\r\n");
         if (c.read_line() == "*\r\n") c.send("501 5.7.0 Auth aborted\r\n");
         c.hold(30000);
       },
       unreachable},
      {"PLAIN asked for its response", Security::Tls, false, {},
       [](FakeConn& c) {
         if (!c.start_tls(good_tls())) return;
         c.send("220 fake\r\n");
         answer(c, "250-fake\r\n250 AUTH PLAIN\r\n");
         // An empty challenge in answer to AUTH PLAIN: the client has to send one more line before
         // the 235, and the delivery then goes on as usual.
         answer(c, "334 \r\n");
         answer(c, "235 ok\r\n");
         take_message(c);
       },
       "sent"},
      {"a multi-line refusal", Security::Tls, false, {},
       [](FakeConn& c) {
         if (!open_signed_in(c)) return;
         answer(c, "250 OK\r\n");
         // Refuses the first RCPT. The expected text joins both lines with a space, without their
         // 550 codes.
         answer(c, "550-5.7.1 Your address is on a list\r\n550 5.7.1 see https://example.org/why\r\n");
         c.hold(30000);
       },
       "The mail server refused the request: 5.7.1 Your address is on a list 5.7.1 see https://example.org/why"},
      {"535 in two lines", Security::Tls, false, {},
       [](FakeConn& c) {
         if (!c.start_tls(good_tls())) return;
         c.send("220 fake\r\n");
         answer(c, "250-fake\r\n250 AUTH PLAIN\r\n");
         // A 535 gets the fixed text about the user name and password; the server's own words
         // don't appear in it.
         answer(c, "535-5.7.8 Username and Password not accepted.\r\n535 5.7.8 Learn more\r\n");
         c.hold(30000);
       },
       "localhost refused the user name or password. Check them and try again."},
      {"an untrusted certificate", Security::Tls, false, {},
       [](FakeConn& c) { c.start_tls({peers().self_signed_cert_file, peers().self_signed_key_file}); },
       "The security certificate of localhost isn't valid, so the connection was stopped. Check the server name."},
      {"NOOP not answered with success", Security::Tls, true, {},
       [](FakeConn& c) {
         if (!open_signed_in(c)) return;
         // Signing in worked, yet the test still fails, because the command after it must succeed
         // too. The expected text names the host with its space, as the account holds it.
         answer(c, "502 5.5.1 not implemented\r\n");
         c.hold(30000);
       },
       "Couldn't reach localhost . Check the server name and your connection."},
  };
  for (const auto& c : cases) {
    FakeServer server(c.script);
    // The trailing space must not prevent the connection, and it shows in the texts which of them
    // use the host as the account holds it.
    const Account a = account(server.port(), c.security, "localhost ");
    const std::string result = c.test ? test_connection(a, c.timeouts) : send(a, c.timeouts);
    std::string expected = c.expected;
    // The placeholder is compared as a whole string, so it can't be part of a longer text.
    if (expected == "{secure}") expected = secure(server.port());
    EXPECT_EQ(result, expected) << c.what;
  }
}

TEST(ScriptedSmtp, RefusedConnection) {
  // A port nobody listens on: one the system just gave out and took back.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind() picks a free one and getsockname() reads it back. The socket never
  // listens.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  const uint16_t port = ntohs(addr.sin_port);
  EXPECT_EQ(send(account(port, Security::Tls, "127.0.0.1")),
            "Couldn't reach 127.0.0.1. Check the server name and your connection.");
  // With STARTTLS the text is the same, since the connection fails before security plays a part.
  EXPECT_EQ(test_connection(account(port, Security::Starttls, "127.0.0.1")),
            "Couldn't reach 127.0.0.1. Check the server name and your connection.");
}

}  // namespace
