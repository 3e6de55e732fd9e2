#pragma once
#include <string>
#include <string_view>

#include "mail/commands/records.h"
#include "mail/error.h"
#include "mail/expected.h"

// Server names as the user typed them.
namespace pelora::mail {

// The host used for connecting: white space trimmed at both ends.
std::string trimmed_host(const Server& server);

// Refuses an empty host, a host with white space inside, and port 0, with the Invalid text
// "Enter a valid server name and port.". Nothing else about the name is checked here.
Expected<Done, MailError> check_host(const Server& server);

// 1 to 253 characters of dot-separated labels (one trailing dot allowed); each label 1 to 63
// ASCII letters, digits, hyphens or underscores, not starting or ending with a hyphen; the last
// label not all digits.
bool is_valid_dns_name(std::string_view host);

// An IPv4 address in dotted-quad form or an IPv6 address without brackets.
bool is_ip_literal(std::string_view host);

}  // namespace pelora::mail
