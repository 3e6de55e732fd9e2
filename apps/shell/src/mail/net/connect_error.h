#pragma once
#include <cstdint>
#include <string>
#include <system_error>

#include "mail/error.h"

namespace pelora::mail {

// An input/output failure while connecting, with its own description (the error's message when
// empty).
struct IoFailure {
  std::error_code ec;
  std::string text;

  std::string describe() const { return text.empty() ? ec.message() : text; }
};

// The MailError for an input/output failure at connect time. `host` is the trimmed server name;
// `tls_stage` is true only for failures inside the TLS handshake.
//   timed-out kind                          -> TimedOut(host)
//   in the handshake, or an error of TLS    -> TlsFailed(host, port, the failure's text)
//   anything else                           -> Unreachable(host)
MailError map_connect_error(const std::string& host, uint16_t port, const IoFailure& failure, bool tls_stage);

}  // namespace pelora::mail
