#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>

// Byte streams and time caps shared by the mail protocols.
//
// Everything here expects to run on one strand (or a single-threaded context): a deadline's timer
// and the operations it cancels must never run at the same time.
namespace pelora::mail {

using Clock = std::chrono::steady_clock;
using TcpSocket = asio::ip::tcp::socket;
using TlsSocket = asio::ssl::stream<TcpSocket>;

struct IoResult {
  std::error_code ec;
  size_t bytes = 0;
};

// Cancels every pending operation on `socket` once `at` has passed (immediately when it already
// has). Disarmed when destroyed.
class SocketDeadline {
 public:
  SocketDeadline(TcpSocket& socket, Clock::time_point at);
  ~SocketDeadline();
  SocketDeadline(const SocketDeadline&) = delete;
  SocketDeadline& operator=(const SocketDeadline&) = delete;

  bool expired() const { return state_->fired; }
  // `ec` of an operation that ran under this deadline, with a cancellation caused by the
  // deadline turned into asio::error::timed_out.
  std::error_code judge(std::error_code ec) const;

 private:
  struct State {
    bool armed = true;
    bool fired = false;
    TcpSocket* socket;
  };
  std::shared_ptr<State> state_;
  asio::steady_timer timer_;
};

// The same for a run of operations: one timer stands for all of them, so operations that follow
// each other quickly (a large download read in thousands of pieces) arm nothing each. Once `at`
// has passed, the operation pending on the socket is cancelled; operations started after that
// must check the time themselves.
class StandingDeadline {
 public:
  explicit StandingDeadline(TcpSocket& socket) : socket_(socket), timer_(socket.get_executor()) {}
  ~StandingDeadline();
  StandingDeadline(const StandingDeadline&) = delete;
  StandingDeadline& operator=(const StandingDeadline&) = delete;

  void arm(Clock::time_point at);
  void disarm();
  // As SocketDeadline::judge, for the deadline armed last.
  std::error_code judge(std::error_code ec) const;

 private:
  struct State {
    bool armed = true;
    bool fired = false;
  };
  TcpSocket& socket_;
  std::shared_ptr<State> state_;
  asio::steady_timer timer_;
};

// A connected byte stream: plain TCP or TLS over TCP.
class Transport {
 public:
  virtual ~Transport() = default;
  // Reads at least one byte. End of stream is reported as asio::error::eof.
  virtual asio::awaitable<IoResult> read_some(asio::mutable_buffer buffer) = 0;
  // Reads at least `least` bytes (at most the buffer's size): for bytes the peer has announced,
  // such as the rest of a literal, in one operation rather than one per TLS record.
  virtual asio::awaitable<IoResult> read_at_least(asio::mutable_buffer buffer, size_t least) = 0;
  virtual asio::awaitable<IoResult> write_all(asio::const_buffer buffer) = 0;
  // The TCP socket underneath (to cancel operations or close the connection).
  virtual TcpSocket& socket() = 0;
  virtual bool is_tls() const = 0;
};

std::unique_ptr<Transport> make_tcp_transport(TcpSocket socket);
std::unique_ptr<Transport> make_tls_transport(std::unique_ptr<TlsSocket> stream);

// True for a clean end of the stream (also a TLS peer closing without its close-notify alert).
bool is_end_of_stream(const std::error_code& ec);
// True for errors of the TLS layer (alerts, damaged records, handshake failures).
bool is_tls_error(const std::error_code& ec);

}  // namespace pelora::mail
