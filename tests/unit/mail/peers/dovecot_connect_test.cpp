// Opening sessions against real Dovecot servers on loopback.
#include <gtest/gtest.h>

#include "print.h"
#include "mail/imap/connect.h"
#include "mail/imap/decode.h"
#include "mail/imap/errors.h"
#include "peers/async.h"
#include "peers/environment.h"

namespace {

using namespace pelora::mail;
using namespace pelora::mail::testing;
using namespace std::chrono_literals;

// The step cap where the server answers: the program's own, as Dovecot signing in on a busy machine
// may take seconds.
constexpr auto kCap = kConnectStepCap;

// The port follows the security mode: Tls gets imaps_port, anything else imap_port. A test that
// wants the two to disagree overwrites imap.port afterwards. The host is passed on unchanged,
// spaces included, so any trimming the tests see happens behind connect_imap. These tests open no
// SMTP connection, so the smtp part is only filler.
Account account(const Dovecot& d, Security security, std::string host = "localhost") {
  Account a;
  a.id = "acc";
  a.email = "alice@example.test";
  a.username = d.user;
  a.imap = {std::move(host), security == Security::Tls ? d.imaps_port : d.imap_port, security};
  a.smtp = {"localhost", 1, Security::Tls};
  return a;
}

// at() throws for a name that SetUp did not start, so a new instance has to be added to its
// command line first. The reference points into the global peers and outlives the test.
const Dovecot& instance(const char* name) { return peers().dovecot.at(name); }

// Folder names and their special-use attributes, through the session's client.
asio::awaitable<std::vector<std::string>> list_folders(imap::Client& client) {
  // A refused or lost LIST gives an empty list, which the caller sees as a mismatch with the
  // expected folders.
  std::vector<std::string> out;
  auto done = imap::expect_ok(co_await client.run(imap::Command("LIST").string("").string("*")));
  if (!done) co_return out;
  for (const auto& r : done->untagged) {
    // Untagged answers that don't decode as LIST are skipped.
    if (auto e = imap::decode_list(r)) {
      std::string entry = e->name;
      for (const auto& a : e->attributes) {
        // The child attributes describe the tree and not the folder's use, so they are dropped:
        // "Archive" with \HasNoChildren and \Archive becomes "Archive \Archive".
        if (a != "\\HasNoChildren" && a != "\\HasChildren") entry += " " + a;
      }
      out.push_back(entry);
    }
  }
  co_return out;
}

TEST(DovecotSignIn, BothSecurityModesAndEveryFormOfTheHost) {
  PELORA_REQUIRE_PEERS();
  const Dovecot& d = instance("main");
  for (Security security : {Security::Tls, Security::Starttls}) {
    // Padded, IPv4 and IPv6 forms must all sign in under both modes, which makes eight sessions.
    for (const char* host : {"localhost", "  localhost\t", "127.0.0.1", "::1"}) {
      // Declared before r, so the session is destroyed while its loop still exists. The listing
      // below runs on this same loop.
      Loop loop;
      auto r = loop.run(connect_imap(account(d, security, host), d.password, kCap));
      ASSERT_TRUE(r) << host << " " << display_name(security) << ": " << mail_error_text(r.error());
      EXPECT_TRUE(r->capabilities.count("IMAP4REV1"));
      EXPECT_TRUE(r->capabilities.count("UIDPLUS"));
      EXPECT_TRUE(r->capabilities.count("MOVE"));
      // rfind with position 0 yields 0 only when the entry starts with "AUTH=". Dovecot offers
      // those entries before sign-in, so finding one would mean that the capabilities were not
      // read again afterwards.
      for (const auto& c : r->capabilities) EXPECT_NE(c.rfind("AUTH=", 0), 0u) << c;
      auto folders = loop.run(list_folders(*r->client));
      // The server lists folders in no fixed order. The sort is by bytes, which puts "INBOX"
      // between "Drafts" and "Junk".
      std::sort(folders.begin(), folders.end());
      EXPECT_EQ(folders, (std::vector<std::string>{"Archive \\Archive", "Drafts \\Drafts", "INBOX", "Junk \\Junk",
                                                   "Sent \\Sent", "Trash \\Trash"}));
    }
  }
}

TEST(DovecotSignIn, ServerWithoutMoveAndUidplus) {
  PELORA_REQUIRE_PEERS();
  const Dovecot& d = instance("basic");
  Loop loop;
  auto r = loop.run(connect_imap(account(d, Security::Tls), d.password, kCap));
  ASSERT_TRUE(r) << mail_error_text(r.error());
  EXPECT_TRUE(r->capabilities.count("IMAP4REV1"));
  // The two positive checks show that a real capability list arrived; with an empty one the checks
  // for absence below would pass for no reason.
  EXPECT_TRUE(r->capabilities.count("SPECIAL-USE"));
  EXPECT_FALSE(r->capabilities.count("MOVE"));
  EXPECT_FALSE(r->capabilities.count("UIDPLUS"));
}

TEST(DovecotSignIn, PasswordWithQuotesBackslashAndNonAsciiLetters) {
  PELORA_REQUIRE_PEERS();
  const Dovecot& d = instance("main");
  for (Security security : {Security::Tls, Security::Starttls}) {
    Loop loop;
    Account a = account(d, security);
    // Only the user name is swapped; ports and host stay those of the main instance. The matching
    // password must go with it.
    a.username = d.tricky_user;
    auto r = loop.run(connect_imap(a, d.tricky_password, kCap));
    EXPECT_TRUE(r) << display_name(security) << ": " << (r ? "" : mail_error_text(r.error()));
  }
}

TEST(DovecotSignIn, RefusedSignInNamesTheHost) {
  PELORA_REQUIRE_PEERS();
  const Dovecot& d = instance("main");
  for (Security security : {Security::Tls, Security::Starttls}) {
    Loop loop;
    // The added "x" makes the password wrong, and the spaces around the host must be gone from the
    // error, which names plain "localhost".
    auto r = loop.run(connect_imap(account(d, security, " localhost "), d.password + "x", kCap));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), MailError::auth_rejected("localhost", false));
    EXPECT_EQ(mail_error_text(r.error()), "localhost refused the user name or password. Check them and try again.");
  }
  // The server offers no XOAUTH2: the token is refused.
  Loop loop;
  Account a = account(d, Security::Tls);
  a.auth = Auth::Xoauth2;
  auto r = loop.run(connect_imap(a, "token", kCap));
  ASSERT_FALSE(r);
  EXPECT_EQ(mail_error_text(r.error()), "localhost didn't accept the sign-in token. Sign in to the account again.");
}

