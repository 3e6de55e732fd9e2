/*
 * Turns bytes into base64 text and back, and works out the decoded length of line-wrapped base64
 * without decoding it. Encoding takes three bytes at a time into four symbols; decoding runs the
 * symbols through a small bit buffer. The decoder and the length count share value_of as their one
 * definition of the alphabet, but only the count passes over blanks.
 */
#include "mail/base64.h"

#include <array>
#include <cstdint>

namespace pelora::mail {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for "=" and everything else outside the alphabet. It has to stay constexpr, because the
// table in base64_wrapped_length is built from it at compile time.
constexpr int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

void append_base64(std::string& out, std::string_view bytes) {
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  const size_t rest = bytes.size() - i;
  // One or two bytes are left. Example: "Hi" is 48 69, so n is 0x486900, its 6-bit groups are 18,
  // 6 and 36, and the output is "SGk=".
  if (rest > 0) {
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  append_base64(out, bytes);
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  size_t len = text.size();
  // Padding is cut only from text of a full length; elsewhere "=" stays in and value_of refuses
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
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // At most 6 bits wait between symbols, so older bits may fall off the top of acc unharmed.
    // Example: "QQ" gives 0x41 and leaves four zero bits, while "QR" leaves 0001 and is refused
    // below.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The bits beyond the last whole byte must be zero.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<uint64_t> base64_wrapped_length(std::string_view text) {
  // What each byte is: a symbol of the alphabet, a blank or line break, "=", or anything else.
  enum : uint8_t { kSymbol, kBlank, kPad, kOther };
  static constexpr auto kKinds = [] {
    std::array<uint8_t, 256> kinds{};
    for (int c = 0; c < 256; ++c) {
      kinds[c] = value_of(static_cast<char>(c)) >= 0 ? kSymbol
                 : c == '\r' || c == '\n' || c == ' ' || c == '\t' ? kBlank
                 : c == '=' ? kPad
                            : kOther;
    }
    return kinds;
  }();
  uint64_t symbols = 0;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const uint8_t kind = kKinds[static_cast<unsigned char>(text[i])];
    if (kind == kSymbol) ++symbols;
    else if (kind != kBlank) break;
  }
  // Only "=" (one or two) and blanks may follow the symbols.
  size_t padding = 0;
  // Goes on from where the first loop stopped, so a symbol after "=" gives none.
  for (; i < text.size(); ++i) {
    const uint8_t kind = kKinds[static_cast<unsigned char>(text[i])];
    if (kind == kPad) ++padding;
    else if (kind != kBlank) return std::nullopt;
  }
  // A remainder of 1 would need three "=" and is refused here, so below it is 0, 2 or 3. Example:
  // 6 symbols and "==" give 3 + 1 = 4 bytes; empty text gives 0.
  if ((symbols + padding) % 4 != 0 || padding > 2 || (padding > 0 && symbols % 4 == 0)) return std::nullopt;
  return symbols / 4 * 3 + (symbols % 4 == 0 ? 0 : symbols % 4 - 1);
}

}  // namespace pelora::mail
