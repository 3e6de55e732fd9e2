// The IMAP client over a plain connection to a scripted server: limits, literals, refusals.
#include <gtest/gtest.h>

#include "print.h"
#include "mail/imap/client.h"
#include "mail/imap/errors.h"
#include "mail/net/tcp.h"
#include "peers/async.h"
#include "peers/fake_server.h"

namespace {

using namespace pelora::mail;
using namespace pelora::mail::imap;
using namespace pelora::mail::testing;
using namespace std::chrono_literals;

// Connects to the scripted server on the loopback address and wraps the socket in a Client without
// TLS; nullptr means that the connection failed. The parameters are values, so they live in the
// coroutine itself, which starts only when a Loop runs it.
asio::awaitable<std::unique_ptr<Client>> plain_client(uint16_t port, Limits limits = {}) {
  std::vector<asio::ip::tcp::endpoint> to{{asio::ip::make_address("127.0.0.1"), port}};
  auto socket = co_await connect_in_turn(to, Clock::now() + 2s, 2s);
  if (!socket) co_return nullptr;
  co_return std::make_unique<Client>(make_tcp_transport(std::move(*socket)), limits);
}

TEST(ImapClient, ServerThatBreaksTheLimitsLosesTheConnection) {
  Limits limits;
  limits.max_line = 4096;
  limits.max_literal = 1 << 20;
  limits.max_command = 8192;
  std::string many;
  // Each line is 12 bytes and well inside max_line, but 1000 of them make 12,000, past the 8192 of
  // max_command.
  for (int i = 0; i < 1000; ++i) many += "* 1 EXISTS\r\n";
  struct Case {
    const char* what;
    std::string answer;
  };
  // An announced size is judged before its data arrives: the first literal claims 4294967295 bytes
  // against a limit of 1 MiB, though only three follow. The endless line has 10,000 characters and
  // no line break, against a limit of 4096. The tag zz9 matches nothing, as the client's first tag
  // is a1.
  const Case cases[] = {
      {"huge literal", "* 1 FETCH (BODY[] {4294967295}\r\nabc"},
      {"literal number past 64 bits", "* 1 FETCH (BODY[] {184467440737095516160}\r\n"},
      {"endless line", std::string(10000, 'x')},
      {"garbage", "\x16\x03\x01 hello\r\n"},
      {"small responses past the command's budget", many},
      {"completion for a command never sent", "zz9 OK what\r\n"},
  };
  for (const auto& c : cases) {
    FakeServer server([&c](FakeConn& conn) {
      conn.read_line();
      conn.send(c.answer);
      conn.closed_without_data(2000);
    });
    Loop loop;
    auto client = loop.run(plain_client(server.port(), limits));
    ASSERT_TRUE(client);
    auto r = loop.run(client->run(Command("NOOP")));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, ClientError::Kind::Protocol) << c.what;
    EXPECT_FALSE(client->usable()) << c.what;
    const MailError e = from_imap_error(r.error());
    EXPECT_EQ(e.kind(), MailErrorKind::ConnectionLost) << c.what;
    // Nothing more is sent on a connection that is out of step.
    auto again = loop.run(client->run(Command("NOOP")));
    EXPECT_FALSE(again);
    client.reset();
    // The single NOOP in what the server received shows that the second run() failed without
    // writing anything.
    EXPECT_EQ(server.finish(), "a1 NOOP\r\n") << c.what;
  }
}

TEST(ImapClient, LiteralLimitForOneExchange) {
  FakeServer server([](FakeConn& conn) {
    conn.read_line();
    conn.send("* 1 FETCH (BODY[] {120}\r\n" + std::string(120, 'x') + ")\r\na1 OK\r\n");
    conn.read_line();
    conn.send("* 1 FETCH (BODY[] {121}\r\n" + std::string(121, 'x') + ")\r\na2 OK\r\n");
    conn.closed_without_data(2000);
  });
  Loop loop;
  auto client = loop.run(plain_client(server.port()));
  ASSERT_TRUE(client);
  // The limit is inclusive: a literal of 120 bytes passes and one of 121 doesn't. It is set once
  // and still holds for the second command.
  client->limit_literals(120);
  EXPECT_TRUE(loop.run(client->run(Command("FETCH").raw("1 BODY[]"))));
  auto over = loop.run(client->run(Command("FETCH").raw("1 BODY[]")));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, ClientError::Kind::Protocol);
  client.reset();
  server.finish();
}

