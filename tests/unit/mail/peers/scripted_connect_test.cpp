// Opening a session against a scripted server: the wire cases a real server does not produce.
#include <gtest/gtest.h>

#include "print.h"
#include "mail/base64.h"
#include "mail/imap/connect.h"
#include "peers/async.h"
#include "peers/environment.h"
#include "peers/fake_server.h"

namespace {

using namespace pelora::mail;
using namespace pelora::mail::testing;
using namespace std::chrono_literals;

// Each step's cap: short, so that a silent server's case ends soon, and long enough for a step of
// a busy machine. A server's own waits for the client to hang up end as soon as it does.
constexpr auto kShortCap = std::chrono::milliseconds(2000);

// Only the IMAP half matters here, since these tests call nothing but connect_imap; the SMTP entry
// is filler. Without auth the scripts below expect LOGIN, and with Auth::Xoauth2 they expect
// AUTHENTICATE XOAUTH2.
Account account(uint16_t port, Security security, std::optional<Auth> auth = std::nullopt) {
  Account a;
  a.id = "acc";
  a.email = "ann@example.com";
  a.username = "ann";
  a.imap = {"localhost", port, security};
  a.smtp = {"localhost", 1, Security::Tls};
  a.auth = auth;
  return a;
}

FakeConn::TlsOptions good_tls() { return {peers().cert_file, peers().key_file}; }

// The server side of the CAPABILITY step.
void serve_capability(FakeConn& c, const std::string& capabilities = "IMAP4rev1") {
  // The reply must carry the client's own tag, so it is cut from the line read: "a2 CAPABILITY"
  // gives "a2" and the completion "a2 OK done". An empty line means that no command came, and the
  // script stops.
  const std::string caps = c.read_line();
  if (caps.empty()) return;
  c.send("* CAPABILITY " + capabilities + "\r\n" + caps.substr(0, caps.find(' ')) + " OK done\r\n");
}

// The server side of a sign-in after TLS: answers LOGIN and CAPABILITY.
void serve_sign_in(FakeConn& c, const std::string& capabilities = "IMAP4rev1") {
  // The tag is echoed as in serve_capability, so this works whatever number the client has
  // reached.
  const std::string login = c.read_line();
  if (login.empty()) return;
  c.send(login.substr(0, login.find(' ')) + " OK Logged in\r\n");
  serve_capability(c, capabilities);
}

// Plain-text bytes that follow the tagged OK must be dropped before the handshake. If they were
// kept, they would either spoil the handshake or pass as answers given under TLS, such as the
// stray "3 EXISTS".
TEST(ScriptedStartTls, BytesAfterTheTaggedOkNeverReachTls) {
  PELORA_REQUIRE_PEERS();
  FakeServer server([](FakeConn& c) {
    c.send("* OK ready\r\n");
    // STARTTLS has a tag of its own, "b0"; the commands after the handshake count from "a1", as
    // the transcript at the end of this test shows.
    if (c.read_line() != "b0 STARTTLS\r\n") return;
    // Sent in one packet with the OK: anything taken for TLS data would break the handshake.
    c.send("b0 OK Begin TLS now\r\n* 3 EXISTS\r\nGARBAGE\r\n");
    if (!c.start_tls(good_tls())) return;
    serve_sign_in(c, "IMAP4rev1 UIDPLUS move AUTH=PLAIN");
  });
  Loop loop;
  auto r = loop.run(connect_imap(account(server.port(), Security::Starttls), "pw", 2s));
  ASSERT_TRUE(r) << mail_error_text(r.error());
  // Names are compared in upper case, so "move" comes back as "MOVE", and AUTH=PLAIN is left out
  // of the set.
  EXPECT_EQ(r->capabilities, (std::set<std::string>{"IMAP4REV1", "UIDPLUS", "MOVE"}));
  // The greeting was the plain one: no second greeting is awaited over TLS.
  EXPECT_EQ(server.finish(), "b0 STARTTLS\r\na1 LOGIN \"ann\" \"pw\"\r\na2 CAPABILITY\r\n");
}

// Each row scripts the plain-text part of a STARTTLS connection. A row with an empty expected goes
// on through the handshake and sign-in; the others must fail with exactly the given TLS detail.
TEST(ScriptedStartTls, RepliesAndGreetings) {
  PELORA_REQUIRE_PEERS();
  struct Case {
    const char* what;
    std::string greeting;
    std::string reply;       // after "b0 STARTTLS"; "<close>" closes, "<silence>" says nothing
    std::string expected;    // "" = success; else the TLS detail
    bool starttls_sent;
  };
  // Two details tell the failures apart. A refusal, a close or an unfit greeting gives "STARTTLS
  // refused", while running into the cap gives "no IMAP greeting". The "B0" reply falls in the
  // second group: tags are compared with case, so the client goes on waiting for "b0" as if
  // nothing had come.
  const Case cases[] = {
      {"untagged lines first", "* OK hi\r\n", "* OK still here\r\n+ what\r\nb\r\nb0 OK go\r\n", "", true},
      {"lower-case ok", "* OK hi\r\n", "b0 ok go\r\n", "", true},
      {"PREAUTH greeting", "* PREAUTH as ann\r\n", "b0 OK go\r\n", "", true},
      {"tagged NO", "* OK hi\r\n", "b0 NO not now\r\n", "STARTTLS refused", true},
      {"tagged BAD", "* OK hi\r\n", "b0 BAD what\r\n", "STARTTLS refused", true},
      {"closed before the reply", "* OK hi\r\n", "<close>", "STARTTLS refused", true},
      {"capital tag is not ours", "* OK hi\r\n", "B0 OK go\r\n", "no IMAP greeting", true},
      {"BYE greeting", "* BYE busy\r\n", "", "STARTTLS refused", false},
      {"greeting without a star", "OK hi\r\n", "", "STARTTLS refused", false},
      {"lower-case greeting", "* ok hi\r\n", "", "STARTTLS refused", false},
      {"empty greeting at the end", "<close>", "", "STARTTLS refused", false},
      {"no greeting at all", "<silence>", "", "no IMAP greeting", false},
  };
  for (const auto& c : cases) {
    FakeServer server([&c](FakeConn& conn) {
      if (c.greeting == "<close>") return;
      if (c.greeting == "<silence>") {
        // The server stays connected for longer than kShortCap, so the client's own limit ends the
        // case. Returning here would close the connection and turn silence into the "<close>" row.
        conn.closed_without_data(30000);
        return;
      }
      conn.send(c.greeting);
      if (!c.starttls_sent) {
        // After an unfit greeting the client should hang up by itself; waiting here leaves that
        // decision to it.
        conn.closed_without_data(30000);
        return;
      }
      if (conn.read_line() != "b0 STARTTLS\r\n") return;
      if (c.reply == "<close>") return;
      conn.send(c.reply);
      // No handshake follows in the failing rows, so the server only waits for the client to
      // leave.
      if (!c.expected.empty()) {
        conn.closed_without_data(30000);
        return;
      }
      if (conn.start_tls(good_tls())) serve_sign_in(conn);
    });
    Loop loop;
    auto r = loop.run(connect_imap(account(server.port(), Security::Starttls), "pw", kShortCap));
    if (c.expected.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << (r ? "" : mail_error_text(r.error()));
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), MailError::tls_failed("localhost", server.port(), c.expected)) << c.what;
    }
    const std::string sent = server.finish();
    // rfind with position 0 is a prefix test. It is compared with the flag in both directions:
    // rows with an unfit greeting fail if STARTTLS was sent, and the other rows fail if it was
    // not.
    EXPECT_EQ(sent.rfind("b0 STARTTLS\r\n", 0) == 0, c.starttls_sent) << c.what << ": " << sent;
  }
}

