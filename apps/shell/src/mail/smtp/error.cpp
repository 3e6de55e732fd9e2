/*
 * Builds the client's Error values and the Cause of a socket error, filling in the kinds, flags
 * and texts that map_smtp_error later sorts by.
 */
#include "mail/smtp/error.h"

#include "mail/net/io.h"

namespace pelora::mail::smtp {

Error Error::reply(const Reply& r) {
  Error e;
  // Every code below 500 becomes transient, even a 250 that was not expected.
  e.kind = r.code >= 500 ? Kind::PermanentReply : Kind::TransientReply;
  e.code = r.code;
  e.text = r.code >= 500 ? "permanent" : "transient";
  // map_smtp_error searches for this "): ", so the two must change together.
  e.text.append(" error (").append(std::to_string(r.code)).append("): ").append(r.text());
  return e;
}

Error Error::tls(std::string detail) {
  Error e;
  e.kind = Kind::Tls;
  e.text = "TLS error: " + detail;
  return e;
}

Error Error::connection(std::string what, std::vector<Cause> causes) {
  Error e;
  e.kind = Kind::Connection;
  e.text = "connection error: " + what;
  e.causes = std::move(causes);
  return e;
}

Error Error::protocol(std::string what) {
  Error e;
  e.kind = Kind::Protocol;
  e.text = std::move(what);
  return e;
}

Cause io_cause(const std::error_code& ec) {
  Cause c;
  c.kind = Cause::Kind::Io;
  c.ec = ec;
  // The std::errc comparison also matches the operating system's own time-out codes.
  c.timed_out = ec == asio::error::timed_out || ec == std::errc::timed_out;
  c.wraps_tls = is_tls_error(ec);
  c.text = ec.message();
  return c;
}

}  // namespace pelora::mail::smtp