TEST(ImapClient, RefusalsAndTheirTexts) {
  FakeServer server([](FakeConn& conn) {
    conn.read_line();
    conn.send("* 2 EXISTS\r\na1 NO [TRYCREATE] Mailbox \"Foo\" doesn't exist\r\n");
    conn.read_line();
    conn.send("a2 BAD\r\n");
    conn.read_line();
    conn.send("a3 OK [READ-WRITE] Select completed\r\n");
  });
  Loop loop;
  auto client = loop.run(plain_client(server.port()));
  ASSERT_TRUE(client);
  auto first = loop.run(client->run(Command("SELECT").string("Foo")));
  // A NO is a completed exchange, so run() returns a reply with its status, its code and the
  // untagged line that came before it. Only expect_ok() makes an error of it. The reply is moved
  // into that call, so the checks on first have to come before it.
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, Status::No);
  ASSERT_TRUE(first->code);
  EXPECT_EQ(first->code->name, "TRYCREATE");
  EXPECT_EQ(first->untagged.size(), 1u);
  auto refused = expect_ok(std::move(first));
  ASSERT_FALSE(refused);
  EXPECT_EQ(mail_error_text(from_imap_error(refused.error())),
            "The mail server refused the request: Mailbox \"Foo\" doesn't exist");

  auto bad = expect_ok(loop.run(client->run(Command("EXAMINE").string("x"))));
  ASSERT_FALSE(bad);
  // The server's BAD came without a text, so the message falls back to the status and "info:
  // None".
  EXPECT_EQ(mail_error_text(from_imap_error(bad.error())), "The mail server refused the request: code: Bad, info: None");

  // A refusal leaves the connection in order.
  EXPECT_TRUE(client->usable());
  auto ok = expect_ok(loop.run(client->run(Command("SELECT").string("INBOX"))));
  EXPECT_TRUE(ok);
  client.reset();
  // The three commands went over one connection with rising tags; a refusal doesn't restart the
  // count.
  EXPECT_EQ(server.finish(), "a1 SELECT \"Foo\"\r\na2 EXAMINE \"x\"\r\na3 SELECT \"INBOX\"\r\n");
}

TEST(ImapClient, FolderNameThatCannotBeSentSendsNothing) {
  FakeServer server([](FakeConn& conn) { conn.closed_without_data(2000); });
  Loop loop;
  auto client = loop.run(plain_client(server.port()));
  ASSERT_TRUE(client);
  // A quoted string can't hold a line feed, so the command is refused on the client's side before
  // its first byte is written. That is why the connection stays usable and the server receives
  // nothing.
  auto r = loop.run(client->run(Command("SELECT").string("In\nbox")));
  ASSERT_FALSE(r);
  EXPECT_EQ(mail_error_text(from_imap_error(r.error())),
            "Invalid folder or search text (invalid character in input: '\n').");
  EXPECT_TRUE(client->usable());
  client.reset();
  EXPECT_EQ(server.finish(), "");
}

TEST(ImapClient, LiteralsWaitForTheServer) {
  FakeServer server([](FakeConn& conn) {
    // A search text outside ASCII goes as a literal: the server must agree first.
    if (conn.read_line() != "a1 SEARCH CHARSET UTF-8 TEXT {6}\r\n") return;
    // Another line comes before the go-ahead: the client must keep it and send the literal only
    // after the line with "+".
    conn.send("* OK still thinking\r\n+ go ahead\r\n");
    if (conn.read_line() != "caf\xC3\xA9s\r\n") return;
    conn.send("* SEARCH 4 9\r\na1 OK done\r\n");
    // Refused before the literal: the command ends there.
    if (conn.read_line() != "a2 APPEND \"Drafts\" {5}\r\n") return;
    // A tagged NO in place of the go-ahead ends the command. The client must not send "hello" any
    // more, or the server would take it for the start of the next command.
    conn.send("a2 NO [OVERQUOTA] Quota exceeded\r\n");
    conn.read_line();
    conn.send("a3 OK noop\r\n");
  });
  Loop loop;
  auto client = loop.run(plain_client(server.port()));
  ASSERT_TRUE(client);
  // The {6} that the server expects counts bytes, not characters: the five letters take six bytes,
  // as the accented one takes two.
  auto search = loop.run(client->run(Command("SEARCH").raw("CHARSET UTF-8 TEXT").string("caf\xC3\xA9s")));
  ASSERT_TRUE(search);
  EXPECT_TRUE(search->ok());
  // The two are the OK sent before the go-ahead and the SEARCH line; the "+" line isn't among
  // them.
  ASSERT_EQ(search->untagged.size(), 2u);
  EXPECT_EQ(search->untagged[1].name, "SEARCH");

  auto append = loop.run(client->run(Command("APPEND").string("Drafts").literal("hello")));
  ASSERT_TRUE(append);
  EXPECT_EQ(append->status, Status::No);
  EXPECT_EQ(append->text, "Quota exceeded");
  auto noop = loop.run(client->run(Command("NOOP")));
  EXPECT_TRUE(noop && noop->ok());
  client.reset();
  server.finish();
}

