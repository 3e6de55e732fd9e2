#pragma once
#include <optional>
#include <string>
#include <string_view>

// The attachment data the page sends: base64 text or a data: URL.
namespace pelora::mail::mime {

// Base64 of the standard alphabet (A-Z, a-z, 0-9, "+", "/"), strictly: padded text must have a
// length that is a multiple of 4 with its "=" only at the end, unpadded text any length but one
// more than a multiple of 4, and the bits left over in the last character must be zero. No other
// character (white space, "-", "_") is accepted.
std::optional<std::string> decode_base64_strict(std::string_view text);

// The bytes of an attachment's `data`: when it is a data: URL holding ";base64,", the text after
// the first ";base64,", else all of it; every white-space character and then every trailing "="
// removed; decoded with decode_base64_strict. None when that fails.
std::optional<std::string> decode_attachment_data(std::string_view data);

}  // namespace pelora::mail::mime
