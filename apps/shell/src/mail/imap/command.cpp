/*
 * Collects the arguments of an IMAP command in call order and turns them into wire text. raw(),
 * string() and literal() only store a copy and return the command for chaining; wire() does the
 * encoding and leaves the command unchanged, so it can be called again with another tag.
 */
#include "mail/imap/command.h"

namespace pelora::mail::imap {

std::string invalid_character_text(char c) { return std::string("invalid character in input: '") + c + "'"; }

bool fits_quoted(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\r' || b == '\n' || b == 0 || b >= 0x80) return false;
  }
  return true;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

Command& Command::raw(std::string_view text) {
  args_.push_back({Arg::Kind::Raw, std::string(text)});
  return *this;
}
Command& Command::string(std::string_view text) {
  args_.push_back({Arg::Kind::String, std::string(text)});
  return *this;
}
Command& Command::literal(std::string_view bytes) {
  args_.push_back({Arg::Kind::Literal, std::string(bytes)});
  return *this;
}

Expected<std::vector<std::string>, std::string> Command::wire(std::string_view tag) const {
  std::vector<std::string> pieces(1);
  pieces[0].append(tag).append(" ").append(name_);
  for (const auto& a : args_) {
    // CR, LF and NUL cannot travel in a string argument.
    if (a.kind == Arg::Kind::String) {
      for (char c : a.text) {
        if (c == '\r' || c == '\n' || c == '\0') return unexpected(invalid_character_text(c));
      }
    }
    std::string& cur = pieces.back();
    cur.push_back(' ');
    if (a.kind == Arg::Kind::Raw) {
      cur += a.text;
    } else if (a.kind == Arg::Kind::String && fits_quoted(a.text)) {
      cur += quote(a.text);
    } else {
      // The count is in bytes, and what follows the literal joins its piece: tag A1, LOGIN, "é" in
      // UTF-8 and "b" give A1 LOGIN {2} CR LF, then the two bytes, a space, "b" and CR LF.
      cur += "{" + std::to_string(a.text.size()) + "}\r\n";
      // This can move the pieces in memory, so cur must not be used after it.
      pieces.push_back(a.text);
    }
  }
  pieces.back() += "\r\n";
  return pieces;
}

}  // namespace pelora::mail::imap
