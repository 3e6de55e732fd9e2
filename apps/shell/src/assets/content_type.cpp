/*
 * Works out the type to serve a file with, from its first bytes or its name. content_type_for
 * tries the signatures first, so a PNG named photo.txt is answered as image/png, and only then
 * looks at the name's ending. Every answer is a string literal, so the returned view never
 * dangles.
 */
#include "assets/content_type.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace pelora {
namespace {

bool starts_with(std::span<const uint8_t> data, std::string_view magic) {
  // The size test comes first, so memcmp never reads past the end of a short or empty file.
  return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<long>(suffix.size()), [](char a, char b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

std::string_view by_signature(std::span<const uint8_t> d) {
  using namespace std::string_view_literals;
  if (starts_with(d, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with(d, "GIF87a"sv) || starts_with(d, "GIF89a"sv)) return "image/gif";
  // The sv suffix keeps zero bytes in the magic: this one is four bytes long, where a plain C
  // string would end at its first byte.
  if (starts_with(d, "\0asm"sv)) return "application/wasm";
  if (starts_with(d, "wOF2"sv)) return "application/font-woff";
  if (starts_with(d, "\x00\x01\x00\x00\x00"sv) || starts_with(d, "true\x00"sv)) return "application/font-sfnt";
  return {};
}

}  // namespace

std::string_view content_type_for(std::string_view file_name, std::span<const uint8_t> content) {
  if (!ends_with_ci(file_name, ".svg")) {
    if (auto t = by_signature(content); !t.empty()) return t;
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kByExtension{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".txt", "text/plain"},
      {".ico", "image/vnd.microsoft.icon"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [ext, type] : kByExtension)
    if (ends_with_ci(file_name, ext)) return type;
  return "application/octet-stream";
}

}  // namespace pelora
