#pragma once
#include <optional>
#include <string>
#include <string_view>

// The attachment data the page sends: base64 text or a data: URL.
namespace pelora::mail::mime {

// The bytes of an attachment's `data`: when it is a data: URL holding ";base64,", the text after
// the first ";base64,", else all of it; every white-space character and then every trailing "="
// removed; decoded with the strict base64_decode. None when that fails.
std::optional<std::string> decode_attachment_data(std::string_view data);

}  // namespace pelora::mail::mime
