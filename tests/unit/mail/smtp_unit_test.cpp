// The SMTP client's pure parts: replies, EHLO, the address check, the DATA section, the
// envelope, the client's settings and the user's text for each failure.
#include <gtest/gtest.h>

#include "mail/base64.h"
#include "mail/smtp/address.h"
#include "mail/smtp/auth.h"
#include "mail/smtp/client.h"
#include "mail/smtp/delivery.h"
#include "mail/smtp/reply.h"
#include "print.h"

namespace {

using namespace pelora::mail;
using namespace pelora::mail::smtp;

// `parse_reply` has three outcomes: a whole reply, a wish for more bytes, or a broken reply. A
// code must run from 200 to 559 with a second digit of at most 5, be followed by a space, a hyphen
// or the line end, and be the same on every line of the reply.
TEST(SmtpReply, Parsing) {
  const struct {
    std::string bytes;
    int code;  // 0: needs more; -1: broken
    std::vector<std::string> lines;
    // The bytes the reply took up, line ends included. The three-line case uses 22 + 14 + 16 = 52
    // and leaves "next" for the following reply.
    size_t consumed;
  } cases[] = {
      {"250 OK\r\n", 250, {"OK"}, 8},
      {"250 OK\n", 250, {"OK"}, 7},
      {"220\r\n", 220, {""}, 5},
      {"250-mail.example.com\r\n250-SIZE 100\r\n250 AUTH PLAIN\r\nnext", 250, {"mail.example.com", "SIZE 100", "AUTH PLAIN"}, 52},
      {"550 5.1.1 <x@y>: no such user\r\n", 550, {"5.1.1 <x@y>: no such user"}, 31},
      {"250-first\r\n", 0, {}, 0},
      {"250 OK", 0, {}, 0},
      {"", 0, {}, 0},
      {"250-a\r\n251 b\r\n", -1, {}, 0},
      {"OK\r\n", -1, {}, 0},
      {"25 short\r\n", -1, {}, 0},
      {"150 too low\r\n", -1, {}, 0},
      {"600 too high\r\n", -1, {}, 0},
      {"260 second digit\r\n", -1, {}, 0},
      {"250_OK\r\n", -1, {}, 0},
      {std::string(kMaxReplyLine + 10, 'a'), -1, {}, 0},
  };
  for (const auto& c : cases) {
    // Bytes without a line end ask for more, but a line longer than `kMaxReplyLine` is broken at
    // once, so a server that never ends its line isn't read without limit.
    const Parsed p = parse_reply(c.bytes);
    if (c.code == 0) {
      EXPECT_TRUE(std::holds_alternative<NeedMore>(p.result)) << c.bytes;
    } else if (c.code < 0) {
      EXPECT_TRUE(std::holds_alternative<BrokenReply>(p.result)) << c.bytes;
    } else {
      ASSERT_TRUE(std::holds_alternative<Reply>(p.result)) << c.bytes;
      const auto& r = std::get<Reply>(p.result);
      EXPECT_EQ(r.code, c.code);
      EXPECT_EQ(r.lines, c.lines);
      EXPECT_EQ(p.consumed, c.consumed);
    }
  }
  std::string many;
  // The `<=` makes one continuation line more than the limit allows.
  for (size_t i = 0; i <= kMaxReplyLines; ++i) many += "250-x\r\n";
  EXPECT_TRUE(std::holds_alternative<BrokenReply>(parse_reply(many + "250 end\r\n").result));
  std::string long_lines;
  while (long_lines.size() <= kMaxReplyBytes) long_lines += "250-" + std::string(1000, 'x') + "\r\n";
  // No final line has come yet, so without the limit on total bytes this would ask for more. The
  // next check shows that a proper ending doesn't rescue it.
  EXPECT_TRUE(std::holds_alternative<BrokenReply>(parse_reply(long_lines).result));
  EXPECT_TRUE(std::holds_alternative<BrokenReply>(parse_reply(long_lines + "250 end\r\n").result));
  // Empty lines are dropped and the others joined with one space.
  EXPECT_EQ((Reply{250, {"a", "", "b"}}).text(), "a b");
}

// Keywords match in any case but only as whole words, so "STARTTLSX" is not STARTTLS. Both "AUTH "
// and "AUTH=" introduce mechanisms, which are kept in upper case and gathered from all such lines.
TEST(SmtpReply, EhloExtensions) {
  const struct {
    std::vector<std::string> lines;
    bool starttls;
    std::set<std::string> auth;
  } cases[] = {
      {{"mx.example.com", "SIZE 1000", "STARTTLS", "AUTH LOGIN PLAIN"}, true, {"LOGIN", "PLAIN"}},
      {{"mx", "auth=login plain", "starttls"}, true, {"LOGIN", "PLAIN"}},
      {{"mx", "AUTH PLAIN", "AUTH=LOGIN XOAUTH2"}, false, {"PLAIN", "LOGIN", "XOAUTH2"}},
      // The first line names the server, whatever it says.
      {{"STARTTLS AUTH PLAIN", "8BITMIME"}, false, {}},
      {{"mx", "STARTTLSX", "AUTHX PLAIN"}, false, {}},
  };
  for (const auto& c : cases) {
    const auto ext = parse_ehlo(Reply{250, c.lines});
    // The label is the second line, because the first is only the server's name; each case needs
    // at least two lines.
    EXPECT_EQ(ext.starttls, c.starttls) << c.lines[1];
    EXPECT_EQ(ext.auth, c.auth) << c.lines[1];
  }
}

TEST(SmtpAddress, SyntaxCheck) {
  // The part before the @ may have 64 characters, a domain label 63 and the whole address 254: 64
  // + 1 + 63 + 1 + 63 + 1 + 61 is just allowed. Spaces, line breaks and angle brackets are refused
  // because the address is written into a command line, where they would change the command. Names
  // outside ASCII pass only in their xn-- form, and an address in square brackets must be a real
  // IP address.
  const struct {
    std::string address;
    bool valid;
  } cases[] = {
      {"ann@example.com", true},
      {"first.last+tag@mail.example.co.uk", true},
      {"o'brien@example.ie", true},
      {"!#$%&'*+/=?^_`{|}~-@example.com", true},
      {"ann@localhost", true},
      {"ann@[192.0.2.1]", true},
      {"ann@[IPv6:2001:db8::1]", true},
      {"ann@xn--bcher-kva.example", true},
      {std::string(64, 'a') + "@example.com", true},
      {std::string(65, 'a') + "@example.com", false},
      // 254 characters in all, then 255.
      {std::string(64, 'a') + "@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd'), true},
      {std::string(64, 'a') + "@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(62, 'd'), false},
      {"a@" + std::string(64, 'b') + ".example", false},
      {"", false},
      {"ann", false},
      {"@example.com", false},
      {"ann@", false},
      {"ann@@example.com", false},
      {"a@b@example.com", false},
      {"ann smith@example.com", false},
      {"ann@exa mple.com", false},
      {"ann@example.com\r\nRCPT TO:<evil@example.net>", false},
      {"ann@example.com>", false},
      {"<ann@example.com>", false},
      {"ann@example.com,bob@example.com", false},
      {"\"quoted\"@example.com", false},
      {"bücher@example.de", false},
      {"ann@bücher.de", false},
      {"ann@-example.com", false},
      {"ann@example-.com", false},
      {"ann@example..com", false},
      {"ann@example.com.", false},
      {"ann@exa_mple.com", false},
      {"ann@[300.0.0.1]", false},
      {"ann@[IPv6:nonsense]", false},
      {"ann\x00@example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_email_address(c.address), c.valid) << c.address;
}

// In SMTP a line holding a single dot ends the message. A dot at the start of a line is therefore
// doubled, and the server takes the extra one off again; dots elsewhere stay as they are.
TEST(SmtpData, DotStuffingAndLineEnds) {
  // For example, "a\n.\nb" has the lines a, dot and b. They become a, two dots and b, each with CR
  // LF, and then the closing dot. A last line without an end gets one first, so that the closing
  // dot stands on its own line.
  const struct {
    std::string message;
    std::string data;
  } cases[] = {
      {"a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
      {"a\r\nb", "a\r\nb\r\n.\r\n"},
      {".start\r\n", "..start\r\n.\r\n"},
      {"x\r\n.\r\ny\r\n", "x\r\n..\r\ny\r\n.\r\n"},
      {"x\r\n..two\r\n", "x\r\n...two\r\n.\r\n"},
      {"mid.dle\r\n", "mid.dle\r\n.\r\n"},
      // Bare line ends become CR LF, so no "\n.\n" can end the data early anywhere.
      {"a\n.\nb", "a\r\n..\r\nb\r\n.\r\n"},
      {"a\r.\rb\r\n", "a\r\n..\r\nb\r\n.\r\n"},
      {"", ".\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(data_section(c.message), c.data) << c.message;
}

TEST(SmtpAuth, MechanismOrderAndResponses) {
  using M = std::optional<Mechanism>;
  // PLAIN is preferred to LOGIN whatever order they are offered in.
  EXPECT_EQ(choose_mechanism(false, {"LOGIN", "PLAIN", "XOAUTH2"}), M(Mechanism::Plain));
  EXPECT_EQ(choose_mechanism(false, {"LOGIN", "CRAM-MD5"}), M(Mechanism::Login));
  // A password is never sent by XOAUTH2, so here nothing fits and no mechanism is chosen.
  EXPECT_EQ(choose_mechanism(false, {"XOAUTH2", "CRAM-MD5"}), M());
  EXPECT_EQ(choose_mechanism(false, {}), M());
  EXPECT_EQ(choose_mechanism(true, {"PLAIN", "LOGIN", "XOAUTH2"}), M(Mechanism::Xoauth2));
  // The same holds the other way: a token isn't tried as a password.
  EXPECT_EQ(choose_mechanism(true, {"PLAIN", "LOGIN"}), M());
  // The length is given because the text begins with a zero byte, where a plain C string would
  // end: 1 + 3 + 1 + 2 = 7 bytes.
  EXPECT_EQ(base64_decode(plain_response("ann", "pw")), std::string("\0ann\0pw", 7));
  // The expected text is split after \x01 because the "a" of "auth" is a hex digit and would
  // otherwise be read as part of the escape.
  EXPECT_EQ(base64_decode(xoauth2_response("ann@example.com", "tok")),
            "user=ann@example.com\x01" "auth=Bearer tok\x01\x01");
}

// The spaces around the username are there on purpose: the transport test checks that they
// survive. Leaving out `auth` makes it a password account.
Account account(std::string host, uint16_t port, Security security, std::optional<Auth> auth = std::nullopt) {
  Account a;
  a.id = "acc-1";
  a.email = "ann@example.com";
  a.username = " ann ";
  a.imap = {"imap.example.com", 993, Security::Tls};
  a.smtp = {std::move(host), port, security};
  a.auth = auth;
  return a;
}

// Takes the error by value and returns it, so a table row can add a cause in one expression.
Error with_cause(Error e, Cause c) {
  e.causes.push_back(std::move(c));
  return e;
}

Cause tls_client(std::string text) {
  Cause c;
  c.kind = Cause::Kind::TlsClient;
  c.text = std::move(text);
  return c;
}

// A reply from the server decides before the connection settings do: 530, 534 and 535 mean a
// rejected sign-in, and other failures are passed on in the server's words. Without a reply, the
// causes, the port and the error's text choose between a time-out, a TLS failure and an
// unreachable server.
TEST(SmtpErrors, MapToTheUsersText) {
  // The host has outer spaces, and the errors expected for it name the trimmed host.
  const Account tls465 = account(" smtp.example.com ", 465, Security::Tls);
  const Account token = account("smtp.example.com", 465, Security::Tls, Auth::Xoauth2);
  // The next three accounts pair a port with the other kind of security. When connecting fails on
  // such a pair, the result is a TLS failure, so that the user is pointed to the port and security
  // settings.
  const Account tls587 = account("smtp.example.com", 587, Security::Tls);
  const Account tls25 = account("smtp.example.com", 25, Security::Tls);
  const Account starttls465 = account("smtp.example.com", 465, Security::Starttls);
  const Account starttls587 = account("smtp.example.com", 587, Security::Starttls);
  const Account gmail = account("smtp.gmail.com", 465, Security::Tls);
  const auto reply = [](uint16_t code, std::string text) { return Error::reply(Reply{code, {std::move(text)}}); };
  const auto timed_out = io_cause(asio::error::timed_out);
  const auto reset = io_cause(asio::error::connection_reset);
  // An input/output cause whose code is in the SSL category counts as a TLS failure, and its own
  // text is passed on.
  const auto ssl_io = io_cause(std::error_code(336130315, asio::error::get_ssl_category()));
  const std::string host = "smtp.example.com";

  // The expected text shows what each kind of error adds: "TLS error: " or "connection error: " in
  // front, and nothing for a protocol error. A word like "Handshake" is found in any case, and the
  // text comes out in lower case. On a matching port, a plain connection failure is reported as an
  // unreachable server.
  const struct {
    const char* what;
    Account account;
    Error failure;
    MailError expected;
  } cases[] = {
      {"535", tls465, reply(535, "5.7.8 bad credentials"), MailError::auth_rejected(host, false)},
      {"534", tls465, reply(534, "5.7.9 web login required"), MailError::auth_rejected(host, false)},
      {"530", starttls587, reply(530, "5.7.0 must authenticate"), MailError::auth_rejected(host, false)},
      {"535 with a token", token, reply(535, "x"), MailError::auth_rejected(host, true)},
      {"535 at Gmail", gmail, reply(535, "x"), MailError::auth_rejected("smtp.gmail.com", false)},
      {"550", tls465, reply(550, "5.1.1 <x@y>: Recipient address rejected"),
       MailError::refused("5.1.1 <x@y>: Recipient address rejected")},
      {"451", starttls587, reply(451, "4.3.0 try later"), MailError::refused("4.3.0 try later")},
      {"a reply on a TLS port mismatch still is a reply", tls587, reply(554, "no"), MailError::refused("no")},
      {"reply text holding \"): \"", tls465, reply(550, "bad (really): no"), MailError::refused("bad (really): no")},
      {"timed-out read", tls465, Error::connection("reading: timed out", {timed_out}), MailError::timed_out(host)},
      // The first input/output cause ends the first walk; the walk over all causes finds the time-out.
      {"timed out behind a reset", tls465, Error::connection("x", {reset, timed_out}), MailError::timed_out(host)},
      {"TLS failure", tls465, Error::tls("certificate verify failed: unable to get local issuer certificate"),
       MailError::tls_failed(host, 465, "TLS error: certificate verify failed: unable to get local issuer certificate")},
      {"no STARTTLS", starttls587, Error::tls("the server does not offer STARTTLS"),
       MailError::tls_failed(host, 587, "TLS error: the server does not offer STARTTLS")},
      {"a TLS client cause", tls465, with_cause(Error::protocol("x"), tls_client("bad record mac")),
       MailError::tls_failed(host, 465, "bad record mac")},
      {"an I/O error wrapping TLS", tls465, Error::connection("reading", {ssl_io}),
       MailError::tls_failed(host, 465, ssl_io.text)},
      {"refused on tls/587", tls587, Error::connection("connecting: the server could not be reached"),
       MailError::tls_failed(host, 587, "connection error: connecting: the server could not be reached")},
      {"refused on tls/25", tls25, Error::connection("x"), MailError::tls_failed(host, 25, "connection error: x")},
      {"refused on starttls/465", starttls465, Error::connection("x"), MailError::tls_failed(host, 465, "connection error: x")},
      {"text naming a handshake", starttls587, Error::protocol("Handshake trouble"),
       MailError::tls_failed(host, 587, "handshake trouble")},
      {"refused on tls/465", tls465, Error::connection("x", {reset}), MailError::unreachable(host)},
      {"no common mechanism", starttls587, Error::protocol("no sign-in mechanism in common with the server"),
       MailError::unreachable(host)},
      {"broken reply", tls465, Error::protocol("the server's reply could not be read"), MailError::unreachable(host)},
  };
  for (const auto& c : cases) EXPECT_EQ(map_smtp_error(c.account, c.failure), c.expected) << c.what;
}

TEST(SmtpEnvelope, RecipientsAndChecks) {
  // Eight entries become four recipients. The two blank ones are dropped, and bob and Carol in the
  // later lists repeat earlier addresses apart from case. The first spelling is kept, in the order
  // To, Cc, Bcc.
  OutMessage m;
  m.from = {"Ann", " ann@example.com \n"};
  m.to = {{"", "Bob@Example.org"}, {"", ""}, {"", " carol@example.org\r\n"}};
  m.cc = {{"", "bob@example.ORG"}, {"", "dave@example.org"}};
  m.bcc = {{"", "Carol@example.org"}, {"", "eve@example.org"}, {"", "  "}};
  EXPECT_EQ(envelope_recipients(m), (std::vector<std::string>{"Bob@Example.org", "carol@example.org", "dave@example.org",
                                                               "eve@example.org"}));
  auto envelope = make_envelope(m, envelope_recipients(m));
  ASSERT_TRUE(envelope) << mail_error_text(envelope.error());
  // The sender is trimmed as well, here of a space on either side and a line break.
  EXPECT_EQ(envelope->from, "ann@example.com");
  EXPECT_EQ(envelope->to.size(), 4u);

  const auto text = [](const OutMessage& msg, std::vector<std::string> recipients) {
    auto e = make_envelope(msg, std::move(recipients));
    return e ? std::string("ok") : mail_error_text(e.error());
  };
  OutMessage bad_sender = m;
  // This line break is inside the address, so trimming cannot remove it and the check must refuse
  // it. The recipient list below is bad too, which shows that the sender is checked first.
  bad_sender.from.email = "ann@exa\nmple.com";
  EXPECT_EQ(text(bad_sender, {"bob@example.org", "x y@z"}), "\"ann@exa\nmple.com\" isn't a valid email address.");
  // Only the first bad recipient is named.
  EXPECT_EQ(text(m, {"bob@example.org", "x y@z", "also bad"}), "\"x y@z\" isn't a valid email address.");
  EXPECT_EQ(text(m, {}), "Add at least one recipient.");
  OutMessage nobody;
  nobody.from = m.from;
  // A name without an address is no recipient, so this message would end in the "Add at least one
  // recipient." error above.
  nobody.to = {{"Name only", ""}};
  EXPECT_TRUE(envelope_recipients(nobody).empty());
}

// The host is trimmed but the username is passed on as stored, since its spaces may belong to it.
TEST(SmtpTransport, SettingsFromTheAccount) {
  auto t = smtp_transport(account("  smtp.example.com\t", 587, Security::Starttls, Auth::Xoauth2), "token-1");
  ASSERT_TRUE(t) << mail_error_text(t.error());
  EXPECT_EQ(t->settings.host, "smtp.example.com");
  EXPECT_EQ(t->settings.port, 587);
  EXPECT_EQ(t->settings.security, Security::Starttls);
  EXPECT_EQ(t->settings.ehlo_name, "[127.0.0.1]");
  EXPECT_EQ(t->settings.username, " ann ");
  EXPECT_EQ(t->settings.secret, "token-1");
  // Set from the account's sign-in kind; it tells the client that the secret is a token and not a
  // password.
  EXPECT_TRUE(t->settings.token);
  // Three limits of different reach: 20 seconds for a step, 600 for a delivery and 40 for a
  // connection test.
  EXPECT_EQ(t->settings.step_cap, std::chrono::seconds(20));
  EXPECT_EQ(t->timeouts.delivery, std::chrono::seconds(600));
  EXPECT_EQ(t->timeouts.test, std::chrono::seconds(40));
  ASSERT_TRUE(t->settings.tls);
  // Without a trust anchor no server's certificate could be verified.
  EXPECT_GE(t->settings.tls->anchors, 1u);
  // IP addresses are accepted as server names, IPv6 without square brackets.
  EXPECT_TRUE(smtp_transport(account("127.0.0.1", 465, Security::Tls), "pw"));
  EXPECT_TRUE(smtp_transport(account("::1", 465, Security::Tls), "pw"));

  const auto text = [](Account a) {
    auto r = smtp_transport(a, "pw");
    return r ? std::string("ok") : mail_error_text(r.error());
  };
  EXPECT_EQ(text(account("", 465, Security::Tls)), "Enter a valid server name and port.");
  EXPECT_EQ(text(account("smtp example.com", 465, Security::Tls)), "Enter a valid server name and port.");
  // The argument reader lets port 0 through, so it is turned down here, before any connection is
  // tried.
  EXPECT_EQ(text(account("smtp.example.com", 0, Security::Tls)), "Enter a valid server name and port.");
  // The all-digit last label gets past the first name check but fails when the secure connection
  // is prepared, so the user sees the TLS text, with the host trimmed.
  EXPECT_EQ(text(account(" smtp.example.123 ", 465, Security::Tls)),
            "Couldn't open a secure connection to smtp.example.123 on port 465. Check the port and the security "
            "setting (SSL/TLS or STARTTLS).");
}

TEST(SmtpSentCopy, ProvidersThatFileSentMailThemselves) {
  const struct {
    std::string host;
    bool saves;
  } cases[] = {
      {"imap.gmail.com", true},
      {" IMAP.GMAIL.COM ", true},
      {"gmail.com", true},
      {"imap.googlemail.com", true},
      {"outlook.office365.com", true},
      {"Outlook.Office365.com", true},
      {"imap.notgmail.com", false},
      {"gmail.com.example.net", false},
      {"imap.outlook.office365.com", false},
      {"imap.example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(provider_saves_sent(c.host), c.saves) << c.host;
}

}  // namespace
