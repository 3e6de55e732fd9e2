/*
 * Accepts one client on a loopback port and hands the connection to a script running on its own
 * thread. fill() appends what the client sent both to a buffer, which read_line() and pending()
 * consume, and to a record that is kept whole. Reads and writes go through OpenSSL once
 * start_tls() has succeeded and straight to the socket before that. When the script returns, the
 * record is copied to the server object, and finish() joins the thread before handing it out.
 */
#include "peers/fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include <chrono>

namespace pelora::mail::testing {

FakeConn::~FakeConn() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  ::close(fd_);
}

void FakeConn::send(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const int n = ssl_ != nullptr ? SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done))
                                  : static_cast<int>(::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

bool FakeConn::fill(int wait_ms) {
  // Data OpenSSL has already decrypted does not make the socket readable, so a poll here could
  // time out with bytes at hand.
  if (ssl_ != nullptr && SSL_pending(ssl_) > 0) {
    // Decrypted bytes are waiting already.
  } else {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return false;
  }
  char chunk[16384];
  int n;
  if (ssl_ != nullptr) {
    n = SSL_read(ssl_, chunk, sizeof chunk);
  } else {
    n = static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
  }
  if (n <= 0) return false;
  buf_.append(chunk, static_cast<size_t>(n));
  received_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::string FakeConn::read_line(int wait_ms) {
  for (;;) {
    const size_t lf = buf_.find('\n');
    if (lf != std::string::npos) {
      std::string line = buf_.substr(0, lf + 1);
      buf_.erase(0, lf + 1);
      return line;
    }
    // The wait applies to one fill, not to the whole line. On a timeout a line without its LF
    // stays in buf_, where pending() can still fetch it.
    if (!fill(wait_ms)) return {};
  }
}

bool FakeConn::closed_without_data(int wait_ms) {
  if (!buf_.empty()) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) <= 0) return false;
  char c;
  if (ssl_ != nullptr) return SSL_read(ssl_, &c, 1) <= 0;
  return ::recv(fd_, &c, 1, MSG_PEEK) == 0;
}

// What arrives meanwhile is read from the raw socket and dropped: it reaches neither buf_ nor
// received_.
void FakeConn::hold(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // duration_cast truncates, so with 0.4 ms left the count is 0 and poll would spin; the extra
    // millisecond makes it sleep.
    if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
    char chunk[4096];
    if (::recv(fd_, chunk, sizeof chunk, 0) <= 0) return;
  }
}

std::string FakeConn::pending(int wait_ms) {
  while (fill(wait_ms)) wait_ms = 50;
  std::string out = std::move(buf_);
  // A moved-from string has an unspecified value, so it is emptied before the next fill appends to
  // it.
  buf_.clear();
  return out;
}

bool FakeConn::start_tls(const TlsOptions& options) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (options.max_version != 0) {
    // Old protocol versions need the lowest security level to be offered at all.
    SSL_CTX_set_security_level(ctx_, 0);
    SSL_CTX_set_max_proto_version(ctx_, options.max_version);
  }
  if (options.min_version != 0) SSL_CTX_set_min_proto_version(ctx_, options.min_version);
  if (SSL_CTX_use_certificate_file(ctx_, options.cert_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, options.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    ERR_clear_error();
    return false;
  }
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  // SSL_accept blocks on this socket; the receive timeout of 5 seconds ends a handshake with a
  // client that goes silent. It stays in force for later reads.
  timeval tv{5, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const int rc = SSL_accept(ssl_);
  ERR_clear_error();
  if (rc != 1) {
    SSL_free(ssl_);
    // Back to null, so that send() and fill() treat the connection as plain again and the
    // destructor does not free it twice.
    ssl_ = nullptr;
    return false;
  }
  return true;
}

std::string FakeConn::server_name() const {
  if (ssl_ == nullptr) return {};
  const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
  return name ? name : "";
}

FakeServer::FakeServer(Script script, bool ipv6) {
  listen_fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (ipv6) {
    // The port stays 0, so the kernel picks a free one at bind and getsockname reports which.
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin6_port);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ::listen(listen_fd_, 4);
  thread_ = std::thread([this, script = std::move(script)] {
    // Without this limit a test whose client does not connect would block in finish() for good;
    // after 10 seconds the script is skipped and the record stays empty.
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return;
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    FakeConn conn(fd);
    script(conn);
    std::lock_guard lock(mutex_);
    received_ = conn.received();
  });
}

std::string FakeServer::finish() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return received_;
}

FakeServer::~FakeServer() {
  // The thread polls and accepts on listen_fd_, so it must have ended before the descriptor is
  // closed.
  finish();
  ::close(listen_fd_);
}

}  // namespace pelora::mail::testing
