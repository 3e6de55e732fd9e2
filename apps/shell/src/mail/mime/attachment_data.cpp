/*
 * Reduces attachment text from the page to bare base64 characters in one pass and leaves the
 * verdict on them to base64_decode.
 */
#include "mail/mime/attachment_data.h"

#include "mail/base64.h"
#include "mail/text.h"

namespace pelora::mail::mime {

std::optional<std::string> decode_attachment_data(std::string_view data) {
  std::string_view text = data;
  static constexpr std::string_view kMarker = ";base64,";
  if (data.size() >= 5 && data.substr(0, 5) == "data:") {
    const size_t at = data.find(kMarker);
    if (at != std::string_view::npos) text = data.substr(at + kMarker.size());
  }
  std::string compact;
  compact.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    const size_t n = decode_utf8(text, i, c);
    if (n == 0) {
      // A byte that is not UTF-8 is kept, not skipped, so that damaged input reaches the decoder
      // instead of being silently repaired.
      compact.push_back(text[i]);
      ++i;
      continue;
    }
    if (!is_white_space(c)) compact.append(text.substr(i, n));
    i += n;
  }
  while (!compact.empty() && compact.back() == '=') compact.pop_back();
  return base64_decode(compact);
}

}  // namespace pelora::mail::mime
