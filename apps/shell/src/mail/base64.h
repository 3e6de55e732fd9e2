#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace pelora::mail {

// Standard alphabet, with padding.
std::string base64_encode(std::string_view bytes);

// Standard alphabet only. Accepts padded text (length a multiple of 4) and unpadded text; any
// other character, misplaced padding or a length that cannot be base64 fails.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace pelora::mail
