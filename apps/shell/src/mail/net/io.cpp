#include "mail/net/io.h"

#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace pelora::mail {

SocketDeadline::SocketDeadline(TcpSocket& socket, Clock::time_point at)
    : state_(std::make_shared<State>()), timer_(socket.get_executor()) {
  state_->socket = &socket;
  timer_.expires_at(at);
  timer_.async_wait([st = state_](const std::error_code& ec) {
    if (ec || !st->armed) return;
    st->fired = true;
    std::error_code ignored;
    st->socket->cancel(ignored);
  });
}

SocketDeadline::~SocketDeadline() {
  state_->armed = false;
  timer_.cancel();
}

std::error_code SocketDeadline::judge(std::error_code ec) const {
  if (ec && state_->fired) return asio::error::timed_out;
  return ec;
}

StandingDeadline::~StandingDeadline() { disarm(); }

void StandingDeadline::arm(Clock::time_point at) {
  disarm();
  state_ = std::make_shared<State>();
  timer_.expires_at(at);
  // The handler may run after this object is gone (with an error then): it holds only the state,
  // and touches the socket only when the deadline really passed while armed.
  timer_.async_wait([st = state_, socket = &socket_](const std::error_code& ec) {
    if (ec || !st->armed) return;
    st->fired = true;
    std::error_code ignored;
    socket->cancel(ignored);
  });
}

void StandingDeadline::disarm() {
  if (!state_) return;
  state_->armed = false;
  state_.reset();
  timer_.cancel();
}

std::error_code StandingDeadline::judge(std::error_code ec) const {
  if (ec && state_ && state_->fired) return asio::error::timed_out;
  return ec;
}

bool is_end_of_stream(const std::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

bool is_tls_error(const std::error_code& ec) {
  return ec.category() == asio::error::get_ssl_category() ||
         (ec.category() == asio::ssl::error::get_stream_category() && ec != asio::ssl::error::stream_truncated);
}

namespace {

class TcpTransport final : public Transport {
 public:
  explicit TcpTransport(TcpSocket socket) : socket_(std::move(socket)) {}

  asio::awaitable<IoResult> read_some(asio::mutable_buffer buffer) override {
    std::error_code ec;
    const size_t n = co_await socket_.async_read_some(buffer, asio::redirect_error(asio::use_awaitable, ec));
    co_return IoResult{ec, n};
  }
  asio::awaitable<IoResult> read_at_least(asio::mutable_buffer buffer, size_t least) override {
    std::error_code ec;
    const size_t n = co_await asio::async_read(socket_, buffer, asio::transfer_at_least(least),
                                             asio::redirect_error(asio::use_awaitable, ec));
    co_return IoResult{ec, n};
  }
  asio::awaitable<IoResult> write_all(asio::const_buffer buffer) override {
    std::error_code ec;
    const size_t n = co_await asio::async_write(socket_, buffer, asio::redirect_error(asio::use_awaitable, ec));
    co_return IoResult{ec, n};
  }
  TcpSocket& socket() override { return socket_; }
  bool is_tls() const override { return false; }

 private:
  TcpSocket socket_;
};

class TlsTransport final : public Transport {
 public:
  explicit TlsTransport(std::unique_ptr<TlsSocket> stream) : stream_(std::move(stream)) {}

  asio::awaitable<IoResult> read_some(asio::mutable_buffer buffer) override {
    std::error_code ec;
    const size_t n = co_await stream_->async_read_some(buffer, asio::redirect_error(asio::use_awaitable, ec));
    co_return IoResult{ec, n};
  }
  asio::awaitable<IoResult> read_at_least(asio::mutable_buffer buffer, size_t least) override {
    std::error_code ec;
    const size_t n = co_await asio::async_read(*stream_, buffer, asio::transfer_at_least(least),
                                             asio::redirect_error(asio::use_awaitable, ec));
    co_return IoResult{ec, n};
  }
  asio::awaitable<IoResult> write_all(asio::const_buffer buffer) override {
    std::error_code ec;
    const size_t n = co_await asio::async_write(*stream_, buffer, asio::redirect_error(asio::use_awaitable, ec));
    co_return IoResult{ec, n};
  }
  TcpSocket& socket() override { return stream_->next_layer(); }
  bool is_tls() const override { return true; }

 private:
  std::unique_ptr<TlsSocket> stream_;
};

}  // namespace

std::unique_ptr<Transport> make_tcp_transport(TcpSocket socket) {
  return std::make_unique<TcpTransport>(std::move(socket));
}

std::unique_ptr<Transport> make_tls_transport(std::unique_ptr<TlsSocket> stream) {
  return std::make_unique<TlsTransport>(std::move(stream));
}

}  // namespace pelora::mail
