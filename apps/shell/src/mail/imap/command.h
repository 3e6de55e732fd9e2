#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "mail/expected.h"

namespace pelora::mail::imap {

// One IMAP command after its tag: a name and its arguments.
class Command {
 public:
  explicit Command(std::string_view name) : name_(name) {}

  const std::string& name() const { return name_; }

  // Written exactly as given: numbers, sequence sets, item lists, mechanism names.
  Command& raw(std::string_view text);
  // A string argument. Written as a quoted string (backslash and double quote escaped); text with
  // bytes outside ASCII goes as a literal instead. CR, LF and NUL cannot be sent at all.
  Command& string(std::string_view text);
  // A literal of any bytes (a whole message for APPEND, for example).
  Command& literal(std::string_view bytes);

  // The pieces to write, split where the server must first agree to a literal: every piece but
  // the last ends with "{n}" CR LF, the next starts with the literal's bytes. Fails with the
  // description of a character that cannot be sent, before anything is written.
  Expected<std::vector<std::string>, std::string> wire(std::string_view tag) const;

 private:
  struct Arg {
    enum class Kind { Raw, String, Literal } kind;
    std::string text;
  };
  std::string name_;
  std::vector<Arg> args_;
};

// The description of a character that an IMAP string cannot carry:
// "invalid character in input: '" + c + "'".
std::string invalid_character_text(char c);

// True when `text` can be written as a quoted string: ASCII without CR, LF and NUL.
bool fits_quoted(std::string_view text);

// The quoted form: backslash and double quote escaped, the whole in double quotes.
std::string quote(std::string_view text);

}  // namespace pelora::mail::imap
