#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/commands/answers.h"

// Header fields of a message or of one of its parts, and readings of their values.
namespace pelora::mail::mime {

struct Header {
  std::string name;       // as written
  std::string raw_value;  // the bytes after the colon, folding and encoded words untouched
};

// One header block, in the order of the message.
struct HeaderList {
  std::vector<Header> fields;

  // The last field named `name` (compared without ASCII case), or null. The engine reads a
  // header's last occurrence only: when its value cannot be read, earlier ones are not consulted.
  const Header* last(std::string_view name) const;
};

// The value as text: unfolded, encoded words decoded, 8-bit bytes read as UTF-8 when valid (else
// as Windows-1252), white space trimmed at both ends.
std::string header_text(std::string_view raw);

// The addresses of an address-list value, in order; the members of a group stand in its place
// (group names are not kept). Names are decoded; name and address are trimmed of white space,
// and an entry with neither is left out. Empty when nothing reads as an address.
std::vector<Address> header_addresses(std::string_view raw);

// The message ids of a Message-ID, In-Reply-To or References value in order, without their
// angle brackets. A value with no bracketed id but a bare one ("id@host") gives that one.
std::vector<std::string> header_ids(std::string_view raw);

// A Content-Type value ("type/subtype; name=value"), or a Content-Disposition value read the
// same way (its word as the type, no subtype). Parameter values are decoded (RFC 2231
// continuations and charsets, and encoded words that some senders put inside quotes).
struct ContentType {
  std::string type;     // as written
  std::string subtype;  // as written; empty for a disposition
  std::vector<std::pair<std::string, std::string>> params;

  // The value of the parameter `name` (compared without ASCII case), or none.
  std::optional<std::string> param(std::string_view name) const;
  // "type/subtype" (or "type" without a subtype), ASCII lower-cased.
  std::string media_type() const;
};
ContentType header_content_type(std::string_view raw);
ContentType header_disposition(std::string_view raw);

}  // namespace pelora::mail::mime
