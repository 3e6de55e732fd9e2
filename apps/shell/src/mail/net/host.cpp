#include "mail/net/host.h"

#include <arpa/inet.h>

#include "mail/text.h"

namespace pelora::mail {

std::string trimmed_host(const Server& server) { return std::string(trim_white_space(server.host)); }

Expected<Done, MailError> check_host(const Server& server) {
  const std::string_view host = trim_white_space(server.host);
  if (host.empty() || contains_white_space(host) || server.port == 0) {
    return unexpected(user_messages::invalid_server_and_port());
  }
  return Done{};
}

bool is_valid_dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::string_view rest = host;
  if (rest.back() == '.') rest.remove_suffix(1);
  if (rest.empty()) return false;
  std::string_view last;
  while (true) {
    const size_t dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
    last = label;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && c >= '0' && c <= '9';
  return !all_digits;
}

bool is_ip_literal(std::string_view host) {
  const std::string s(host);
  unsigned char buf[16];
  return ::inet_pton(AF_INET, s.c_str(), buf) == 1 || ::inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace pelora::mail
