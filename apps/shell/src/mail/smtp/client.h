#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "mail/commands/records.h"
#include "mail/expected.h"
#include "mail/net/io.h"
#include "mail/net/tls.h"
#include "mail/smtp/error.h"

// Our SMTP client (RFC 5321) on the engine's TCP and TLS layer: one connection per delivery,
// secured with TLS from the first byte or with a required STARTTLS, signed in with SASL PLAIN,
// LOGIN or XOAUTH2. Nothing is pipelined or kept between deliveries.
//
// Like the rest of the engine's network code it expects to run on one strand.
namespace pelora::mail::smtp {

struct Settings {
  std::string host;  // the server name, trimmed: where to connect and the name TLS checks
  uint16_t port = 0;
  Security security = Security::Tls;  // Tls: TLS from the first byte; Starttls: upgrade required
  std::string ehlo_name = "[127.0.0.1]";
  std::string username;
  std::string secret;
  bool token = false;  // sign in with XOAUTH2 and `secret` as the access token
  // The TLS configuration of this client (trust anchors and protocol versions).
  std::shared_ptr<TlsClientConfig> tls;
  // The cap of each network step: connecting, the TLS handshake, each reply and each written
  // block. The reply to the end of the message data waits only for the delivery's own deadline,
  // as servers may take long to accept a message.
  std::chrono::milliseconds step_cap{20'000};
};

struct Envelope {
  std::string from;
  std::vector<std::string> to;
};

// Delivers `message` (its bytes as built, lines ending in CR LF) to the envelope: connect,
// greeting, EHLO, TLS or STARTTLS (with EHLO again), sign-in, MAIL FROM, RCPT TO for each
// recipient, DATA with the message dot-stuffed, QUIT. Everything must be done by `deadline`.
asio::awaitable<Expected<Done, Error>> deliver(const Settings& settings, const Envelope& envelope,
                                               std::string_view message, Clock::time_point deadline);

// Connects and signs in as a delivery does, then checks that the server still answers (NOOP)
// and says QUIT. True when NOOP was answered with success.
asio::awaitable<Expected<bool, Error>> test_connection(const Settings& settings, Clock::time_point deadline);

// The DATA section for `message`: every line break written as CR LF, a "." put before every line
// that begins with one, and the final "." line. A message that does not end with a line break
// gets one first.
std::string data_section(std::string_view message);

}  // namespace pelora::mail::smtp
