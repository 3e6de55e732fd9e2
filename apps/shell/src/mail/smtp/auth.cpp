/*
 * Picks the sign-in mechanism and builds the base64 text that carries the credentials.
 */
#include "mail/smtp/auth.h"

#include "mail/base64.h"

namespace pelora::mail::smtp {

const char* mechanism_name(Mechanism m) {
  switch (m) {
    case Mechanism::Plain: return "PLAIN";
    case Mechanism::Login: return "LOGIN";
    case Mechanism::Xoauth2: return "XOAUTH2";
  }
  return "PLAIN";
}

std::optional<Mechanism> choose_mechanism(bool token, const std::set<std::string>& offered) {
  if (token) {
    if (offered.count("XOAUTH2")) return Mechanism::Xoauth2;
    // A token is not offered to PLAIN or LOGIN as if it were a password.
    return std::nullopt;
  }
  if (offered.count("PLAIN")) return Mechanism::Plain;
  if (offered.count("LOGIN")) return Mechanism::Login;
  return std::nullopt;
}

std::string plain_response(const std::string& username, const std::string& secret) {
  std::string text;
  // Appending the literal "\0" would add nothing. User "a" and secret "b" give the bytes 00 61 00
  // 62.
  text.push_back('\0');
  text += username;
  text.push_back('\0');
  text += secret;
  return base64_encode(text);
}

std::string xoauth2_response(const std::string& username, const std::string& token) {
  // The literal is split after "\x01" because the hex escape would otherwise swallow the "a" of
  // "auth".
  return base64_encode("user=" + username + "\x01" + "auth=Bearer " + token + "\x01\x01");
}

}  // namespace pelora::mail::smtp