TEST(ImapClient, DeadlineAndAClosedConnection) {
  FakeServer server([](FakeConn& conn) {
    conn.read_line();
    // An untagged OK doesn't complete a1, so the client goes on waiting until its deadline.
    conn.send("* OK working on it\r\n");
    // Silence: the client gives up; then the server hangs up.
    conn.read_line(30000);
  });
  Loop loop;
  auto client = loop.run(plain_client(server.port()));
  ASSERT_TRUE(client);
  client->set_deadline(Clock::now() + 200ms);
  auto r = loop.run(client->run(Command("NOOP")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ClientError::Kind::TimedOut);
  // Running out of time alone leaves usable() true, unlike the protocol errors above; it turns
  // false once the server has closed the connection.
  EXPECT_TRUE(client->usable());
  // The deadline is a point in time that has passed by now. Left in place, it could end the next
  // command as TimedOut before the closing is seen.
  client->clear_deadline();
  // This line ends the server's second read_line, the script returns, and the client finds the
  // connection closed instead of an answer.
  auto after = loop.run(client->run(Command("NOOP")));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, ClientError::Kind::Closed);
  EXPECT_FALSE(client->usable());
  client.reset();
  server.finish();
}

TEST(ImapClient, LiteralArrivingInPiecesAndOneThatStops) {
  // 200 KB of literal, more than one read of the client, sent in three pieces with pauses between.
  std::string body(200'000, 'x');
  // Each 997th byte gets a letter that depends on its position, so that a piece that is lost or
  // out of order shows up in the comparison.
  for (size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>('a' + i % 26);
  FakeServer server([&body](FakeConn& conn) {
    conn.read_line();
    // The pieces of 70,000, 100,000 and 30,000 bytes make up the 200,000 announced; the closing
    // bracket and the completion come only with the last.
    conn.send("* 1 FETCH (BODY[] {" + std::to_string(body.size()) + "}\r\n" + body.substr(0, 70'000));
    conn.hold(50);
    conn.send(body.substr(70'000, 100'000));
    conn.hold(50);
    conn.send(body.substr(170'000) + ")\r\na1 OK\r\n");
    // The second literal stops short: the client's deadline ends the wait.
    conn.read_line();
    conn.send("* 1 FETCH (BODY[] {100000}\r\n" + std::string(30'000, 'y'));
    conn.read_line(30000);
  });
  Loop loop;
  auto client = loop.run(plain_client(server.port()));
  ASSERT_TRUE(client);
  auto whole = loop.run(client->run(Command("FETCH").raw("1 BODY[]")));
  ASSERT_TRUE(whole && whole->ok());
  ASSERT_EQ(whole->untagged.size(), 1u);
  const Response& fetch = whole->untagged[0];
  EXPECT_EQ(fetch.name, "FETCH");
  ASSERT_EQ(fetch.data.size(), 1u);
  ASSERT_EQ(fetch.data[0].list.size(), 2u);
  // Element 0 of the list is the item's name and element 1 the literal. Comparing inside
  // EXPECT_TRUE keeps a mismatch from printing 200 KB.
  EXPECT_TRUE(fetch.data[0].list[1].text == body);

  // Set only now, so the pauses of the first fetch don't count against it. 30,000 of the announced
  // 100,000 bytes arrive and then nothing more, so the deadline has to work in the middle of a
  // literal too.
  client->set_deadline(Clock::now() + 200ms);
  auto stopped = loop.run(client->run(Command("FETCH").raw("1 BODY[]")));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ClientError::Kind::TimedOut);
  client.reset();
  server.finish();
}

}  // namespace
