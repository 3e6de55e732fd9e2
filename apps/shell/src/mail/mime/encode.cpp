#include "mail/mime/encode.h"

#include <algorithm>
#include <optional>

#include "mail/base64.h"
#include "mail/text.h"

namespace pelora::mail::mime {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// An encoded word may be 75 characters long; "=?utf-8?X?" and "?=" take 12 of them.
constexpr size_t kEncodedWordMax = 75;
constexpr size_t kEncodedWordOverhead = 12;
// A folded line holds a space and then the word.
constexpr size_t kFoldedWordMax = kLineLimit - 1;
// Longest body line of quoted-printable and of 7bit text.
constexpr size_t kBodyLine = 76;

bool is_printable_ascii(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

bool all_printable_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return is_printable_ascii(static_cast<unsigned char>(c)); });
}

bool is_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// RFC 5322 atext.
bool is_atext(unsigned char c) { return is_alnum(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos; }

bool is_tspecial(unsigned char c) { return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos; }

// RFC 2231 attribute-char, less a few that some readers mishandle.
bool is_attribute_char(unsigned char c) { return is_alnum(c) || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos; }

// Characters the Q form carries unencoded.
bool q_plain(unsigned char c, WordContext context) {
  if (context == WordContext::Phrase) return is_alnum(c) || std::string_view("!*+-/").find(c) != std::string_view::npos;
  return c > 0x20 && c < 0x7F && c != '=' && c != '?' && c != '_';
}

size_t q_length(unsigned char c, WordContext context) { return c == ' ' || q_plain(c, context) ? 1 : 3; }

void append_q(std::string& out, unsigned char c, WordContext context) {
  if (c == ' ') {
    out.push_back('_');
  } else if (q_plain(c, context)) {
    out.push_back(static_cast<char>(c));
  } else {
    out.push_back('=');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
}

// Length of the character at s[i]: a whole UTF-8 sequence, or one byte when it is not valid.
size_t char_length(std::string_view s, size_t i) {
  char32_t c;
  const size_t n = decode_utf8(s, i, c);
  return n == 0 ? 1 : n;
}

// Splits at single spaces, keeping any further spaces of a run at the start of the next word, so
// that joining the words with one space gives the text back and no word is only spaces.
std::vector<std::string> split_at_spaces(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (char c : text) {
    if (c == ' ' && !current.empty() && current.back() != ' ') {
      words.push_back(std::move(current));
      current.clear();
      continue;
    }
    current.push_back(c);
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// True when the words fit the lines: the first in `first_room`, each other one on a folded line.
bool words_fit(const std::vector<std::string>& words, size_t first_room) {
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].size() > (i == 0 ? first_room : kFoldedWordMax)) return false;
  }
  return true;
}

}  // namespace

std::string fold_header(std::string_view name, const std::vector<std::string>& words) {
  std::string out(name);
  out.push_back(':');
  size_t line = out.size();
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0 && line + 1 + words[i].size() > kLineLimit) {
      out += "\r\n";
      line = 0;
    }
    out.push_back(' ');
    out += words[i];
    line += 1 + words[i].size();
  }
  out += "\r\n";
  return out;
}

