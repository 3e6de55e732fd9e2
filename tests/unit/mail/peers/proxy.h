#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// A TCP relay on loopback in front of a server, for tests that must see or disturb the
// connections a client opens: it counts them, and can hold back everything the server sends
// (the client then meets silence) until released.
namespace pelora::mail::testing {

class TcpProxy {
 public:
  explicit TcpProxy(uint16_t server_port);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  uint16_t port() const { return port_; }
  // Connections accepted so far.
  int connections() const { return connections_; }
  // While held, the server's bytes stay unread (they follow once released).
  void hold_server(bool held) { held_ = held; }

 private:
  void accept_loop();
  void relay(int client, int server);

  uint16_t server_port_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> held_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace pelora::mail::testing
