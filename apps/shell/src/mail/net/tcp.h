#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "mail/error.h"
#include "mail/expected.h"
#include "mail/net/connect_error.h"
#include "mail/net/io.h"

namespace pelora::mail {

// Opens a TCP connection to `host` (already trimmed) and `port`, within one cap for the name
// look-up and every connection attempt together. An IPv4 or IPv6 literal is used as it is;
// other names are looked up on the blocking pool (IPv4 and IPv6 answers alike). The addresses are
// tried one at a time in the resolver's order; TCP_NODELAY is set on the connected socket.
//   cap runs out        -> TimedOut(host)
//   any other failure   -> map_connect_error(host, port, the last failure, false)
asio::awaitable<Expected<TcpSocket, MailError>> open_tcp(std::string host, uint16_t port,
                                                         std::chrono::milliseconds cap);

// The connection attempts of open_tcp on their own. Each attempt gets a share of the time left
// (the time left divided by the attempts left, but at least 15 % of `cap` while that much
// remains), so one address that never answers cannot use up the whole cap.
asio::awaitable<Expected<TcpSocket, IoFailure>> connect_in_turn(std::vector<asio::ip::tcp::endpoint> endpoints,
                                                                Clock::time_point deadline,
                                                                std::chrono::milliseconds cap);

}  // namespace pelora::mail
