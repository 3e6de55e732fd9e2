#pragma once
#include <string>
#include <string_view>

namespace pelora {

// The file name offered in the save dialog, made from a suggested name that may come from mail (an
// attachment's name): only the part after the last "/" or "\", without control characters (C0, DEL,
// C1 and the bidirectional controls that can disguise an extension), without leading dots (no
// hidden files) and surrounding white space, cut to at most 255 bytes without splitting a
// character. An empty result becomes "attachment".
std::string safe_file_name(std::string_view suggested);

}  // namespace pelora
