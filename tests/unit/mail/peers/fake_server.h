#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

// A scripted server for wire cases a real server will not produce. It listens on a free loopback
// port, takes one connection and runs its script on a thread of its own with blocking sockets.
namespace pelora::mail::testing {

class FakeConn {
 public:
  explicit FakeConn(int fd) : fd_(fd) {}
  ~FakeConn();

  void send(std::string_view bytes);
  // The next line the client sent, with its line end; empty when the client closed the
  // connection or sent nothing for `wait_ms`.
  std::string read_line(int wait_ms = 3000);
  // True when the client closes the connection within `wait_ms` without sending anything more.
  bool closed_without_data(int wait_ms = 3000);
  // Keeps the connection open, saying nothing, until the client closes it or `ms` have passed.
  void hold(int ms);
  // Bytes that arrived so far and were not read (waits `wait_ms` for any).
  std::string pending(int wait_ms);

  struct TlsOptions {
    std::string cert_file, key_file;
    int max_version = 0;  // 0: the library's default
    int min_version = 0;
  };
  // The server side of a TLS handshake on this connection. False when it failed.
  bool start_tls(const TlsOptions& options);
  // The name the client sent with SNI, or "" for none.
  std::string server_name() const;

  // Everything the client sent, in order (for checking exact bytes).
  const std::string& received() const { return received_; }

 private:
  // Reads what is available into buf_ (waiting up to `wait_ms` for something); false at the end.
  bool fill(int wait_ms);

  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buf_;
  std::string received_;
};

class FakeServer {
 public:
  using Script = std::function<void(FakeConn&)>;
  explicit FakeServer(Script script, bool ipv6 = false);
  ~FakeServer();  // waits for the script to end

  uint16_t port() const { return port_; }
  // Waits for the script to end and returns what the client sent.
  std::string finish();

 private:
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string received_;
};

}  // namespace pelora::mail::testing
