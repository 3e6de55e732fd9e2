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

// The encoding labels of web browsers (the WHATWG Encoding Standard), each group with the iconv
// name of the encoding it stands for. A sender's label means what browsers take it to mean:
// Shift_JIS is Windows' superset of it (with ①, Ⅰ, ㈱ and 髙), EUC-KR is Windows' Korean page,
// ISO-8859-9 is Windows-1254. The labels of ASCII and Latin-1 are handled before this table,
// and those browsers map to their "replacement" decoder are left to iconv, which reads them.
struct LabelGroup {
  std::string_view encoding;  // an iconv name, or one of the decoders of our own below
  std::string_view labels;    // separated by single spaces
};
constexpr LabelGroup kLabelGroups[] = {
    {"UTF-8", "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {"IBM866", "866 cp866 csibm866 ibm866"},
    {"ISO-8859-2", "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {"ISO-8859-3", "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {"ISO-8859-4", "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {"ISO-8859-5", "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988"},
    {"ISO-8859-6", "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e "
                   "iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"ISO-8859-7", "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 "
                   "iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
    {"ISO-8859-8", "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 "
                   "iso_8859-8 iso_8859-8:1988 visual csiso88598i iso-8859-8-i logical"},
    {"ISO-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"ISO-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {"ISO-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {"ISO-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {"ISO-8859-16", "iso-8859-16"},
    {"KOI8-R", "cskoi8r koi koi8 koi8-r koi8_r"},
    {"KOI8-U", "koi8-ru koi8-u"},
    {"MACINTOSH", "csmacintosh mac macintosh x-mac-roman"},
    {"CP874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"CP1250", "cp1250 windows-1250 x-cp1250"},
    {"CP1251", "cp1251 windows-1251 x-cp1251"},
    {"CP1253", "cp1253 windows-1253 x-cp1253"},
    {"CP1254", "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 latin5 "
               "windows-1254 x-cp1254"},
    {"CP1255", "cp1255 windows-1255 x-cp1255"},
    {"CP1256", "cp1256 windows-1256 x-cp1256"},
    {"CP1257", "cp1257 windows-1257 x-cp1257"},
    {"CP1258", "cp1258 windows-1258 x-cp1258"},
    {"MAC-CYRILLIC", "x-mac-cyrillic x-mac-ukrainian"},
    {"GBK", "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    {"GB18030", "gb18030"},
    {"BIG5-HKSCS", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"EUC-JP", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"ISO-2022-JP", "csiso2022jp iso-2022-jp"},
    {"CP932", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {"CP949", "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 "
              "windows-949"},
    {"UTF-16BE", "unicodefffe utf-16be"},
    {"UTF-16", "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {"x-user-defined", "x-user-defined"},
};

// The encoding a label stands for, or "".
std::string_view encoding_of_label(std::string_view label) {
  for (const auto& group : kLabelGroups) {
    std::string_view rest = group.labels;
    while (!rest.empty()) {
      const size_t space = rest.find(' ');
      if (rest.substr(0, space) == label) return group.encoding;
      if (space == std::string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
  }
  return "";
}

// Browsers' x-user-defined: ASCII, and the bytes 0x80-0xFF as U+F780-U+F7FF.
std::string user_defined_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) out += ch;
    else append_utf8(out, 0xF700 + b);
  }
  return out;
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
  std::string_view encoding = encoding_of_label(c);
  if (encoding == "UTF-8") return sanitize_utf8(bytes);
  if (encoding == "x-user-defined") return user_defined_to_utf8(bytes);
  if (encoding == "UTF-16" || encoding == "UTF-16BE") {
    // A byte order mark decides; without one, the label's order (little-endian for "utf-16").
    if (bytes.starts_with("\xFE\xFF")) encoding = "UTF-16BE", bytes.remove_prefix(2);
    else if (bytes.starts_with("\xFF\xFE")) encoding = "UTF-16LE", bytes.remove_prefix(2);
    else if (encoding == "UTF-16") encoding = "UTF-16LE";
  }
  std::string converted;
  if (convert_with_iconv(bytes, encoding.empty() ? c : std::string(encoding), converted)) return converted;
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
