#include "mail/net/tcp.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include <asio/connect.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "mail/net/blocking.h"
#include "mail/net/host.h"

namespace pelora::mail {

namespace {

using Endpoints = std::vector<asio::ip::tcp::endpoint>;

struct Lookup {
  Endpoints endpoints;
  IoFailure failure;
};

// getaddrinfo, for stream sockets of any address family, in the resolver's order.
Lookup resolve_blocking(const std::string& host, uint16_t port) {
  Lookup out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    out.failure = {asio::error::host_not_found, std::string("name look-up failed: ") + ::gai_strerror(rc)};
    return out;
  }
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto* sa = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      asio::ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &sa->sin_addr, bytes.size());
      out.endpoints.emplace_back(asio::ip::address_v4(bytes), port);
    } else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
      const auto* sa = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &sa->sin6_addr, bytes.size());
      out.endpoints.emplace_back(asio::ip::address_v6(bytes, sa->sin6_scope_id), port);
    }
  }
  freeaddrinfo(list);
  if (out.endpoints.empty()) out.failure = {asio::error::host_not_found, "the name has no address"};
  return out;
}

}  // namespace

asio::awaitable<Expected<TcpSocket, IoFailure>> connect_in_turn(Endpoints endpoints, Clock::time_point deadline,
                                                                std::chrono::milliseconds cap) {
  auto executor = co_await asio::this_coro::executor;
  IoFailure last{asio::error::host_not_found, "the name has no address"};
  const auto floor = cap * 15 / 100;
  for (size_t i = 0; i < endpoints.size(); ++i) {
    const auto now = Clock::now();
    if (now >= deadline) {
      last = {asio::error::timed_out, ""};
      break;
    }
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const auto share = remaining / static_cast<long>(endpoints.size() - i);
    const auto attempt = std::max(share, std::min(remaining, std::chrono::milliseconds(floor)));

    TcpSocket socket(executor);
    std::error_code ec;
    socket.open(endpoints[i].protocol(), ec);
    if (ec) {
      last = {ec, ""};
      continue;
    }
    {
      SocketDeadline guard(socket, now + attempt);
      co_await socket.async_connect(endpoints[i], asio::redirect_error(asio::use_awaitable, ec));
      ec = guard.judge(ec);
    }
    if (ec) {
      last = {ec, ""};
      std::error_code ignored;
      socket.close(ignored);
      continue;
    }
    std::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    co_return std::move(socket);
  }
  co_return unexpected(std::move(last));
}

asio::awaitable<Expected<TcpSocket, MailError>> open_tcp(std::string host, uint16_t port,
                                                         std::chrono::milliseconds cap) {
  const auto deadline = Clock::now() + cap;
  Endpoints endpoints;
  if (is_ip_literal(host)) {
    endpoints.emplace_back(asio::ip::make_address(host), port);
  } else {
    // A named function object: GCC 12 miscompiles capturing lambda temporaries written inside a
    // co_await expression (their captures are copied bytewise).
    std::function<Lookup()> resolve = [host, port] { return resolve_blocking(host, port); };
    auto lookup = co_await run_blocking_until<Lookup>(deadline, std::move(resolve));
    if (!lookup) co_return unexpected(MailError::timed_out(host));
    if (lookup->endpoints.empty()) co_return unexpected(map_connect_error(host, port, lookup->failure, false));
    endpoints = std::move(lookup->endpoints);
  }
  auto socket = co_await connect_in_turn(std::move(endpoints), deadline, cap);
  if (!socket) {
    if (Clock::now() >= deadline) co_return unexpected(MailError::timed_out(host));
    co_return unexpected(map_connect_error(host, port, socket.error(), false));
  }
  co_return std::move(*socket);
}

}  // namespace pelora::mail
