/*
 * Opens a certificate-checked TLS connection to a server on this machine and exchanges one command
 * at a time over it. open connects, does the handshake and discards the greeting, and has to
 * succeed before run is called. run writes a tagged line and scans buf_ for its completion,
 * calling fill whenever it needs more bytes. Bytes that arrive after the completion stay in buf_
 * for the next run.
 */
#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace pelora::bench {

RawClient::~RawClient() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::open(uint16_t port, const std::string& ca_file) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return false;
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  ctx_ = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  SSL_CTX_load_verify_locations(ctx_, ca_file.c_str(), nullptr);
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  // The socket connects by address, so the name the certificate must match is given here.
  SSL_set1_host(ssl_, "localhost");
  SSL_set_tlsext_host_name(ssl_, "localhost");
  if (SSL_connect(ssl_) != 1) return false;
  while (buf_.find("\r\n") == std::string::npos) {
    if (!fill()) return false;
  }
  buf_.erase(0, buf_.find("\r\n") + 2);
  return true;
}

bool RawClient::fill() {
  char chunk[65536];
  const int n = SSL_read(ssl_, chunk, sizeof chunk);
  if (n <= 0) return false;
  buf_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::string RawClient::run(const std::string& text) {
  const std::string tag = "r" + std::to_string(next_tag_++);
  const std::string line = tag + " " + text + "\r\n";
  if (SSL_write(ssl_, line.data(), static_cast<int>(line.size())) <= 0) return {};
  size_t pos = 0;  // where the current line starts
  size_t scan = 0;
  for (;;) {
    const size_t lf = buf_.find("\r\n", scan);
    if (lf == std::string::npos) {
      // Steps back one byte, because a \r at the end of buf_ may be the first half of a split
      // \r\n.
      scan = buf_.size() > 0 ? buf_.size() - 1 : 0;
      if (!fill()) return {};
      continue;
    }
    // A line ending in {n}: n bytes of literal follow before the response goes on.
    if (lf > 0 && buf_[lf - 1] == '}') {
      const size_t open = buf_.rfind('{', lf);
      if (open != std::string::npos && open >= pos) {
        // With {12} at offset 0, open is 0 and lf is 4, so the substring starts at 1 and has 2
        // characters: 12.
        const uint64_t n = std::stoull(buf_.substr(open + 1, lf - open - 2));
        while (buf_.size() < lf + 2 + n) {
          if (!fill()) return {};
        }
        scan = lf + 2 + n;
        continue;
      }
    }
    // The space keeps tag r1 from matching r10. pos stays at the start of the response while
    // literals inside it are skipped.
    const bool tagged = buf_.compare(pos, tag.size() + 1, tag + " ") == 0;
    pos = scan = lf + 2;
    if (tagged) {
      // Nothing follows the completion, so the whole buffer is handed over without a copy.
      if (pos == buf_.size()) return std::exchange(buf_, {});
      std::string out = buf_.substr(0, pos);
      buf_.erase(0, pos);
      return out;
    }
  }
}

}  // namespace pelora::bench