TEST(ScriptedStartTls, GreetingThatIsNotUtf8IsAReadFailure) {
  PELORA_REQUIRE_PEERS();
  FakeServer server([](FakeConn& c) {
    // 0xE9 opens a three-byte UTF-8 sequence, and the carriage return after it cannot continue
    // one, so the line is invalid. The result is "unreachable", not the TLS error that a readable
    // but unfit greeting gives in the table above.
    c.send("* OK caf\xE9\r\n");
    c.closed_without_data(30000);
  });
  Loop loop;
  auto r = loop.run(connect_imap(account(server.port(), Security::Starttls), "pw", kShortCap));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), MailError::unreachable("localhost"));
}

// With TLS from the first byte, the greeting has to arrive but its kind is not judged: BYE goes on
// to LOGIN here, whereas it ends a STARTTLS attempt. PREAUTH does not skip the sign-in either,
// which its row proves by having LOGIN refused.
TEST(ScriptedTls, GreetingOfAnyKindThenSignIn) {
  PELORA_REQUIRE_PEERS();
  struct Case {
    const char* what;
    std::string greeting;  // "<close>": closes after the handshake; "<silence>": says nothing
    std::string login_reply;
    std::optional<MailError> expected;
  };
  // A close before the greeting and a silent server give different errors, unreachable and timed
  // out, so the two scripts must not be mixed up.
  const Case cases[] = {
      {"OK greeting", "* OK ready\r\n", "OK in", std::nullopt},
      {"PREAUTH still signs in", "* PREAUTH ann\r\n", "NO [AUTHENTICATIONFAILED] no", MailError::auth_rejected("localhost", false)},
      {"BYE greeting goes on", "* BYE but\r\n", "OK in", std::nullopt},
      {"BAD to LOGIN", "* OK ready\r\n", "BAD what", MailError::auth_rejected("localhost", false)},
      {"closed before the greeting", "<close>", "", MailError::unreachable("localhost")},
      {"no greeting", "<silence>", "", MailError::timed_out("localhost")},
  };
  for (const auto& c : cases) {
    FakeServer server([&c](FakeConn& conn) {
      if (!conn.start_tls(good_tls())) return;
      if (c.greeting == "<close>") return;
      if (c.greeting == "<silence>") {
        conn.closed_without_data(30000);
        return;
      }
      conn.send(c.greeting);
      const std::string login = conn.read_line();
      if (login.empty()) return;
      // LOGIN is the first tagged command on this connection, so its tag can be written out as
      // "a1".
      conn.send("a1 " + c.login_reply + "\r\n");
      // In the rows that reach this point with an error expected, LOGIN has just been refused, so
      // no CAPABILITY command will follow.
      if (c.expected) return;
      serve_capability(conn);
    });
    Loop loop;
    auto r = loop.run(connect_imap(account(server.port(), Security::Tls), "pw", kShortCap));
    if (!c.expected) {
      EXPECT_TRUE(r) << c.what << ": " << (r ? "" : mail_error_text(r.error()));
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), *c.expected) << c.what << ": " << mail_error_text(r.error());
    }
    server.finish();
  }
}