TEST(DovecotSignIn, WrongSecurityForThePort) {
  PELORA_REQUIRE_PEERS();
  const Dovecot& d = instance("main");
  // Nothing but the step cap can end the first case, so it gets a short one. The second case keeps
  // kCap because the server does answer.
  const auto short_cap = std::chrono::milliseconds(500);
  {
    // STARTTLS to the port that speaks TLS at once: no greeting ever comes.
    Loop loop;
    Account a = account(d, Security::Starttls);
    // The account keeps Starttls while the port becomes the one for immediate TLS. Each side then
    // waits for the other to speak first.
    a.imap.port = d.imaps_port;
    auto r = loop.run(connect_imap(a, d.password, short_cap));
    ASSERT_FALSE(r);
    // The whole error is compared, including the detail "no IMAP greeting", which the user's text
    // below doesn't show.
    EXPECT_EQ(r.error(), MailError::tls_failed("localhost", d.imaps_port, "no IMAP greeting"));
    EXPECT_EQ(mail_error_text(r.error()),
              "Couldn't open a secure connection to localhost on port " + std::to_string(d.imaps_port) +
                  ". Check the port and the security setting (SSL/TLS or STARTTLS).");
  }
  {
    // TLS to the plain port: the greeting comes in clear text.
    Loop loop;
    Account a = account(d, Security::Tls);
    a.imap.port = d.imap_port;
    auto r = loop.run(connect_imap(a, d.password, kCap));
    ASSERT_FALSE(r);
    // Only the kind and the user's text are checked here; the detail of the failed handshake is
    // left open.
    EXPECT_EQ(r.error().kind(), MailErrorKind::TlsFailed);
    EXPECT_EQ(mail_error_text(r.error()),
              "Couldn't open a secure connection to localhost on port " + std::to_string(d.imap_port) +
                  ". Check the port and the security setting (SSL/TLS or STARTTLS).");
  }
}

