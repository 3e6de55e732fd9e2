#pragma once
#include <string_view>

namespace pelora::mail {

// The syntax check of a bare address (no display name, no angle brackets), as SMTP carries it
// and as address headers write it: a local part of 1 to 64 characters, each an ASCII letter,
// digit, dot or one of !#$%&'*+/=?^_`{|}~-, then "@", then a domain: dot-separated labels of
// ASCII letters, digits and hyphens (1 to 63 characters, no hyphen at either end), or an address
// literal such as [192.0.2.1] or [IPv6:2001:db8::1]. At most 254 characters in all. White space,
// control characters, angle brackets and characters outside ASCII are never accepted.
bool is_valid_email_address(std::string_view address);

}  // namespace pelora::mail
