#include "mail/smtp/client.h"

#include <algorithm>
#include <optional>

#include <asio/buffer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "mail/base64.h"
#include "mail/net/tcp.h"
#include "mail/smtp/address.h"
#include "mail/smtp/auth.h"

namespace pelora::mail::smtp {

namespace {

using std::chrono::milliseconds;

// The message data goes out in blocks, each under the step cap: a slow but moving upload is not
// cut off, a stalled one is.
constexpr size_t kDataBlock = 64 * 1024;
// QUIT is a courtesy: its answer is not waited for long.
constexpr milliseconds kQuitCap{5'000};

// Rounded up: a cap made from it never ends before the deadline itself, so a step that runs out
// of time there is seen as the deadline passing.
milliseconds remaining(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
  return std::max(left, milliseconds(0));
}

// The earlier of `deadline` and one step from now.
Clock::time_point step_deadline(const Settings& s, Clock::time_point deadline) {
  return std::min(deadline, Clock::now() + s.step_cap);
}

Error io_error(const std::string& what, const std::error_code& ec) {
  if (ec == asio::error::eof) return Error::connection(what + ": the server closed the connection", {io_cause(ec)});
  return Error::connection(what + ": " + ec.message(), {io_cause(ec)});
}

Error timed_out(const std::string& what) {
  return Error::connection(what + ": timed out", {io_cause(asio::error::timed_out)});
}

// A MailError of the TCP or TLS layer as a failure of this client.
Error from_mail_error(const MailError& e, const std::string& what) {
  switch (e.kind()) {
    case MailErrorKind::TimedOut: return timed_out(what);
    case MailErrorKind::TlsFailed: return Error::tls(e.text());
    case MailErrorKind::Invalid: return Error::tls(e.text());
    default: return Error::connection(what + ": the server could not be reached");
  }
}

// The reply when its code is of `expected_class` (2 for 2xx, 3 for 3xx); a negative reply as a
// reply failure; any other reply as a broken exchange.
Expected<Reply, Error> expect(Reply reply, int expected_class) {
  if (reply.code / 100 == expected_class) return reply;
  if (reply.code >= 400) return unexpected(Error::reply(reply));
  return unexpected(Error::protocol("unexpected reply (" + std::to_string(reply.code) + "): " + reply.text()));
}

class Connection {
 public:
  explicit Connection(TcpSocket socket) : plain_(std::move(socket)) {}
  explicit Connection(std::unique_ptr<TlsSocket> stream) : tls_(std::move(stream)) {}

  TcpSocket& socket() { return tls_ ? tls_->next_layer() : *plain_; }

  asio::awaitable<Expected<Reply, Error>> read_reply(Clock::time_point deadline) {
    for (;;) {
      Parsed parsed = parse_reply(buf_);
      if (auto* reply = std::get_if<Reply>(&parsed.result)) {
        buf_.erase(0, parsed.consumed);
        co_return std::move(*reply);
      }
      if (auto* broken = std::get_if<BrokenReply>(&parsed.result)) {
        co_return unexpected(Error::protocol("the server's reply could not be read: " + broken->why));
      }
      char chunk[4096];
      std::error_code ec;
      size_t n = 0;
      {
        SocketDeadline guard(socket(), deadline);
        if (tls_) {
          n = co_await tls_->async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
        } else {
          n = co_await plain_->async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
        }
        ec = guard.judge(ec);
      }
      if (ec) co_return unexpected(io_error("reading the server's reply", ec));
      buf_.append(chunk, n);
    }
  }

  asio::awaitable<Expected<Done, Error>> write(std::string_view bytes, Clock::time_point deadline) {
    std::error_code ec;
    {
      SocketDeadline guard(socket(), deadline);
      const auto buffer = asio::buffer(bytes.data(), bytes.size());
      if (tls_) {
        co_await asio::async_write(*tls_, buffer, asio::redirect_error(asio::use_awaitable, ec));
      } else {
        co_await asio::async_write(*plain_, buffer, asio::redirect_error(asio::use_awaitable, ec));
      }
      ec = guard.judge(ec);
    }
    if (ec) co_return unexpected(io_error("writing to the server", ec));
    co_return Done{};
  }

  // Writes one command line and reads its reply under one step.
  asio::awaitable<Expected<Reply, Error>> command(std::string line, Clock::time_point deadline) {
    line += "\r\n";
    auto written = co_await write(line, deadline);
    if (!written) co_return unexpected(std::move(written).error());
    co_return co_await read_reply(deadline);
  }

  // The TLS handshake over the plain connection after the server agreed to STARTTLS. Whatever the
  // server sent after its agreement is dropped: only what comes through TLS counts.
  asio::awaitable<Expected<Done, Error>> upgrade(const Settings& s, Clock::time_point deadline) {
    buf_.clear();
    auto stream = co_await tls_handshake(std::move(*plain_), s.host, s.port, remaining(deadline), *s.tls);
    plain_.reset();
    if (!stream) co_return unexpected(from_mail_error(stream.error(), "the TLS handshake"));
    tls_ = std::move(*stream);
    co_return Done{};
  }

 private:
  std::optional<TcpSocket> plain_;
  std::unique_ptr<TlsSocket> tls_;
  std::string buf_;
};

asio::awaitable<Expected<Extensions, Error>> ehlo(Connection& c, const Settings& s, Clock::time_point deadline) {
  auto reply = co_await c.command("EHLO " + s.ehlo_name, step_deadline(s, deadline));
  if (!reply) co_return unexpected(std::move(reply).error());
  auto ok = expect(std::move(*reply), 2);
  if (!ok) co_return unexpected(std::move(ok).error());
  co_return parse_ehlo(*ok);
}

asio::awaitable<Expected<Done, Error>> sign_in(Connection& c, const Settings& s, const Extensions& ext,
                                               Clock::time_point deadline) {
  const auto mechanism = choose_mechanism(s.token, ext.auth);
  if (!mechanism) {
    co_return unexpected(Error::protocol(ext.auth.empty() ? "the server offers no sign-in"
                                                          : "no sign-in mechanism in common with the server"));
  }
  std::string line = std::string("AUTH ") + mechanism_name(*mechanism);
  if (*mechanism == Mechanism::Plain) line += " " + plain_response(s.username, s.secret);
  if (*mechanism == Mechanism::Xoauth2) line += " " + xoauth2_response(s.username, s.secret);
  auto reply = co_await c.command(std::move(line), step_deadline(s, deadline));
  for (int step = 0; reply && reply->code == 334; ++step) {
    // PLAIN answers a challenge with its credentials (a server that wanted them without the
    // command); LOGIN gives the user name, then the secret; XOAUTH2 answers the server's error
    // report with an empty line, after which the server sends its final refusal.
    std::optional<std::string> answer;
    switch (*mechanism) {
      case Mechanism::Plain:
        if (step == 0) answer = plain_response(s.username, s.secret);
        break;
      case Mechanism::Login:
        if (step == 0) answer = base64_encode(s.username);
        if (step == 1) answer = base64_encode(s.secret);
        break;
      case Mechanism::Xoauth2:
        if (step == 0) answer = std::string();
        break;
    }
    if (!answer) {
      // Cancel the exchange; the server's answer to that no longer matters.
      co_await c.command("*", step_deadline(s, deadline));
      co_return unexpected(Error::protocol("an unexpected sign-in challenge"));
    }
    reply = co_await c.command(std::move(*answer), step_deadline(s, deadline));
  }
  if (!reply) co_return unexpected(std::move(reply).error());
  auto ok = expect(std::move(*reply), 2);
  if (!ok) co_return unexpected(std::move(ok).error());
  co_return Done{};
}

// Connects, secures the connection, greets and signs in.
asio::awaitable<Expected<std::unique_ptr<Connection>, Error>> open_session(const Settings& s,
                                                                           Clock::time_point deadline) {
  auto tcp = co_await open_tcp(s.host, s.port, std::min(s.step_cap, remaining(deadline)));
  if (!tcp) co_return unexpected(from_mail_error(tcp.error(), "connecting"));

  std::unique_ptr<Connection> conn;
  if (s.security == Security::Tls) {
    auto stream = co_await tls_handshake(std::move(*tcp), s.host, s.port, std::min(s.step_cap, remaining(deadline)),
                                         *s.tls);
    if (!stream) co_return unexpected(from_mail_error(stream.error(), "the TLS handshake"));
    conn = std::make_unique<Connection>(std::move(*stream));
  } else {
    conn = std::make_unique<Connection>(std::move(*tcp));
  }

  auto greeting = co_await conn->read_reply(step_deadline(s, deadline));
  if (!greeting) co_return unexpected(std::move(greeting).error());
  if (auto ok = expect(std::move(*greeting), 2); !ok) co_return unexpected(std::move(ok).error());

  auto ext = co_await ehlo(*conn, s, deadline);
  if (!ext) co_return unexpected(std::move(ext).error());

  if (s.security == Security::Starttls) {
    if (!ext->starttls) co_return unexpected(Error::tls("the server does not offer STARTTLS"));
    auto agreed = co_await conn->command("STARTTLS", step_deadline(s, deadline));
    if (!agreed) co_return unexpected(std::move(agreed).error());
    if (agreed->code / 100 != 2) {
      co_return unexpected(Error::tls("the server refused STARTTLS (" + std::to_string(agreed->code) + "): " +
                                      agreed->text()));
    }
    auto upgraded = co_await conn->upgrade(s, step_deadline(s, deadline));
    if (!upgraded) co_return unexpected(std::move(upgraded).error());
    // What the server announced before TLS no longer counts.
    ext = co_await ehlo(*conn, s, deadline);
    if (!ext) co_return unexpected(std::move(ext).error());
  }

  auto signed_in = co_await sign_in(*conn, s, *ext, deadline);
  if (!signed_in) co_return unexpected(std::move(signed_in).error());
  co_return std::move(conn);
}

asio::awaitable<void> quit(Connection& c, Clock::time_point deadline) {
  const auto until = std::min(deadline, Clock::now() + kQuitCap);
  co_await c.command("QUIT", until);
}

}  // namespace

std::string data_section(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 8);
  bool line_start = true;
  for (size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
      line_start = true;
      continue;
    }
    if (line_start && c == '.') out.push_back('.');
    out.push_back(c);
    line_start = false;
  }
  if (!line_start) out += "\r\n";
  out += ".\r\n";
  return out;
}