TEST(DovecotSignIn, CertificatesThatAreNotValid) {
  PELORA_REQUIRE_PEERS();
  const std::string text = "The security certificate of localhost isn't valid, so the connection was stopped. "
                           "Check the server name.";
  struct Case {
    const char* instance;
    Security security;
    std::string host;
  };
  // Starttls is covered as well because there the certificate is checked only after a clear-text
  // start, and must stop the connection just the same.
  const Case cases[] = {
      {"expired", Security::Tls, "localhost"},
      {"expired", Security::Starttls, "localhost"},
      {"wrong-name", Security::Tls, "localhost"},
      {"wrong-name", Security::Tls, "127.0.0.1"},  // the certificate names no address
      {"self-signed", Security::Tls, "localhost"},
      {"self-signed", Security::Starttls, "::1"},
  };
  for (const auto& c : cases) {
    const Dovecot& d = instance(c.instance);
    Loop loop;
    auto r = loop.run(connect_imap(account(d, c.security, c.host), d.password, kCap));
    ASSERT_FALSE(r) << c.instance;
    EXPECT_EQ(r.error().kind(), MailErrorKind::TlsFailed) << c.instance;
    // A wrong port also gives TlsFailed, so the kind alone can't tell the two apart. The error's
    // own text has to mention the certificate.
    EXPECT_NE(r.error().text().find("certificate"), std::string::npos) << r.error().text();
    std::string expected = text;
    // The 9 is the length of "localhost". For the host "::1" the sentence becomes "The security
    // certificate of ::1 isn't valid, ...".
    expected.replace(expected.find("localhost"), 9, c.host);
    EXPECT_EQ(mail_error_text(r.error()), expected) << c.instance << " " << c.host;
  }
}

TEST(DovecotSignIn, NamesThatCannotBeUsed) {
  PELORA_REQUIRE_PEERS();
  const Dovecot& d = instance("main");
  struct Case {
    std::string host;
    uint16_t port;
    MailError expected;
  };
  // Spaces around a host are accepted elsewhere, but one inside it is not. An empty host and port
  // 0 share that same message, while the last two rows show names that fail with errors of their
  // own.
  const Case cases[] = {
      {"local host", d.imaps_port, MailError::invalid("Enter a valid server name and port.")},
      {"", d.imaps_port, MailError::invalid("Enter a valid server name and port.")},
      {"localhost", 0, MailError::invalid("Enter a valid server name and port.")},
      // Found by the resolver, but neither a DNS name nor an address literal for TLS.
      {"127.1", d.imaps_port, MailError::invalid("\"127.1\" isn't a valid server name.")},
      // Brackets are not an address literal: the look-up fails.
      {"[::1]", d.imaps_port, MailError::unreachable("[::1]")},
  };
  for (const auto& c : cases) {
    Loop loop;
    Account a = account(d, Security::Tls, c.host);
    // Replaces the port chosen by account(), so that the row with port 0 really reaches
    // connect_imap as 0.
    a.imap.port = c.port;
    auto r = loop.run(connect_imap(a, d.password, kCap));
    ASSERT_FALSE(r) << c.host;
    EXPECT_EQ(r.error(), c.expected) << c.host << ": " << mail_error_text(r.error());
  }
}

}  // namespace