// Arguments go out as IMAP quoted strings, in which a quote or a backslash takes a backslash
// before it. A line break has no form there and would end the command early, so the client must
// fail before it writes anything.
TEST(ScriptedSignIn, LoginQuotesItsArguments) {
  PELORA_REQUIRE_PEERS();
  struct Case {
    std::string username, password;
    std::string line;  // "" = nothing may be sent
  };
  // In the first row the password pa"ss\word travels as "pa\"ss\\word". An empty password is still
  // sent, as a pair of quotes.
  const Case cases[] = {
      {"ann", "pa\"ss\\word", "a1 LOGIN \"ann\" \"pa\\\"ss\\\\word\"\r\n"},
      {"ann smith", "", "a1 LOGIN \"ann smith\" \"\"\r\n"},
      {"ann", "line\nbreak", ""},
      {"ann", "carriage\rreturn", ""},
      {"a\nnn", "pw", ""},
  };
  for (const auto& c : cases) {
    FakeServer server([](FakeConn& conn) {
      if (!conn.start_tls(good_tls())) return;
      conn.send("* OK ready\r\n");
      const std::string login = conn.read_line(30000);
      // The rows with a line break end here: the client hangs up without a command, and the read
      // comes back empty.
      if (login.empty()) return;
      conn.send("a1 OK in\r\n");
      serve_capability(conn);
    });
    Loop loop;
    Account a = account(server.port(), Security::Tls);
    a.username = c.username;
    auto r = loop.run(connect_imap(a, c.password, kShortCap));
    const std::string sent = server.finish();
    if (c.line.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), MailErrorKind::ConnectionLost);
      EXPECT_EQ(mail_error_text(r.error()), "The connection to the mail server was lost. Try again.");
      EXPECT_EQ(sent, "");
      // The detail never carries the secret.
      EXPECT_EQ(r.error().text().find(c.password), c.password.empty() ? 0u : std::string::npos);
    } else {
      EXPECT_TRUE(r);
      // Only the first line is compared, with its CRLF kept by the + 2; the CAPABILITY command
      // comes after it.
      EXPECT_EQ(sent.substr(0, sent.find("\r\n") + 2), c.line);
    }
  }
}

