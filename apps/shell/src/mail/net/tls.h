#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ssl/context.hpp>

#include "mail/error.h"
#include "mail/expected.h"
#include "mail/net/io.h"
#include "mail/net/trust_anchors.h"

// The TLS client: TLS 1.3 and 1.2 only, server certificates always checked against the built-in
// trust anchors, no client certificate, no ALPN.
namespace pelora::mail {

// A root that may only vouch for names under some DNS suffixes (Mozilla applies such limits to
// a root outside the certificate itself, so they must be checked here).
struct ConstrainedRoot {
  std::string sha256_hex;                 // of the root's DER encoding, lower case
  std::vector<std::string> dns_suffixes;  // e.g. ".tr": a name must end with one of them
};

// The limits Mozilla applies to roots of its set.
const std::vector<ConstrainedRoot>& mozilla_constrained_roots();

struct TlsClientConfig {
  asio::ssl::context context{asio::ssl::context::tls_client};
  std::vector<ConstrainedRoot> constrained;
  size_t anchors = 0;  // certificates in the trust store
};

// Builds a configuration trusting exactly `roots`. Certificates that do not parse are skipped.
std::unique_ptr<TlsClientConfig> make_tls_client_config(const RootSet& roots, std::vector<ConstrainedRoot> constrained);

// The configuration every IMAP connection of the run shares: built on first use (concurrent
// first calls wait for one build) from trust_anchors(), never changed afterwards.
TlsClientConfig& tls_client_config();

// The handshake over a connected TCP stream. `host` is the trimmed server name: a valid DNS name
// is sent as SNI and matched against the certificate's DNS names; an IP address sends no SNI and
// must be named by the certificate; anything else fails with the Invalid text
// "\"<host>\" isn't a valid server name." before a byte is sent.
//   cap runs out          -> TimedOut(host)
//   the handshake fails   -> map_connect_error(host, port, failure, true), so TlsFailed with the
//                            client's text; a rejected certificate's text contains "certificate"
asio::awaitable<Expected<std::unique_ptr<TlsSocket>, MailError>> tls_handshake(
    TcpSocket tcp, std::string host, uint16_t port, std::chrono::milliseconds cap,
    TlsClientConfig& config = tls_client_config());

}  // namespace pelora::mail
