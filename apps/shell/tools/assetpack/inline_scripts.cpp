/*
 * Scans a page once, tag by tag, without building a tree. Two copies run in step: a lower-cased
 * one to find tags and comments, and the page as given for attribute values. Each tag's attributes
 * are read first, which moves the position past its ">", and are then checked. A script element is
 * judged together with its body, which is stepped over.
 */
#include "tools/assetpack/inline_scripts.h"

#include <cctype>

namespace pelora::assetpack {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Attribute {
  std::string name;
  std::string value;
};

// Reads the attributes of the tag whose name ends at `pos`; leaves `pos` after the closing ">".
std::vector<Attribute> read_attributes(std::string_view html, size_t& pos) {
  std::vector<Attribute> attrs;
  auto skip_space = [&] {
    while (pos < html.size() && std::isspace(static_cast<unsigned char>(html[pos]))) ++pos;
  };
  while (pos < html.size()) {
    skip_space();
    if (pos >= html.size()) break;
    if (html[pos] == '>') {
      ++pos;
      break;
    }
    // A slash only separates here, so "<br/>" yields no attribute for it.
    if (html[pos] == '/') {
      ++pos;
      continue;
    }
    size_t start = pos;
    while (pos < html.size() && !std::isspace(static_cast<unsigned char>(html[pos])) && html[pos] != '=' &&
           html[pos] != '>' && html[pos] != '/')
      ++pos;
    Attribute a{lower(html.substr(start, pos - start)), {}};
    skip_space();
    if (pos < html.size() && html[pos] == '=') {
      ++pos;
      skip_space();
      if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
        char q = html[pos++];
        // A quoted value may hold ">" and spaces, so only the same quote character ends it.
        size_t end = html.find(q, pos);
        if (end == std::string_view::npos) end = html.size();
        a.value = std::string(html.substr(pos, end - pos));
        pos = end + 1;
      } else {
        size_t vstart = pos;
        while (pos < html.size() && !std::isspace(static_cast<unsigned char>(html[pos])) && html[pos] != '>') ++pos;
        a.value = std::string(html.substr(vstart, pos - vstart));
      }
    }
    attrs.push_back(std::move(a));
  }
  return attrs;
}

}  // namespace

std::vector<std::string> inline_script_problems(std::string_view html) {
  std::vector<std::string> problems;
  // Lower-casing keeps the length, so an offset found in `text` is valid in `html` too.
  const std::string text = lower(html);
  size_t pos = 0;
  while ((pos = text.find('<', pos)) != std::string::npos) {
    // Tags inside a comment are not read; a comment left open ends the scan.
    if (text.compare(pos, 4, "<!--") == 0) {
      size_t end = text.find("-->", pos + 4);
      pos = end == std::string::npos ? text.size() : end + 3;
      continue;
    }
    size_t name_start = pos + 1;
    size_t name_end = name_start;
    while (name_end < text.size() && (std::isalnum(static_cast<unsigned char>(text[name_end])) || text[name_end] == '-'))
      ++name_end;
    // "</p>", "<!doctype" and a bare "<" have no name here; the scan moves on by one character.
    if (name_end == name_start) {
      ++pos;
      continue;
    }
    std::string tag = text.substr(name_start, name_end - name_start);
    size_t after = name_end;
    auto attrs = read_attributes(html, after);
    bool has_src = false;
    for (const auto& a : attrs) {
      if (a.name == "src") has_src = true;
      if (a.name.size() > 2 && a.name.compare(0, 2, "on") == 0)
        problems.push_back("event-handler attribute " + a.name + " on <" + tag + ">");
      std::string v = lower(a.value);
      size_t first = v.find_first_not_of(" \t\r\n");
      // Leading blanks are skipped and the value is lower-cased, so " JavaScript:x()" in whichever
      // attribute is found.
      if (first != std::string::npos && v.compare(first, 11, "javascript:") == 0)
        problems.push_back("javascript: URL in " + a.name + " of <" + tag + ">");
    }
    if (tag == "script") {
      // The body is jumped over, so markup written in a script's strings is not taken for tags.
      size_t close = text.find("</script", after);
      std::string_view body = std::string_view(html).substr(after, (close == std::string::npos ? text.size() : close) - after);
      bool blank = body.find_first_not_of(" \t\r\n") == std::string_view::npos;
      // Text in the body is reported even beside a src; an empty element without src is reported
      // too.
      if (!has_src || !blank) problems.push_back("inline <script> element");
      pos = close == std::string::npos ? text.size() : close + 1;
      continue;
    }
    pos = after;
  }
  return problems;
}

}  // namespace pelora::assetpack
