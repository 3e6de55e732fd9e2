#include "mail/mime/encoded_words.h"

#include <optional>

#include "mail/base64.h"
#include "mail/mime/charset.h"
#include "mail/text.h"

namespace pelora::mail::mime {

namespace {

bool is_lws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// One word's base64 text: its padding ends it; characters outside the alphabet are skipped, and
// bits left over at the end are dropped.
std::string decode_b(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const int v = base64_value(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

std::string decode_q(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

struct Word {
  size_t begin = 0, end = 0;  // the word's bytes in the value, "=?" to "?="
  std::string charset;        // without a language ("utf-8*en" gives "utf-8")
  std::string bytes;          // decoded, not yet converted
};

// The encoded word starting at `at` ("=?"), or none.
std::optional<Word> word_at(std::string_view s, size_t at) {
  if (s.substr(at, 2) != "=?") return std::nullopt;
  size_t i = at + 2;
  const size_t charset_start = i;
  while (i < s.size() && s[i] != '?' && !is_lws(s[i])) ++i;
  if (i >= s.size() || s[i] != '?' || i == charset_start) return std::nullopt;
  std::string_view charset = s.substr(charset_start, i - charset_start);
  if (const size_t star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
  ++i;
  if (i + 1 >= s.size() || s[i + 1] != '?') return std::nullopt;
  const char encoding = s[i];
  if (encoding != 'B' && encoding != 'b' && encoding != 'Q' && encoding != 'q') return std::nullopt;
  i += 2;
  const size_t text_start = i;
  for (;;) {
    if (i + 1 >= s.size() || is_lws(s[i])) return std::nullopt;
    if (s[i] == '?' && s[i + 1] == '=') break;
    ++i;
  }
  const std::string_view text = s.substr(text_start, i - text_start);
  Word w;
  w.begin = at;
  w.end = i + 2;
  w.charset = std::string(charset);
  w.bytes = (encoding == 'B' || encoding == 'b') ? decode_b(text) : decode_q(text);
  return w;
}

// Calls `plain(begin, end)` for each stretch of the value outside encoded words and
// `run(text, begin, end)` for each run of adjacent encoded words with its decoded text.
template <class Plain, class Run>
void scan(std::string_view s, Plain plain, Run run) {
  size_t pos = 0;       // where the value not yet handed out begins
  size_t search = 0;    // where the search for the next word goes on
  while (search < s.size()) {
    const size_t at = s.find("=?", search);
    if (at == std::string_view::npos) break;
    auto first = word_at(s, at);
    if (!first) {
      search = at + 1;
      continue;
    }
    if (at > pos) plain(pos, at);
    std::string text;
    std::string charset = first->charset;
    std::string pending = std::move(first->bytes);
    size_t end = first->end;
    for (;;) {
      size_t next = end;
      while (next < s.size() && is_lws(s[next])) ++next;
      auto w = word_at(s, next);
      if (!w) break;
      if (ascii_lower(w->charset) == ascii_lower(charset)) {
        pending += w->bytes;
      } else {
        text += to_utf8(pending, charset);
        charset = std::move(w->charset);
        pending = std::move(w->bytes);
      }
      end = w->end;
    }
    text += to_utf8(pending, charset);
    run(std::move(text), at, end);
    pos = search = end;
  }
  if (pos < s.size()) plain(pos, s.size());
}

}  // namespace

std::string decode_encoded_words(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  scan(
      text, [&](size_t b, size_t e) { out += to_utf8(text.substr(b, e - b), ""); },
      [&](std::string decoded, size_t, size_t) { out += decoded; });
  return out;
}

std::string merge_encoded_words(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  scan(
      value, [&](size_t b, size_t e) { out.append(value.substr(b, e - b)); },
      [&](std::string decoded, size_t, size_t) {
        out += "=?UTF-8?B?";
        append_base64(out, decoded);
        out += "?=";
      });
  return out;
}

}  // namespace pelora::mail::mime
