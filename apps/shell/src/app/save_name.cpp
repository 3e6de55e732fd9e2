/*
 * Turns a suggested name into one for a save dialog by cutting the path, filtering characters,
 * trimming and shortening, in that order. Characters are decoded only to decide whether to drop
 * them; the kept ones are copied byte for byte. Trimming has to follow the filter, because
 * dropping a control character can expose a leading dot.
 */
#include "app/save_name.h"

#include <algorithm>
#include <cstdint>

namespace pelora {
namespace {

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xf0 && lead < 0xf8) return 4;
  if (lead >= 0xe0) return lead < 0xf0 ? 3 : 1;
  if (lead >= 0xc0) return 2;
  return 1;
}

uint32_t code_point(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i])); };
  switch (s.size()) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1f) << 6) | (b(1) & 0x3f);
    // The bytes E2 80 AE give 0x2000 | 0 | 0x2e = 0x202e, which removed() drops.
    case 3: return ((b(0) & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3f) << 12) | ((b(2) & 0x3f) << 6) | (b(3) & 0x3f);
  }
}

bool removed(uint32_t c) {
  return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  if (size_t slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
    suggested.remove_prefix(slash + 1);

  std::string name;
  for (size_t i = 0; i < suggested.size();) {
    // A sequence cut off by the end of the text is shortened to the bytes that are left.
    size_t n = std::min(sequence_length(static_cast<unsigned char>(suggested[i])), suggested.size() - i);
    std::string_view ch = suggested.substr(i, n);
    if (!removed(code_point(ch))) name.append(ch);
    i += n;
  }

  size_t start = 0;
  while (start < name.size() && (name[start] == '.' || is_space(name[start]))) ++start;
  size_t end = name.size();
  while (end > start && is_space(name[end - 1])) --end;
  name = name.substr(start, end - start);

  constexpr size_t kMaxBytes = 255;
  if (name.size() > kMaxBytes) {
    // name[cut] is the first byte to go. If a two-byte character occupies bytes 254 and 255, cut
    // moves back to 254 and the whole character is dropped.
    size_t cut = kMaxBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;
    name.resize(cut);
  }
  return name.empty() ? "attachment" : name;
}

}  // namespace pelora