asio::awaitable<Expected<Done, Error>> deliver(const Settings& settings, const Envelope& envelope,
                                               std::string_view message, Clock::time_point deadline) {
  // The envelope goes into command lines: nothing but a plain address may get there.
  if (envelope.to.empty()) co_return unexpected(Error::protocol("an envelope without recipients"));
  if (!is_valid_email_address(envelope.from)) co_return unexpected(Error::protocol("an invalid sender address"));
  for (const auto& r : envelope.to) {
    if (!is_valid_email_address(r)) co_return unexpected(Error::protocol("an invalid recipient address"));
  }

  auto session = co_await open_session(settings, deadline);
  if (!session) co_return unexpected(std::move(session).error());
  Connection& c = **session;

  auto reply = co_await c.command("MAIL FROM:<" + envelope.from + ">", step_deadline(settings, deadline));
  if (!reply) co_return unexpected(std::move(reply).error());
  if (auto ok = expect(std::move(*reply), 2); !ok) co_return unexpected(std::move(ok).error());
  for (const auto& recipient : envelope.to) {
    reply = co_await c.command("RCPT TO:<" + recipient + ">", step_deadline(settings, deadline));
    if (!reply) co_return unexpected(std::move(reply).error());
    if (auto ok = expect(std::move(*reply), 2); !ok) co_return unexpected(std::move(ok).error());
  }
  reply = co_await c.command("DATA", step_deadline(settings, deadline));
  if (!reply) co_return unexpected(std::move(reply).error());
  if (auto ok = expect(std::move(*reply), 3); !ok) co_return unexpected(std::move(ok).error());

  const std::string data = data_section(message);
  for (size_t at = 0; at < data.size(); at += kDataBlock) {
    const std::string_view block = std::string_view(data).substr(at, kDataBlock);
    auto written = co_await c.write(block, step_deadline(settings, deadline));
    if (!written) co_return unexpected(std::move(written).error());
  }
  // The server may take its time to accept the message: only the delivery's deadline applies.
  reply = co_await c.read_reply(deadline);
  if (!reply) co_return unexpected(std::move(reply).error());
  if (auto ok = expect(std::move(*reply), 2); !ok) co_return unexpected(std::move(ok).error());

  co_await quit(c, deadline);
  co_return Done{};
}

asio::awaitable<Expected<bool, Error>> test_connection(const Settings& settings, Clock::time_point deadline) {
  auto session = co_await open_session(settings, deadline);
  if (!session) co_return unexpected(std::move(session).error());
  Connection& c = **session;
  auto reply = co_await c.command("NOOP", step_deadline(settings, deadline));
  const bool answered = reply && reply->code / 100 == 2;
  if (answered) co_await quit(c, deadline);
  co_return answered;
}

}  // namespace pelora::mail::smtp
