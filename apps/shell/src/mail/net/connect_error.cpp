#include "mail/net/connect_error.h"

#include <asio/error.hpp>

#include "mail/net/io.h"

namespace pelora::mail {

MailError map_connect_error(const std::string& host, uint16_t port, const IoFailure& failure, bool tls_stage) {
  if (failure.ec == asio::error::timed_out || failure.ec == std::errc::timed_out) return MailError::timed_out(host);
  if (tls_stage || is_tls_error(failure.ec)) return MailError::tls_failed(host, port, failure.describe());
  return MailError::unreachable(host);
}

}  // namespace pelora::mail
