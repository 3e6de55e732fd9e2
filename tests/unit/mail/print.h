#pragma once
#include <ostream>

#include "mail/error.h"

namespace pelora::mail {

// How GoogleTest shows a MailError in a failed expectation.
inline void PrintTo(const MailError& e, std::ostream* os) {
  *os << "MailError{kind " << static_cast<int>(e.kind()) << ", host \"" << e.host() << "\", port " << e.port()
      << ", token " << e.token() << ", text \"" << e.text() << "\"} -> \"" << mail_error_text(e) << "\"";
}

}  // namespace pelora::mail
