#pragma once
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "mail/smtp/reply.h"

// How the SMTP client fails: a server's reply (with its code), trouble with TLS, the connection,
// or the exchange itself, and the failures underneath.
namespace pelora::mail::smtp {

// A failure underneath another: an input/output error of the socket (of the timed-out kind, or
// one that wraps an error of the TLS client), or an error of the TLS client itself.
struct Cause {
  enum class Kind { Io, TlsClient };
  Kind kind = Kind::Io;
  std::error_code ec;
  bool timed_out = false;
  bool wraps_tls = false;  // an input/output error carrying an error of the TLS client
  std::string text;
};

struct Error {
  enum class Kind {
    TransientReply,  // the server answered 4xx
    PermanentReply,  // the server answered 5xx
    Tls,             // the TLS handshake failed, or STARTTLS is missing or refused
    Connection,      // no connection, or it broke (read, write, end of stream, time-out)
    Protocol,        // the exchange cannot go on (a broken reply, no common sign-in mechanism)
  };
  Kind kind = Kind::Connection;
  uint16_t code = 0;          // of a reply
  std::string text;           // the client's text; a reply's reads "permanent error (550): <words>"
  std::vector<Cause> causes;  // the outermost first

  bool is_reply() const { return kind == Kind::TransientReply || kind == Kind::PermanentReply; }

  static Error reply(const Reply& r);
  static Error tls(std::string detail);
  static Error connection(std::string what, std::vector<Cause> causes = {});
  static Error protocol(std::string what);
};

// The Cause of a socket error (timed_out for asio::error::timed_out).
Cause io_cause(const std::error_code& ec);

}  // namespace pelora::mail::smtp
