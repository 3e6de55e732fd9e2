#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The aiosmtpd server of tests/peers/smtp_sink.py, started on first use and stopped when the test
// program ends (or, should it crash, by the server itself once the program is gone).
namespace pelora::mail::testing {

struct SinkMessage {
  nlohmann::json meta;  // listener, tls, mechanism, user, mail_from, rcpt_tos
  std::string bytes;    // the message as received
};

class SmtpSink {
 public:
  // The one sink of the test program.
  static SmtpSink& get();
  ~SmtpSink();

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  // "starttls", "tls", "login-only", "plain".
  uint16_t port(const std::string& listener) const;
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::string& token() const { return token_; }

  // Sets the faults of DIR/control.json; an empty object removes them.
  void control(const nlohmann::json& faults);
  // The messages recorded since the last call, oldest first; they are removed.
  std::vector<SinkMessage> take_messages();
  // The sign-ins logged since the last call, oldest first.
  std::vector<nlohmann::json> take_auth_log();

 private:
  SmtpSink();
  bool ok_ = false;
  std::string error_;
  std::string dir_;
  std::string user_, password_, token_;
  std::map<std::string, uint16_t> ports_;
  int pid_ = 0;
  FILE* pipe_ = nullptr;
};

#define PELORA_REQUIRE_SINK() \
  ASSERT_TRUE(::pelora::mail::testing::SmtpSink::get().ok()) << ::pelora::mail::testing::SmtpSink::get().error()

}  // namespace pelora::mail::testing
