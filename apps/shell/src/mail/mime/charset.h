#pragma once
#include <string>
#include <string_view>

// Turning the bytes of a text part into UTF-8.
namespace pelora::mail::mime {

// `bytes` read in the MIME charset `charset` (any spelling or alias; may be empty) as UTF-8.
// Never fails, whatever the input:
// - a known charset is converted; a byte sequence that is not valid in it becomes U+FFFD;
// - no charset, US-ASCII (often sent for 8-bit text) or a charset nobody knows: the bytes are
//   taken as UTF-8 when they are valid UTF-8, else as Windows-1252;
// - a multi-byte sequence cut off at the very end (a part cut at a byte limit) is dropped.
std::string to_utf8(std::string_view bytes, std::string_view charset);

// `bytes` as UTF-8 with every invalid sequence replaced by U+FFFD and a cut-off sequence at the
// end dropped.
std::string sanitize_utf8(std::string_view bytes);

// Windows-1252 (a superset of ISO-8859-1 for printable text) decoded as UTF-8. Its five unused
// bytes become U+FFFD.
std::string windows_1252_to_utf8(std::string_view bytes);

// The charset an HTML document declares for itself in a <meta> element within its first 1,024
// bytes (<meta charset=...> or <meta http-equiv content="...; charset=...">), or "".
std::string html_meta_charset(std::string_view html);

}  // namespace pelora::mail::mime
