/*
 * Relays TCP connections between a loopback port and a server on the same host, with one thread
 * per connection. The constructor binds and listens before it starts the accept thread, so port()
 * is valid once it returns. The accept thread dials the server for each client and hands the
 * socket pair to a relay thread, which closes both. All these threads poll with short timeouts, so
 * they notice stop_ without being woken.
 */
#include "peers/proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace pelora::mail::testing {

TcpProxy::TcpProxy(uint16_t server_port) : server_port_(server_port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("the proxy cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TcpProxy::~TcpProxy() {
  stop_ = true;
  // The acceptor ends first: it alone adds to relays_, so the joins below then see the full list,
  // and it no longer polls listen_fd_ when that is closed.
  acceptor_.join();
  ::close(listen_fd_);
  std::lock_guard g(mutex_);
  for (auto& t : relays_) t.join();
}

void TcpProxy::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(server_port_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(server);
      ::close(client);
      continue;
    }
    // A client is counted only after the server side has connected too.
    ++connections_;
    std::lock_guard g(mutex_);
    relays_.emplace_back([this, client, server] { relay(client, server); });
  }
}

void TcpProxy::relay(int client, int server) {
  char buf[16384];
  bool open = true;
  while (open && !stop_) {
    // With no events asked for, the server's bytes wait in the kernel's socket buffer; held_ is
    // read afresh on each pass.
    pollfd p[2] = {{client, POLLIN, 0}, {server, static_cast<short>(held_ ? 0 : POLLIN), 0}};
    if (::poll(p, 2, 20) <= 0) continue;
    for (int i = 0; i < 2 && open; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int from = i == 0 ? client : server;
      const int to = i == 0 ? server : client;
      const ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0) {
        open = false;
        break;
      }
      // send may take only part of the buffer, and MSG_NOSIGNAL makes a closed peer an error
      // instead of a SIGPIPE.
      for (ssize_t sent = 0; sent < n;) {
        const ssize_t w = ::send(to, buf + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
        if (w <= 0) {
          open = false;
          break;
        }
        sent += w;
      }
    }
  }
  ::close(client);
  ::close(server);
}

}  // namespace pelora::mail::testing
