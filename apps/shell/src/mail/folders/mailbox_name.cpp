#include "mail/folders/mailbox_name.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "mail/text.h"

namespace pelora::mail {
namespace {

// The value of a character of modified BASE64 (RFC 3501 5.1.3: "," in place of "/"), or -1.
int modified_base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

// The text of one run between "&" and "-", or none when it is not valid: a character outside
// the alphabet, or code units that are not valid UTF-16. Bits left over at the end are dropped.
std::optional<std::string> decode_run(std::string_view run) {
  std::vector<char16_t> units;
  uint32_t bits = 0;
  int count = 0;
  for (char c : run) {
    const int v = modified_base64_value(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 16) {
      count -= 16;
      units.push_back(static_cast<char16_t>((bits >> count) & 0xFFFF));
    }
  }
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      append_utf8(out, c);
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace

std::string decode_mailbox_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    const char c = name[i];
    if (c != '&' || i + 1 == name.size()) {
      out += c;
      ++i;
      continue;
    }
    const size_t end = name.find('-', i + 1);
    if (end == std::string_view::npos) {
      out.append(name.substr(i));
      break;
    }
    const std::string_view run = name.substr(i + 1, end - i - 1);
    if (run.empty()) {
      out += '&';
    } else if (auto text = decode_run(run)) {
      out += *text;
    } else {
      out.append(name.substr(i, end - i + 1));
    }
    i = end + 1;
  }
  return out;
}

std::string imap_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace pelora::mail
