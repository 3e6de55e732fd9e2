/*
 * Carries a fresh plain IMAP connection up to the point where the TLS handshake can begin. A
 * LineReader collects socket reads into lines, and starttls_upgrade() uses one for the greeting
 * and again, after writing the command, for the replies. One deadline, fixed at the start, covers
 * the whole exchange. Outcomes other than a tagged OK pass through one of two helpers that build
 * the MailError.
 */
#include "mail/imap/starttls.h"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "mail/net/connect_error.h"
#include "mail/text.h"

namespace pelora::mail::imap {

namespace {

// Checked only when no LF is buffered and before another read, so the buffer can reach 65536 +
// 4096 bytes before TooLong is reported.
constexpr size_t kMaxLine = 64 * 1024;

struct Line {
  enum class Kind { Line, End, TooLong, Failed } kind = Kind::Line;
  std::string text;  // with its LF
  IoFailure failure;
};

// Reads lines from the plain connection. Its buffer is dropped with it.
class LineReader {
 public:
  LineReader(TcpSocket& socket, Clock::time_point deadline) : socket_(socket), deadline_(deadline) {}

  asio::awaitable<Line> next() {
    for (;;) {
      // Buffered bytes are used before the socket is read again, since one read may bring several
      // lines: from "a\r\nb" this returns "a\r\n" and keeps "b" for the next call.
      const size_t lf = buf_.find('\n');
      if (lf != std::string::npos) {
        Line line;
        line.text = buf_.substr(0, lf + 1);
        buf_.erase(0, lf + 1);
        co_return line;
      }
      if (buf_.size() > kMaxLine) co_return Line{Line::Kind::TooLong, {}, {}};
      char chunk[4096];
      std::error_code ec;
      size_t n = 0;
      {
        SocketDeadline guard(socket_, deadline_);
        n = co_await socket_.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
        ec = guard.judge(ec);
      }
      // An orderly end of stream is kept apart from a failure because the caller reports it as a
      // refusal. An unfinished line still in the buffer is dropped.
      if (ec == asio::error::eof) co_return Line{Line::Kind::End, {}, {}};
      if (ec) co_return Line{Line::Kind::Failed, {}, {ec, ""}};
      buf_.append(chunk, n);
    }
  }

 private:
  TcpSocket& socket_;
  Clock::time_point deadline_;
  std::string buf_;
};

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

asio::awaitable<Expected<Done, MailError>> starttls_upgrade(TcpSocket& tcp, const std::string& host, uint16_t port,
                                                            std::chrono::milliseconds cap) {
  const auto deadline = Clock::now() + cap;
  const auto refused = [&] { return unexpected(MailError::tls_failed(host, port, "STARTTLS refused")); };
  // The timeout wording applies at every step, so a cap that runs out while waiting for the tagged
  // reply also reads "no IMAP greeting".
  const auto failed = [&](const IoFailure& f) -> Unexpected<MailError> {
    if (f.ec == asio::error::timed_out) return unexpected(MailError::tls_failed(host, port, "no IMAP greeting"));
    return unexpected(map_connect_error(host, port, f, false));
  };
  const IoFailure not_utf8{asio::error::invalid_argument, "the server sent a line that is not UTF-8"};

  LineReader reader(tcp, deadline);
  Line greeting = co_await reader.next();
  if (greeting.kind == Line::Kind::Failed) co_return failed(greeting.failure);
  if (greeting.kind != Line::Kind::Line) co_return refused();
  if (!is_valid_utf8(greeting.text)) co_return failed(not_utf8);
  if (!starts_with(greeting.text, "* OK") && !starts_with(greeting.text, "* PREAUTH")) co_return refused();

  static constexpr char kCommand[] = "b0 STARTTLS\r\n";
  std::error_code ec;
  {
    SocketDeadline guard(tcp, deadline);
    // The array's size counts the terminating NUL, so one is taken off and 13 bytes are sent.
    co_await asio::async_write(tcp, asio::buffer(kCommand, sizeof kCommand - 1),
                               asio::redirect_error(asio::use_awaitable, ec));
    ec = guard.judge(ec);
  }
  if (ec) co_return failed({ec, ""});

  for (;;) {
    Line line = co_await reader.next();
    if (line.kind == Line::Kind::Failed) co_return failed(line.failure);
    if (line.kind != Line::Kind::Line) co_return refused();
    if (!is_valid_utf8(line.text)) co_return failed(not_utf8);
    // Untagged lines may come before the reply. They do not extend the deadline, so a server that
    // keeps sending them still runs into the cap.
    if (!starts_with(line.text, "b0 ")) continue;
    if (starts_with(ascii_upper(std::string_view(line.text).substr(3)), "OK")) co_return Done{};
    co_return refused();
  }
  // The reader, and every byte it held beyond the tagged reply, is dropped here.
}

}  // namespace pelora::mail::imap
