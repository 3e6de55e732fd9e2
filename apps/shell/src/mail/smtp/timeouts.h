#pragma once
#include <chrono>

namespace pelora::mail {

// The caps of SMTP work (tests shorten them).
struct SmtpTimeouts {
  std::chrono::milliseconds step{20'000};       // each network step (connect, handshake, each reply)
  std::chrono::milliseconds delivery{600'000};  // a whole delivery, to the server's last answer
  std::chrono::milliseconds test{40'000};       // the connection test
};

}  // namespace pelora::mail
