#pragma once
#include <string>
#include <string_view>

// Mailbox names as IMAP servers send them, and the quoting of search texts.
namespace pelora::mail {

// A mailbox name in IMAP's modified UTF-7 as display text. Only for showing: paths always go
// back to the server exactly as it listed them. Never fails: a run that cannot be decoded stays
// as it was sent.
std::string decode_mailbox_name(std::string_view name);

// The engine's quoted string for search texts and message ids: CR and LF removed, backslash and
// double quote escaped, the whole in double quotes.
std::string imap_quote(std::string_view text);

}  // namespace pelora::mail