namespace {

// Room for the payload of the first word.
size_t first_payload_room(size_t first_room) {
  return std::min(std::max(first_room, kEncodedWordOverhead + 12), kEncodedWordMax) - kEncodedWordOverhead;
}

std::vector<std::string> q_words(std::string_view utf8, WordContext context, size_t first_room) {
  std::vector<std::string> words;
  size_t room = first_payload_room(first_room);
  std::string payload;
  const auto flush = [&] {
    words.push_back("=?utf-8?Q?" + payload + "?=");
    payload.clear();
    room = kEncodedWordMax - kEncodedWordOverhead;
  };
  for (size_t i = 0; i < utf8.size();) {
    const size_t n = char_length(utf8, i);
    std::string encoded;
    for (size_t k = i; k < i + n; ++k) append_q(encoded, static_cast<unsigned char>(utf8[k]), context);
    if (!payload.empty() && payload.size() + encoded.size() > room) flush();
    payload += encoded;
    i += n;
  }
  if (!payload.empty()) flush();
  return words;
}

// B words of whole characters in which every word but the last holds a multiple of three bytes,
// so that no padding stands between two words: some readers decode adjacent words as one stream
// and lose their way at padding inside it. None when the text cannot be split that way.
std::optional<std::vector<std::string>> b_words(std::string_view utf8, size_t first_room) {
  std::vector<std::string> words;
  size_t room = first_payload_room(first_room);
  size_t start = 0;
  while (start < utf8.size()) {
    const size_t max_bytes = room / 4 * 3;
    if (utf8.size() - start <= max_bytes) {
      std::string word = "=?utf-8?B?";
      append_base64(word, utf8.substr(start));
      words.push_back(word + "?=");
      break;
    }
    // The longest run of whole characters from `start` that fits and ends on a multiple of three.
    size_t cut = 0;
    for (size_t i = start; i < utf8.size();) {
      const size_t n = char_length(utf8, i);
      if (i + n - start > max_bytes) break;
      i += n;
      if ((i - start) % 3 == 0) cut = i;
    }
    if (cut == 0) return std::nullopt;
    std::string word = "=?utf-8?B?";
    append_base64(word, utf8.substr(start, cut - start));
    words.push_back(word + "?=");
    start = cut;
    room = kEncodedWordMax - kEncodedWordOverhead;
  }
  return words;
}

}  // namespace

std::vector<std::string> encoded_words(std::string_view utf8, WordContext context, size_t first_room) {
  size_t q_total = 0;
  for (char c : utf8) q_total += q_length(static_cast<unsigned char>(c), context);
  if (q_total > (utf8.size() + 2) / 3 * 4) {
    if (auto words = b_words(utf8, first_room)) return std::move(*words);
  }
  return q_words(utf8, context, first_room);
}

std::vector<std::string> text_words(std::string_view utf8, size_t first_room) {
  if (utf8.empty()) return {};
  if (all_printable_ascii(utf8) && utf8.find("=?") == std::string_view::npos) {
    auto words = split_at_spaces(utf8);
    if (words_fit(words, first_room)) return words;
  }
  return encoded_words(utf8, WordContext::Text, first_room);
}

std::vector<std::string> phrase_words(std::string_view utf8, size_t first_room) {
  if (utf8.empty()) return {};
  if (all_printable_ascii(utf8) && utf8.find("=?") == std::string_view::npos) {
    const bool atoms = std::all_of(utf8.begin(), utf8.end(), [](char c) {
      return c == ' ' || is_atext(static_cast<unsigned char>(c));
    });
    if (atoms) {
      auto words = split_at_spaces(utf8);
      if (words_fit(words, first_room)) return words;
    } else {
      std::vector<std::string> words{quoted_string(utf8)};
      if (words_fit(words, first_room)) return words;
    }
  }
  return encoded_words(utf8, WordContext::Phrase, first_room);
}

std::string quoted_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c > 0x20 && c < 0x7F && !is_tspecial(c);
  });
}