TEST(ScriptedSignIn, Xoauth2AnswersTheChallengeOnceThenEmpty) {
  PELORA_REQUIRE_PEERS();
  // The literal is split after the first \x01 because a hex escape takes as many hex digits as
  // follow, and the "a" of "auth" is one of them.
  const std::string expected_response = base64_encode(std::string("user=ann\x01" "auth=Bearer tok-123\x01\x01"));
  EXPECT_EQ(xoauth2_response("ann", "tok-123"), expected_response);

  struct Case {
    const char* what;
    bool accept;
    std::string challenge_after_token;
    std::optional<MailError> expected;
  };
  const Case cases[] = {
      {"accepted", true, "", std::nullopt},
      {"error challenge then NO", false, base64_encode(R"({"status":"401","schemes":"bearer"})"),
       MailError::auth_rejected("localhost", true)},
  };
  // Both rows share the first two lines, the command and the token, and those are checked at the
  // end. Only the refused row has a third line.
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    // The script fills lines from the server's side, so the checks read it only after
    // server.finish().
    FakeServer server([&](FakeConn& conn) {
      if (!conn.start_tls(good_tls())) return;
      conn.send("* OK ready\r\n");
      lines.push_back(conn.read_line());
      // The empty challenge asks for the response. The client sends the token as a line of its own
      // here, not along with AUTHENTICATE.
      conn.send("+ \r\n");
      lines.push_back(conn.read_line());
      if (c.accept) {
        conn.send("a1 OK in\r\n");
        serve_capability(conn);
        return;
      }
      // A refused token is first answered with a challenge that carries the error. The client has
      // to reply with an empty line before the server gives its tagged NO; without that reply both
      // sides would wait.
      conn.send("+ " + c.challenge_after_token + "\r\n");
      lines.push_back(conn.read_line());
      conn.send("a1 NO [AUTHENTICATIONFAILED] invalid token\r\n");
    });
    Loop loop;
    auto r = loop.run(connect_imap(account(server.port(), Security::Tls, Auth::Xoauth2), "tok-123", kShortCap));
    server.finish();
    if (c.expected) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), *c.expected) << c.what;
      EXPECT_EQ(mail_error_text(r.error()), "localhost didn't accept the sign-in token. Sign in to the account again.");
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[2], "\r\n");
    } else {
      EXPECT_TRUE(r) << c.what;
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "a1 AUTHENTICATE XOAUTH2\r\n") << c.what;
    EXPECT_EQ(lines[1], expected_response + "\r\n") << c.what;
  }
}

// A challenge that cannot be decoded counts as a broken connection, not as a refused sign-in, so
// the user is not told that the token is wrong.
TEST(ScriptedSignIn, ChallengeThatIsNotBase64EndsTheConnection) {
  PELORA_REQUIRE_PEERS();
  FakeServer server([](FakeConn& conn) {
    if (!conn.start_tls(good_tls())) return;
    conn.send("* OK ready\r\n");
    conn.read_line();
    conn.send("+ not*base64!\r\n");
    conn.closed_without_data(30000);
  });
  Loop loop;
  auto r = loop.run(connect_imap(account(server.port(), Security::Tls, Auth::Xoauth2), "tok", kShortCap));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MailErrorKind::ConnectionLost);
  // The search is for "tok", so even the word "token" in the detail would fail this check.
  EXPECT_EQ(r.error().text().find("tok"), std::string::npos);
}

