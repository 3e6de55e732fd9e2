#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace pelora {

// The content type of a served file: from the content's signature when it has a known one (not for
// .svg files), else from the file name's extension, else application/octet-stream.
std::string_view content_type_for(std::string_view file_name, std::span<const uint8_t> content);

}  // namespace pelora