std::vector<std::string> parameter_words(std::string_view name, std::string_view value) {
  // Room for one parameter on a folded line, with the ";" that may follow it.
  constexpr size_t kRoom = kFoldedWordMax - 1;
  // Raw characters per section when a value must be split.
  constexpr size_t kSection = 40;
  const std::string n(name);
  std::vector<std::string> words;

  if (all_printable_ascii(value)) {
    std::string whole = n + "=" + (is_token(value) ? std::string(value) : quoted_string(value));
    if (whole.size() <= kRoom) return {whole};
    for (size_t start = 0, k = 0; start < value.size(); start += kSection, ++k) {
      words.push_back(n + "*" + std::to_string(k) + "=" + quoted_string(value.substr(start, kSection)));
    }
  } else {
    // Percent-encoded UTF-8, split only between characters.
    std::vector<std::string> pieces;
    std::string piece;
    for (size_t i = 0; i < value.size();) {
      const size_t len = char_length(value, i);
      std::string encoded;
      for (size_t k = i; k < i + len; ++k) {
        const auto c = static_cast<unsigned char>(value[k]);
        if (is_attribute_char(c)) {
          encoded.push_back(static_cast<char>(c));
        } else {
          encoded.push_back('%');
          encoded.push_back(kHex[c >> 4]);
          encoded.push_back(kHex[c & 15]);
        }
      }
      if (!piece.empty() && piece.size() + encoded.size() > kSection) {
        pieces.push_back(std::move(piece));
        piece.clear();
      }
      piece += encoded;
      i += len;
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    std::string all;
    for (const auto& p : pieces) all += p;
    std::string whole = n + "*=utf-8''" + all;
    if (whole.size() <= kRoom) return {whole};
    for (size_t k = 0; k < pieces.size(); ++k) {
      words.push_back(n + "*" + std::to_string(k) + "*=" + (k == 0 ? "utf-8''" : "") + pieces[k]);
    }
  }
  for (size_t k = 0; k + 1 < words.size(); ++k) words[k].push_back(';');
  return words;
}

const char* transfer_encoding_name(TransferEncoding e) {
  switch (e) {
    case TransferEncoding::SevenBit: return "7bit";
    case TransferEncoding::QuotedPrintable: return "quoted-printable";
    case TransferEncoding::Base64: return "base64";
  }
  return "base64";
}

std::string canonical_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

TransferEncoding choose_text_encoding(std::string_view canonical) {
  bool seven_bit = true;
  size_t line = 0;
  size_t qp = 0;
  for (size_t i = 0; i < canonical.size(); ++i) {
    const auto c = static_cast<unsigned char>(canonical[i]);
    if (c == '\r' && i + 1 < canonical.size() && canonical[i + 1] == '\n') {
      line = 0;
      qp += 2;
      ++i;
      continue;
    }
    if (c == 0 || c >= 0x80 || c == '\r' || c == '\n') seven_bit = false;
    if (++line > kBodyLine) seven_bit = false;
    qp += (c == ' ' || c == '\t' || (c > 0x20 && c < 0x7F && c != '=')) ? 1 : 3;
  }
  if (seven_bit) return TransferEncoding::SevenBit;
  qp += qp / (kBodyLine - 1) * 3;  // soft line breaks
  const size_t b64 = (canonical.size() + 2) / 3 * 4;
  const size_t b64_lines = b64 + b64 / kBodyLine * 2;
  return qp <= b64_lines ? TransferEncoding::QuotedPrintable : TransferEncoding::Base64;
}

void append_base64_lines(std::string& out, std::string_view bytes) {
  constexpr size_t kBytesPerLine = kBodyLine / 4 * 3;  // 57 bytes make 76 characters
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4 + bytes.size() / kBytesPerLine * 2 + 2);
  for (size_t i = 0; i < bytes.size(); i += kBytesPerLine) {
    if (i > 0) out += "\r\n";
    append_base64(out, bytes.substr(i, kBytesPerLine));
  }
}

void append_quoted_printable(std::string& out, std::string_view canonical) {
  size_t line = 0;
  char encoded[3];
  for (size_t i = 0; i < canonical.size(); ++i) {
    const auto c = static_cast<unsigned char>(canonical[i]);
    if (c == '\r' && i + 1 < canonical.size() && canonical[i + 1] == '\n') {
      out += "\r\n";
      line = 0;
      ++i;
      continue;
    }
    // White space is encoded where it would end a line.
    const bool at_line_end = i + 1 == canonical.size() ||
                             (canonical[i + 1] == '\r' && i + 2 < canonical.size() && canonical[i + 2] == '\n');
    size_t len;
    if ((c == ' ' || c == '\t') ? !at_line_end : (c > 0x20 && c < 0x7F && c != '=')) {
      encoded[0] = static_cast<char>(c);
      len = 1;
    } else {
      encoded[0] = '=';
      encoded[1] = kHex[c >> 4];
      encoded[2] = kHex[c & 15];
      len = 3;
    }
    // Keep room for the "=" of a soft line break.
    if (line + len > kBodyLine - 1) {
      out += "=\r\n";
      line = 0;
    }
    out.append(encoded, len);
    line += len;
  }
}

}  // namespace pelora::mail::mime