// LOGIN has succeeded by the time CAPABILITY runs out of time, so connect_imap still returns a
// session, with an empty set. The next command must then cope with the late answer to the
// abandoned one.
TEST(ScriptedSignIn, SilentCapabilityLeavesAWorkingSessionWithNoCapabilities) {
  PELORA_REQUIRE_PEERS();
  FakeServer server([](FakeConn& conn) {
    if (!conn.start_tls(good_tls())) return;
    conn.send("* OK ready\r\n");
    conn.read_line();
    conn.send("a1 OK in\r\n");
    conn.read_line();  // a2 CAPABILITY, answered only after the client gave up on it
    // Reading the NOOP first guarantees that the client has already given up on a2 when the late
    // answer is sent.
    const std::string noop = conn.read_line();
    // The completion of a2 is the dividing line: CAPABILITY comes before it and ends up among the
    // notices, while EXISTS comes after it and belongs to a3.
    conn.send("* CAPABILITY IMAP4rev1 LATE\r\na2 OK late\r\n* 4 EXISTS\r\na3 OK noop done\r\n");
    conn.closed_without_data(30000);
  });
  Loop loop;
  auto r = loop.run(connect_imap(account(server.port(), Security::Tls), "pw", kShortCap));
  ASSERT_TRUE(r) << mail_error_text(r.error());
  EXPECT_TRUE(r->capabilities.empty());
  ASSERT_TRUE(r->client->usable());
  auto noop = loop.run(r->client->run(imap::Command("NOOP")));
  ASSERT_TRUE(noop);
  EXPECT_EQ(noop->text, "noop done");
  // The late CAPABILITY answer is not the NOOP's; only what came after its completion is.
  ASSERT_EQ(noop->untagged.size(), 1u);
  EXPECT_EQ(noop->untagged[0].name, "EXISTS");
  ASSERT_EQ(r->client->notices().size(), 1u);
  EXPECT_EQ(r->client->notices()[0].name, "CAPABILITY");
  // Closing the client ends the server's wait for a hang-up, so finish() need not sit it out.
  r->client->close();
  server.finish();
}

// Here a3 completes while a2 is still open. The client must not hold back or set aside data while
// it waits for a2, and must still accept a2's completion when it arrives during a4.
TEST(ScriptedSignIn, CapabilityNeverAnsweredDoesNotSwallowLaterAnswers) {
  PELORA_REQUIRE_PEERS();
  FakeServer server([](FakeConn& conn) {
    if (!conn.start_tls(good_tls())) return;
    conn.send("* OK ready\r\n");
    conn.read_line();
    conn.send("a1 OK in\r\n");
    conn.read_line();  // a2 CAPABILITY: never answered in time
    conn.read_line();  // a3 NOOP
    conn.send("* 4 EXISTS\r\na3 OK noop done\r\n");
    conn.read_line();  // a4 NOOP; the answer to a2 turns up at last
    // The stale a2 completion must not end a4: "5 EXISTS" still has to reach the second NOOP.
    conn.send("a2 OK very late\r\n* 5 EXISTS\r\na4 OK\r\n");
    conn.closed_without_data(30000);
  });
  Loop loop;
  auto r = loop.run(connect_imap(account(server.port(), Security::Tls), "pw", kShortCap));
  ASSERT_TRUE(r) << mail_error_text(r.error());
  auto first = loop.run(r->client->run(imap::Command("NOOP")));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->untagged.size(), 1u);
  EXPECT_EQ(first->untagged[0].number, 4u);
  // No a2 completion has arrived yet, so "4 EXISTS" goes to the NOOP and nothing is set aside as a
  // notice.
  EXPECT_TRUE(r->client->notices().empty());
  auto second = loop.run(r->client->run(imap::Command("NOOP")));
  ASSERT_TRUE(second);
  ASSERT_EQ(second->untagged.size(), 1u);
  EXPECT_EQ(second->untagged[0].number, 5u);
  EXPECT_TRUE(r->client->usable());
  r->client->close();
  server.finish();
}

}  // namespace
