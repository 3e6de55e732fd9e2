#pragma once
#include <string>
#include <string_view>

#include "mail/expected.h"
#include "mail/imap/limits.h"
#include "mail/imap/response.h"

namespace pelora::mail::imap {

// Parses one complete raw response as the framer hands it out (line ends and literals included).
// Fails with a short description for anything that does not follow the protocol.
Expected<Response, std::string> parse_response(std::string_view raw, const Limits& limits = {});
// The same, taking the raw response over: its largest literal of a megabyte or more (a whole
// message) keeps the raw response's memory instead of being copied out of it.
Expected<Response, std::string> parse_response_in_place(std::string&& raw, const Limits& limits = {});

}  // namespace pelora::mail::imap
