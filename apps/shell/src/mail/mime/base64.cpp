/*
 * Turns base64 text into bytes in two layers. The outer one tolerates what surrounds the data,
 * such as a data: prefix, white space and padding, and strips it into a compact copy. The inner
 * one accepts no deviation and refuses the whole text at the first bad character.
 */
#include "mail/mime/base64.h"

#include "mail/text.h"

namespace pelora::mail::mime {

namespace {
int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::optional<std::string> decode_base64_strict(std::string_view text) {
  size_t len = text.size();
  // Padding is dropped only from text of full length; elsewhere a "=" stays and value_of refuses
  // it.
  if (len % 4 == 0 && len > 0 && text[len - 1] == '=') {
    --len;
    if (text[len - 1] == '=') --len;
  }
  // One character carries 6 bits: a lone last character cannot make a byte.
  if (len % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(len / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < len; ++i) {
    const int v = value_of(text[i]);
    if (v < 0) return std::nullopt;
    // Old bits may shift out at the top, since fewer than 8 are still pending. For "SGk" the
    // values 18, 6 and 36 yield 72 and 105, "Hi", with two zero bits left.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The bits beyond the last whole byte must be zero, so that one text decodes one way only.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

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
      compact.push_back(text[i]);
      ++i;
      continue;
    }
    if (!is_white_space(c)) compact.append(text.substr(i, n));
    i += n;
  }
  while (!compact.empty() && compact.back() == '=') compact.pop_back();
  // Empty data decodes to an empty string, not to none.
  return decode_base64_strict(compact);
}

}  // namespace pelora::mail::mime
