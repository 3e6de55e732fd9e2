#include "mail/mime/charset.h"

#include <gmime/gmime.h>

#include <cerrno>
#include <iconv.h>

#include "mail/mime/gmime_setup.h"
#include "mail/text.h"

namespace pelora::mail::mime {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// True when s[i..] is the beginning of a multi-byte sequence that the end of `s` cut off.
bool cut_sequence_at(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len <= s.size()) return false;
  for (size_t k = i + 1; k < s.size(); ++k) {
    if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return false;
  }
  return true;
}

// Valid UTF-8, apart from a sequence cut off at the end when the text before it already holds
// multi-byte sequences (a lone Latin-1 letter at the end of ASCII text is no evidence of UTF-8).
bool valid_utf8_but_cut_end(std::string_view s) {
  bool multi_byte = false;
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    const size_t n = decode_utf8(s, i, c);
    if (n == 0) return multi_byte && cut_sequence_at(s, i);
    multi_byte = multi_byte || n > 1;
    i += n;
  }
  return true;
}

std::string lower_trimmed(std::string_view charset) {
  while (!charset.empty() && (charset.front() == ' ' || charset.front() == '\t')) charset.remove_prefix(1);
  while (!charset.empty() && (charset.back() == ' ' || charset.back() == '\t')) charset.remove_suffix(1);
  return ascii_lower(charset);
}

bool is_utf8_label(const std::string& c) { return c == "utf-8" || c == "utf8"; }

bool is_ascii_label(const std::string& c) {
  return c == "us-ascii" || c == "ascii" || c == "ansi_x3.4-1968" || c == "iso646-us" || c == "us";
}

// Labels that mean Windows-1252 in practice: senders that declare Latin-1 routinely use the
// 0x80-0x9F range for Windows-1252's punctuation (web browsers read them the same way).
bool is_windows_1252_label(const std::string& c) {
  return c == "iso-8859-1" || c == "iso8859-1" || c == "iso_8859-1" || c == "latin1" || c == "l1" ||
         c == "windows-1252" || c == "cp1252" || c == "x-cp1252" || c == "cp819" || c == "ibm819" ||
         c == "iso-ir-100" || c == "iso_8859-1:1987" || c == "csisolatin1";
}

// UTF-8 when valid (a cut end allowed), else Windows-1252.
std::string guess_utf8_or_windows_1252(std::string_view bytes) {
  if (valid_utf8_but_cut_end(bytes)) return sanitize_utf8(bytes);
  return windows_1252_to_utf8(bytes);
}

// Converts with iconv; none when the charset is unknown.
bool convert_with_iconv(std::string_view bytes, const std::string& charset, std::string& result) {
  gmime_options();  // GMime's iconv cache must be set up
  iconv_t cd = g_mime_iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);

  std::string out(bytes.size() * 2 + 16, '\0');
  size_t used = 0;
  auto* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  auto grow = [&](size_t need) {
    if (out.size() - used < need) out.resize(out.size() * 2 + need);
  };
  bool flushing = false;  // the input is used up; a stateful charset may still write its reset
  for (;;) {
    char* o = out.data() + used;
    size_t o_left = out.size() - used;
    const size_t r = flushing ? iconv(cd, nullptr, nullptr, &o, &o_left) : iconv(cd, &in, &in_left, &o, &o_left);
    const int err = errno;
    used = static_cast<size_t>(o - out.data());
    if (r != static_cast<size_t>(-1)) {
      if (flushing) break;
      flushing = true;
    } else if (err == E2BIG) {
      grow(64);
    } else if (!flushing && err == EILSEQ) {
      grow(kReplacement.size());
      out.replace(used, kReplacement.size(), kReplacement);
      used += kReplacement.size();
      ++in;
      --in_left;
    } else if (flushing) {
      break;
    } else {
      // EINVAL: a sequence cut off at the end, which is dropped; anything else ends the text.
      flushing = true;
    }
  }
  out.resize(used);
  g_mime_iconv_close(cd);
  result = sanitize_utf8(out);
  return true;
}

}  // namespace

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    // Runs of ASCII, most of any text, are taken whole.
    size_t ascii = i;
    while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
    if (ascii > i) {
      out.append(bytes.substr(i, ascii - i));
      i = ascii;
      continue;
    }
    char32_t c;
    const size_t n = decode_utf8(bytes, i, c);
    if (n != 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else if (cut_sequence_at(bytes, i)) {
      break;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

std::string windows_1252_to_utf8(std::string_view bytes) {
  // 0x80-0x9F; 0 marks the unused bytes.
  static constexpr char16_t high[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else if (b < 0xA0) {
      if (high[b - 0x80] == 0) out += kReplacement;
      else append_utf8(out, high[b - 0x80]);
    } else {
      append_utf8(out, b);
    }
  }
  return out;
}

std::string to_utf8(std::string_view bytes, std::string_view charset) {
  const std::string c = lower_trimmed(charset);
  if (c.empty() || is_ascii_label(c)) return guess_utf8_or_windows_1252(bytes);
  if (is_utf8_label(c)) return sanitize_utf8(bytes);
  if (is_windows_1252_label(c)) return windows_1252_to_utf8(bytes);
  std::string converted;
  if (convert_with_iconv(bytes, c, converted)) return converted;
  return guess_utf8_or_windows_1252(bytes);
}

std::string html_meta_charset(std::string_view html) {
  const std::string head = ascii_lower(html.substr(0, 1024));
  size_t pos = 0;
  while ((pos = head.find("<meta", pos)) != std::string::npos) {
    const size_t end = head.find('>', pos);
    const std::string_view tag = std::string_view(head).substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos += 5;
    size_t at = tag.find("charset");
    if (at == std::string_view::npos) continue;
    at += 7;
    while (at < tag.size() && (tag[at] == ' ' || tag[at] == '\t' || tag[at] == '\r' || tag[at] == '\n')) ++at;
    if (at >= tag.size() || tag[at] != '=') continue;
    ++at;
    while (at < tag.size() && (tag[at] == ' ' || tag[at] == '\t' || tag[at] == '"' || tag[at] == '\'')) ++at;
    size_t stop = at;
    while (stop < tag.size()) {
      const char ch = tag[stop];
      const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_' || ch == '.' || ch == ':';
      if (!ok) break;
      ++stop;
    }
    if (stop > at) return std::string(tag.substr(at, stop - at));
  }
  return "";
}

}  // namespace pelora::mail::mime
