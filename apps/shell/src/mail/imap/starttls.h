#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "mail/error.h"
#include "mail/expected.h"
#include "mail/net/io.h"

namespace pelora::mail::imap {

// The plain-text exchange that turns a fresh IMAP connection into one ready for the TLS
// handshake, under one cap: read the greeting (it must begin "* OK" or "* PREAUTH"), send
// "b0 STARTTLS", skip lines up to the one that begins "b0 " and require OK there. Every byte read
// beyond that line is thrown away, so nothing the server sent before the handshake can be taken
// for protected data.
//   refused, or the stream ended   -> TlsFailed(host, port, "STARTTLS refused")
//   the cap runs out               -> TlsFailed(host, port, "no IMAP greeting")
//   read or write failure, a line that is not UTF-8 -> map_connect_error(host, port, failure, false)
asio::awaitable<Expected<Done, MailError>> starttls_upgrade(TcpSocket& tcp, const std::string& host, uint16_t port,
                                                            std::chrono::milliseconds cap);

}  // namespace pelora::mail::imap
