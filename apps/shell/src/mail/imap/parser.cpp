/*
 * Turns one complete raw IMAP response into a Response in a single pass over one cursor. parse()
 * tells continuation, untagged and tagged responses apart; status lines go on to
 * parse_status_rest(), data lines to parse_data() and parse_value(), which recurses for lists. A
 * step that succeeds leaves the cursor just past what it read, and a false return leads back to
 * run() with the message fail() kept. When the caller gives the raw string away, a large literal
 * is only marked during the pass, and run() afterwards turns the string's buffer into that value.
 */
#include "mail/imap/parser.h"

#include "mail/text.h"

namespace pelora::mail::imap {

// The range is checked before the cast, so 4294967296 gives none instead of wrapping to 0. A
// quoted "12" is a String, not a Number, and gives none as well.
std::optional<uint32_t> Value::as_u32() const {
  if (type != Type::Number || number > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(number);
}

std::optional<std::string> Value::as_nstring() const {
  if (type == Type::String) return text;
  return std::nullopt;
}

const char* status_word(Status s) {
  switch (s) {
    case Status::Ok: return "OK";
    case Status::No: return "NO";
    case Status::Bad: return "BAD";
    case Status::Preauth: return "PREAUTH";
    case Status::Bye: return "BYE";
  }
  return "";
}

namespace {

// A literal this large is taken over from a raw response the parser owns rather than copied.
constexpr uint64_t kTakeOverLiteral = 1u << 20;

class Parser {
 public:
  // `raw` is only viewed and must outlive the parser. When `owned` is given it has to be the very
  // string `raw` views, since offsets found in the view are applied to it.
  Parser(std::string_view raw, const Limits& limits, std::string* owned = nullptr)
      : s_(raw), limits_(limits), owned_(owned) {}

  Expected<Response, std::string> run() {
    Response r;
    if (!parse(r)) return unexpected(std::move(error_));
    if (taken_size_ > 0) {
      // The raw response becomes the literal: in place, without a second buffer.
      Value* slot = nullptr;
      // The literal may sit in the data or in the code's arguments, inside lists too. No slot
      // turns up if it was read within a bracket that was then given back to the text; the raw
      // string is left alone in that case.
      for (auto* values : {&r.data, r.code ? &r.code->args : nullptr}) {
        for (size_t k = 0; values && !slot && k < values->size(); ++k) slot = taken_slot((*values)[k]);
      }
      if (slot) {
        slot->number = 0;
        slot->text = std::move(*owned_);
        // The front goes first, then the tail: for a literal of 2000000 bytes at offset 40,
        // erase(0, 40) brings it to position 0 and resize() cuts what followed it. The string s_
        // views has been moved away by now, so nothing may read s_ from here on.
        slot->text.erase(0, taken_offset_);
        slot->text.resize(taken_size_);
      }
    }
    return r;
  }

 private:
  // The string value left empty for the literal taken over: the only string with a number.
  Value* taken_slot(Value& v) {
    // Other strings keep number 0, and taken_size_ is at least kTakeOverLiteral when this runs, so
    // no other string can match.
    if (v.type == Value::Type::String && v.number == taken_size_) return &v;
    for (auto& item : v.list) {
      if (Value* slot = taken_slot(item)) return slot;
    }
    return nullptr;
  }

  bool fail(const char* what) {
    if (error_.empty()) error_ = what;
    return false;
  }
  bool at_end() const { return i_ >= s_.size(); }
  bool at_line_end() const { return at_end() || s_[i_] == '\r' || s_[i_] == '\n'; }
  char peek() const { return at_end() ? '\0' : s_[i_]; }

  // The rest of the current line, without its line end.
  std::string_view rest_of_line() {
    size_t end = i_;
    while (end < s_.size() && s_[end] != '\r' && s_[end] != '\n') ++end;
    std::string_view out = s_.substr(i_, end - i_);
    i_ = end;
    return out;
  }

  void skip_spaces() {
    while (!at_end() && s_[i_] == ' ') ++i_;
  }

  static bool is_digits(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  }

  // Expects digits only. The test comes before the multiplication: at the last digit of
  // 18446744073709551616, v is 1844674407370955161 and the bound for d = 6 is 1844674407370955160,
  // so it fails; with a last digit of 5 the bound is one higher and the number fits.
  static bool to_u64(std::string_view t, uint64_t& out) {
    uint64_t v = 0;
    for (char c : t) {
      const uint64_t d = static_cast<uint64_t>(c - '0');
      if (v > (UINT64_MAX - d) / 10) return false;
      v = v * 10 + d;
    }
    out = v;
    return true;
  }

  // A plain word up to the next space or line end (tags, status words, data names).
  std::string_view word() {
    const size_t start = i_;
    while (!at_end() && s_[i_] != ' ' && s_[i_] != '\r' && s_[i_] != '\n') ++i_;
    return s_.substr(start, i_ - start);
  }

  bool parse(Response& r) {
    if (peek() == '+') {
      r.type = ResponseType::Continuation;
      ++i_;
      if (peek() == ' ') ++i_;
      r.text = std::string(rest_of_line());
      return true;
    }
    const std::string_view tag = word();
    if (tag.empty()) return fail("a response without a tag");
    if (peek() != ' ') return fail("a response that ends after its tag");
    ++i_;
    if (tag == "*") {
      r.type = ResponseType::Untagged;
      std::string_view first = word();
      if (is_digits(first)) {
        uint64_t n = 0;
        if (!to_u64(first, n) || n > UINT32_MAX) return fail("a message number out of range");
        r.number = static_cast<uint32_t>(n);
        if (peek() != ' ') return fail("a numbered response without a name");
        ++i_;
        first = word();
      }
      if (first.empty()) return fail("an untagged response without a name");
      r.name = ascii_upper(first);
      // After a number the name is not looked up as a status, so "* 3 OK" would be read as data.
      if (!r.number) {
        if (auto st = status_of(r.name)) {
          r.status = st;
          return parse_status_rest(r);
        }
      }
      return parse_data(r.data);
    }
    for (char c : tag) {
      if (static_cast<unsigned char>(c) <= 0x20 || c == '(' || c == ')' || c == '{' || c == '"' || c == '%' ||
          c == '\\' || c == 0x7F) {
        return fail("a tag with characters a tag cannot hold");
      }
    }
    r.type = ResponseType::Tagged;
    r.tag = std::string(tag);
    const std::string name = ascii_upper(word());
    auto st = status_of(name);
    if (!st || *st == Status::Preauth || *st == Status::Bye) return fail("a tagged response that is not OK, NO or BAD");
    r.name = name;
    r.status = st;
    return parse_status_rest(r);
  }

  static std::optional<Status> status_of(std::string_view name) {
    if (name == "OK") return Status::Ok;
    if (name == "NO") return Status::No;
    if (name == "BAD") return Status::Bad;
    if (name == "PREAUTH") return Status::Preauth;
    if (name == "BYE") return Status::Bye;
    return std::nullopt;
  }

  // After the status word: [SP ["[" code "]" [SP]] text]
  bool parse_status_rest(Response& r) {
    if (at_line_end()) return true;
    if (peek() != ' ') return fail("a status word followed by something other than a space");
    ++i_;
    if (peek() == '[') {
      // The bracket is tried as a code, and the cursor returns to it if that fails: "* OK [see
      // below" ends with no code and the text "[see below".
      const size_t save = i_;
      ++i_;
      ResponseCode code;
      if (parse_code(code)) {
        r.code = std::move(code);
        if (peek() == ' ') ++i_;
      } else {
        // Not a well-formed code: the bracket belongs to the text.
        i_ = save;
        error_.clear();
      }
    }
    r.text = std::string(rest_of_line());
    return true;
  }

  bool parse_code(ResponseCode& code) {
    const size_t start = i_;
    while (!at_line_end() && s_[i_] != ' ' && s_[i_] != ']') ++i_;
    if (i_ == start) return fail("an empty response code");
    code.name = ascii_upper(s_.substr(start, i_ - start));
    if (peek() == ' ') {
      ++i_;
      // Arguments up to the closing bracket.
      for (;;) {
        skip_spaces();
        if (peek() == ']') break;
        if (at_line_end()) return fail("a response code without its closing bracket");
        Value v;
        // Passing true makes ']' end an atom, so the argument in "[UIDNEXT 10]" is 10 and the
        // bracket is left for the check after the loop.
        if (!parse_value(v, 0, true)) return false;
        code.args.push_back(std::move(v));
      }
    }
    if (peek() != ']') return fail("a response code without its closing bracket");
    ++i_;
    return true;
  }

  bool parse_data(std::vector<Value>& out) {
    for (;;) {
      skip_spaces();
      if (at_line_end()) break;
      Value v;
      if (!parse_value(v, 0, false)) return false;
      out.push_back(std::move(v));
    }
    return end_of_response();
  }

  // Only a line end may follow the last value.
  bool end_of_response() {
    if (peek() == '\r') ++i_;
    if (peek() == '\n') ++i_;
    if (!at_end()) return fail("bytes after the end of a response");
    return true;
  }

  bool parse_value(Value& v, size_t depth, bool in_code) {
    const char c = peek();
    if (c == '(') return parse_list(v, depth, in_code);
    if (c == '"') return parse_quoted(v);
    if (c == '{') return parse_literal(v);
    if (c == '~' && i_ + 1 < s_.size() && s_[i_ + 1] == '{') {
      ++i_;
      return parse_literal(v);
    }
    if (c == ')') return fail("an unexpected closing parenthesis");
    return parse_atom(v, in_code);
  }

  bool parse_list(Value& v, size_t depth, bool in_code) {
    // `depth` counts the lists around this one. With max_depth 64, lists at depth 0 to 63 are
    // built and one at depth 64 goes to skip_list(), which bounds the recursion between
    // parse_value() and parse_list() whatever the input holds.
    if (depth + 1 > limits_.max_depth) return skip_list(v);
    ++i_;
    v.type = Value::Type::List;
    for (;;) {
      skip_spaces();
      if (peek() == ')') {
        ++i_;
        return true;
      }
      if (at_line_end()) return fail("a list without its closing parenthesis");
      Value item;
      if (!parse_value(item, depth + 1, in_code)) return false;
      v.list.push_back(std::move(item));
    }
  }

  // A list nested deeper than the limit (a message's structure of a hundred levels, say) is
  // passed over without being built, whatever it holds, and read as NIL: the response around it
  // stays readable. Walks the list's bytes without recursion.
  bool skip_list(Value& v) {
    // The cursor stands on the opening parenthesis, so the count is 1 before a closing one can be
    // met and --open cannot wrap below zero.
    size_t open = 0;
    while (!at_end()) {
      const char c = s_[i_];
      if (c == '\r' || c == '\n') return fail("a list without its closing parenthesis");
      // Quoted strings and literals are stepped over whole, because a parenthesis inside them must
      // not be counted: in ("a)" b) only the last one closes the list.
      if (c == '"') {
        Value ignored;
        if (!parse_quoted(ignored)) return false;
        continue;
      }
      if (c == '{' && skip_literal()) continue;
      ++i_;
      if (c == '(') {
        ++open;
      } else if (c == ')' && --open == 0) {
        v.type = Value::Type::Nil;
        return true;
      }
    }
    return fail("a list without its closing parenthesis");
  }

  // At "{": passes over a literal ("{n}" ending its line, then n bytes) and answers true, or
  // answers false when the brace starts none (it is then an ordinary character).
  bool skip_literal() {
    size_t k = i_ + 1;
    uint64_t n = 0;
    const size_t digits = k;
    while (k < s_.size() && s_[k] >= '0' && s_[k] <= '9') {
      if (n > (UINT64_MAX - 9) / 10) return false;
      n = n * 10 + static_cast<uint64_t>(s_[k++] - '0');
    }
    if (k == digits) return false;
    if (k < s_.size() && s_[k] == '+') ++k;
    if (k >= s_.size() || s_[k] != '}') return false;
    ++k;
    if (k < s_.size() && s_[k] == '\r') ++k;
    if (k >= s_.size() || s_[k] != '\n') return false;
    ++k;
    // n is compared with the bytes left rather than added to k, which could overflow. The cursor
    // moves only after this test, so a false answer leaves it on the brace.
    if (n > s_.size() - k) return false;
    i_ = k + static_cast<size_t>(n);
    return true;
  }

  bool parse_quoted(Value& v) {
    ++i_;
    v.type = Value::Type::String;
    for (;;) {
      if (at_line_end()) return fail("a quoted string without its closing quote");
      const char c = s_[i_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (at_line_end()) return fail("a quoted string without its closing quote");
        // The character after a backslash is taken as it is, so an escaped quote joins the text
        // without ending the string.
        v.text.push_back(s_[i_++]);
      } else {
        v.text.push_back(c);
      }
    }
  }

  bool parse_literal(Value& v) {
    ++i_;  // '{'
    const size_t start = i_;
    while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    const std::string_view digits = s_.substr(start, i_ - start);
    if (peek() == '+') ++i_;
    if (digits.empty() || peek() != '}') return fail("a malformed literal");
    ++i_;
    if (peek() == '\r') ++i_;
    if (peek() != '\n') return fail("a literal marker that does not end its line");
    ++i_;
    uint64_t n = 0;
    // The announced size is held against the limit and then against the bytes present before
    // anything is copied or marked, so the range used below lies inside the response.
    if (!to_u64(digits, n) || n > limits_.max_literal) return fail("a literal over the size limit");
    if (n > s_.size() - i_) return fail("a literal cut short");
    v.type = Value::Type::String;
    // Moving the buffer now would pull it from under s_, which is still being read. The value
    // therefore stays empty and carries n as the mark taken_slot() looks for. Later large literals
    // are copied, since one buffer can become only one value.
    if (owned_ && n >= kTakeOverLiteral && taken_size_ == 0) {
      // Marked here (the first such literal), filled once the whole response has parsed.
      taken_offset_ = i_;
      taken_size_ = static_cast<size_t>(n);
      v.number = n;
    } else {
      v.text.assign(s_.data() + i_, static_cast<size_t>(n));
    }
    i_ += static_cast<size_t>(n);
    return true;
  }

  bool parse_atom(Value& v, bool in_code) {
    const size_t start = i_;
    while (!at_end()) {
      const char c = s_[i_];
      if (c == ' ' || c == '(' || c == ')' || c == '"' || c == '\r' || c == '\n') break;
      if (c == ']' && in_code) break;
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return fail("a control character in an atom");
      if (c == '[') {
        // The section stays part of the atom, so the space in BODY[HEADER.FIELDS (FROM)] does not
        // split it, and characters directly after the bracket, such as <0>, still join it.
        if (!skip_section()) return false;
        continue;
      }
      ++i_;
    }
    if (i_ == start) return fail("an empty atom");
    const std::string_view atom = s_.substr(start, i_ - start);
    if (atom.size() == 3 && ascii_upper(atom) == "NIL") {
      v.type = Value::Type::Nil;
      return true;
    }
    uint64_t n = 0;
    // Digits that do not fit 64 bits fall through and become an Atom with the same text. A Number
    // keeps its digits too: 007 has number 7 and text "007".
    if (is_digits(atom) && to_u64(atom, n)) {
      v.type = Value::Type::Number;
      v.number = n;
      v.text = std::string(atom);
      return true;
    }
    v.type = Value::Type::Atom;
    v.text = std::string(atom);
    return true;
  }

  // A bracketed section inside an atom, as in BODY[HEADER.FIELDS (FROM TO)]: everything up to
  // the matching bracket, spaces, lists and quoted strings included.
  bool skip_section() {
    size_t depth = 0;
    bool quoted = false;
    while (!at_end()) {
      const char c = s_[i_];
      if (c == '\r' || c == '\n') return fail("a section without its closing bracket");
      ++i_;
      if (quoted) {
        if (c == '\\' && !at_line_end()) ++i_;
        else if (c == '"') quoted = false;
        continue;
      }
      if (c == '"') quoted = true;
      else if (c == '[') ++depth;
      else if (c == ']' && --depth == 0) return true;
    }
    return fail("a section without its closing bracket");
  }

  std::string_view s_;
  const Limits& limits_;
  std::string* owned_;
  size_t taken_offset_ = 0;
  // Zero means that nothing is marked, which is unambiguous because a marked literal has at least
  // kTakeOverLiteral bytes.
  size_t taken_size_ = 0;
  size_t i_ = 0;
  std::string error_;
};

}  // namespace

Expected<Response, std::string> parse_response(std::string_view raw, const Limits& limits) {
  return Parser(raw, limits).run();
}

Expected<Response, std::string> parse_response_in_place(std::string&& raw, const Limits& limits) {
  // The string serves both as the text being read and as the buffer to take over. It is moved from
  // only when run() finds a slot; after a failure, or with small literals alone, it still holds
  // the response.
  return Parser(raw, limits, &raw).run();
}

}  // namespace pelora::mail::imap
