#pragma once
#include <optional>
#include <string>
#include <string_view>

// Base64 of the standard alphabet (A-Z, a-z, 0-9, "+", "/"): sign-in exchanges, attachment data
// from the page and the transfer encoding of outgoing parts all use this one codec.
namespace pelora::mail {

// Padded with "=".
std::string base64_encode(std::string_view bytes);
// The same, appended to `out`.
void append_base64(std::string& out, std::string_view bytes);

// Strict: padded text must have a length that is a multiple of 4 with its "=" only at the end,
// unpadded text any length but one more than a multiple of 4, and the bits left over in the last
// character must be zero, so that one text decodes one way only. No other character (white
// space, "-", "_") is accepted.
std::optional<std::string> base64_decode(std::string_view text);

// The decoded length of a part's base64 transfer encoding, counted without decoding: the
// alphabet's characters in groups of four, line breaks and blanks passed over, "=" only as the
// padding of the last group. None for anything else (the caller then decodes to know).
std::optional<uint64_t> base64_wrapped_length(std::string_view text);

}  // namespace pelora::mail
