/*
 * Checks address syntax by splitting at the last "@" and testing the two sides separately. The
 * domain passes either as a dotted name or as a bracketed IP address.
 */
#include "mail/smtp/address.h"

#include <arpa/inet.h>

#include <string>

namespace pelora::mail {

namespace {

// Explicit ASCII ranges do not depend on the locale and accept negative char values, unlike
// isalnum.
bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_local_char(char c) {
  return is_alnum(c) || c == '.' || std::string_view("!#$%&'*+/=?^_`{|}~-").find(c) != std::string_view::npos;
}

bool is_domain_name(std::string_view domain) {
  if (domain.empty() || domain.size() > 253) return false;
  while (true) {
    const size_t dot = domain.find('.');
    // Without a dot, substr takes the whole rest. "a..b" and "a." both produce an empty label and
    // fail.
    const std::string_view label = domain.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!is_alnum(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    domain.remove_prefix(dot + 1);
  }
}

bool is_address_literal(std::string_view domain) {
  // The minimum of 3 means one character between the brackets, so "[]" fails.
  if (domain.size() < 3 || domain.front() != '[' || domain.back() != ']') return false;
  const std::string_view inner = domain.substr(1, domain.size() - 2);
  unsigned char buf[16];
  if (inner.substr(0, 5) == "IPv6:") {
    const std::string v6(inner.substr(5));
    return ::inet_pton(AF_INET6, v6.c_str(), buf) == 1;
  }
  const std::string v4(inner);
  return ::inet_pton(AF_INET, v4.c_str(), buf) == 1;
}

}  // namespace

bool is_valid_email_address(std::string_view address) {
  if (address.size() > 254) return false;
  // In "a@b@c" the local part is "a@b", which fails because "@" is not a local character.
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  if (local.empty() || local.size() > 64) return false;
  for (char c : local) {
    if (!is_local_char(c)) return false;
  }
  return is_domain_name(domain) || is_address_literal(domain);
}

}  // namespace pelora::mail
