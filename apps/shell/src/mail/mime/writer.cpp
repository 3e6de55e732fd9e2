/*
 * Turns a list of headers and a tree of parts into the bytes of one message. The builder methods
 * only store what they are given; every check waits until write_message runs. That function writes
 * each header through header_line, adds the MIME version, and lets write_part recurse through the
 * tree, appending to one shared string. A finished message then passes check_lines, which looks at
 * line ends, line lengths and stray bytes whichever helper wrote them. The first failure ends the
 * run with a description, and the partly filled string is dropped.
 */
#include "mail/mime/writer.h"

#include <sys/random.h>

#include <ctime>

#include "mail/mime/encode.h"
#include "mail/text.h"

namespace pelora::mail::mime {

// Names and addresses are stored unchecked; header_line refuses bad ones when the message is
// written. Adding the same header name twice gives two headers, as nothing is merged or replaced.
void HeaderList::add_addresses(std::string name, std::vector<Mailbox> mailboxes) {
  headers_.push_back({std::move(name), AddressesValue{std::move(mailboxes)}});
}
void HeaderList::add_text(std::string name, std::string text) {
  headers_.push_back({std::move(name), TextValue{std::move(text)}});
}
// The value skips all encoding, so header_line accepts it only when each byte is printable ASCII.
void HeaderList::add_raw(std::string name, std::string value) {
  headers_.push_back({std::move(name), RawValue{std::move(value)}});
}
void HeaderList::add_date(std::string name, std::chrono::system_clock::time_point time) {
  headers_.push_back({std::move(name), DateValue{time}});
}
void HeaderList::add_message_ids(std::string name, std::vector<std::string> ids) {
  headers_.push_back({std::move(name), MessageIdsValue{std::move(ids)}});
}

// A charset is not added here or in write_part: the Content-Type carries just the parameters
// passed in.
Part Part::text(std::string type, std::vector<Parameter> parameters, std::string content) {
  Part p;
  p.kind = Kind::Text;
  p.type = std::move(type);
  p.parameters = std::move(parameters);
  p.content = std::move(content);
  return p;
}

Part Part::binary(std::string type, std::string content) {
  Part p;
  p.kind = Kind::Binary;
  p.type = std::move(type);
  p.content = std::move(content);
  return p;
}

// Takes the subtype alone: "mixed" becomes "multipart/mixed". The boundary is not set here;
// write_part makes one for each write.
Part Part::multipart(std::string subtype, std::vector<Part> children) {
  Part p;
  p.kind = Kind::Multipart;
  p.type = "multipart/" + std::move(subtype);
  p.children = std::move(children);
  return p;
}

// Returns the part itself so that calls can be chained. A second call replaces the earlier
// disposition together with its parameters.
Part& Part::disposition(std::string type, std::vector<Parameter> parameters) {
  content_disposition.emplace(std::move(type), std::move(parameters));
  return *this;
}

Part& Part::content_id(std::string id) {
  cid = std::move(id);
  return *this;
}

// Uses its own English name tables because strftime would follow the process locale, while mail
// dates need these exact names. tm_wday counts from Sunday as 0 and tm_mon from January as 0,
// which fixes the order of both tables.
std::string format_date(std::chrono::system_clock::time_point time) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

namespace {

using Failure = Unexpected<std::string>;

// Allows the visible ASCII characters except the colon, which ends a field name. Spaces, line
// breaks and bytes outside ASCII are refused, so a name cannot spill into the value or start
// another header.
bool is_field_name(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 33 || c > 126 || c == ':') return false;
  }
  return true;
}

bool is_printable(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// What may stand inside the angle brackets of a message or content identifier, or of an address.
bool is_bracketable(std::string_view s) {
  if (s.empty() || !is_printable(s)) return false;
  return s.find_first_of(" <>") == std::string_view::npos;
}

// RFC 5322's dot-atom, with the UTF-8 of RFC 6532 among its characters.
bool is_dot_atom(std::string_view s) {
  // An empty string, a dot at either end or two dots in a row would leave an empty atom. With
  // placement settled here, the loop below can treat the dot as an ordinary character.
  if (s.empty() || s.front() == '.' || s.back() == '.' || s.find("..") != std::string_view::npos) return false;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up are accepted one at a time; addr_spec has already made sure that they
    // form valid UTF-8.
    const bool atext = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80 ||
                       std::string_view("!#$%&'*+-/=?^_`{|}~.").find(ch) != std::string_view::npos;
    if (!atext) return false;
  }
  return true;
}

// A quoted string as written: quotes at both ends, and inside them a backslash only before
// another character.
bool is_quoted_string(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] == '"') return false;
    // Steps over the escaped character, which must come before the closing quote. In the four
    // characters "a\" the backslash is at index 2, the step makes i 3, and 3 + 1 reaches the size,
    // so the string is refused: its last quote is escaped and closes nothing.
    if (s[i] == '\\' && ++i + 1 >= s.size()) return false;
  }
  return true;
}

// Serves both quoted strings and domain literals, so it escapes the special characters of both
// forms. With double quotes around it, a"b comes out as "a\"b".
std::string quoted(std::string_view s, char open, char close) {
  std::string out(1, open);
  for (char c : s) {
    if (c == '"' || c == '\\' || c == '[' || c == ']') out += '\\';
    out += c;
  }
  out += close;
  return out;
}

// An address as an addr-spec that reads back as the same address: a local part that is no
// dot-atom goes inside quotes (unless it is quoted already), a domain that is none inside the
// brackets of a domain literal; letters outside ASCII stay as they are (RFC 6532). Nothing the
// address holds can end the angle brackets around it or add another address.
std::optional<std::string> addr_spec(std::string_view address) {
  if (!is_valid_utf8(address) || address.empty()) return std::nullopt;
  for (char ch : address) {
    // Control characters are refused rather than escaped, since a CR or LF in the address would
    // break the header line.
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return std::nullopt;
  }
  // The last @ separates the parts, because a quoted local part may hold one itself: "a@b"@c has
  // the local part "a@b" and the domain c. Without any @, the whole address counts as the local
  // part and is returned with no domain.
  const size_t at = address.rfind('@');
  const std::string_view local = address.substr(0, at);
  std::string out = is_dot_atom(local) || is_quoted_string(local) ? std::string(local) : quoted(local, '"', '"');
  if (at == std::string_view::npos) return out;
  std::string_view domain = address.substr(at + 1);
  out += '@';
  if (is_dot_atom(domain)) {
    out += domain;
  } else {
    // Brackets already present are taken off before quoted puts them back; otherwise they would be
    // escaped as part of the content, and [x] would become [\[x\]].
    if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') domain = domain.substr(1, domain.size() - 2);
    out += quoted(domain, '[', ']');
  }
  return out;
}

bool is_content_type(std::string_view type) {
  const size_t slash = type.find('/');
  return slash != std::string_view::npos && is_token(type.substr(0, slash)) && is_token(type.substr(slash + 1));
}

// Draws 16 random bytes and writes them as 32 hex digits after the two-character prefix, 34
// characters in all. getrandom may return fewer bytes than asked for, so the loop continues from
// where the last call stopped.
std::string new_boundary() {
  unsigned char bytes[16];
  size_t have = 0;
  while (have < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (n > 0) have += static_cast<size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  // "=_" cannot occur in base64 or quoted-printable text.
  std::string out = "=_";
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Characters left for the value on a header's first line, after the name, the colon and a space.
// For "Subject" that is kLineLimit minus 9. A name too long for the line gives 0 instead of
// wrapping around, as the subtraction is unsigned.
size_t first_room(std::string_view name) { return kLineLimit > name.size() + 2 ? kLineLimit - name.size() - 2 : 0; }

// Turns each kind of value into a list of words and leaves it to fold_header to join them and
// break the lines. The name is checked first because it is also quoted in the later error texts.
Expected<std::string, std::string> header_line(const Header& h) {
  if (!is_field_name(h.name)) return Failure{"the header name \"" + h.name + "\" is not allowed"};
  std::vector<std::string> words;
  if (const auto* a = std::get_if<AddressesValue>(&h.value)) {
    for (size_t i = 0; i < a->mailboxes.size(); ++i) {
      const Mailbox& m = a->mailboxes[i];
      const auto address = addr_spec(m.address);
      if (!address) return Failure{"an address of " + h.name + " cannot be written"};
      if (!is_valid_utf8(m.name)) return Failure{"a display name of " + h.name + " is not UTF-8"};
      // Only the very first word shares its line with the header name. Later names get a full line
      // less one character for the space that begins a folded line.
      auto name = phrase_words(m.name, words.empty() ? first_room(h.name) : kLineLimit - 1);
      words.insert(words.end(), name.begin(), name.end());
      // The comma is attached to the address it follows, so folding cannot separate them. Two
      // mailboxes without names give the words "<a@b>," and "<c@d>".
      words.push_back("<" + *address + ">" + (i + 1 < a->mailboxes.size() ? "," : ""));
    }
  } else if (const auto* t = std::get_if<TextValue>(&h.value)) {
    if (!is_valid_utf8(t->text)) return Failure{"the text of " + h.name + " is not UTF-8"};
    words = text_words(t->text, first_room(h.name));
  } else if (const auto* r = std::get_if<RawValue>(&h.value)) {
    if (!is_printable(r->value)) return Failure{"the value of " + h.name + " cannot be written as it is"};
    // The value goes in as a single word, and its own spaces are not offered as places to fold.
    words.push_back(r->value);
  } else if (const auto* d = std::get_if<DateValue>(&h.value)) {
    words.push_back(format_date(d->time));
  } else if (const auto* m = std::get_if<MessageIdsValue>(&h.value)) {
    for (const auto& id : m->ids) {
      if (!is_bracketable(id)) return Failure{"an identifier of " + h.name + " cannot be written"};
      words.push_back("<" + id + ">");
    }
  }
  return fold_header(h.name, words);
}

// "type/subtype; name=value; ..." as a folded header line.
Expected<std::string, std::string> typed_header(std::string_view name, const std::string& type,
                                                const std::vector<Parameter>& parameters) {
  // Each semicolon belongs to the item before it, and the last item has none. The type itself is
  // not checked here; write_part does that before calling.
  std::vector<std::string> words{type + (parameters.empty() ? "" : ";")};
  for (size_t i = 0; i < parameters.size(); ++i) {
    const Parameter& p = parameters[i];
    if (!is_token(p.name)) return Failure{"the parameter name \"" + p.name + "\" is not allowed"};
    if (!is_valid_utf8(p.value)) return Failure{"the parameter " + p.name + " is not UTF-8"};
    auto w = parameter_words(p.name, p.value);
    // One parameter may take several words, so the semicolon goes on the last of them.
    if (i + 1 < parameters.size()) w.back().push_back(';');
    words.insert(words.end(), w.begin(), w.end());
  }
  return fold_header(name, words);
}

// Appends the part's headers and, after the blank line, its body (without a final line break).
Expected<Done, std::string> write_part(std::string& out, const Part& part) {
  if (!is_content_type(part.type)) return Failure{"\"" + part.type + "\" is not a content type"};
  const bool multipart = part.kind == Part::Kind::Multipart;
  // The kind and the type must agree in both directions, ignoring case: a text part of type
  // "Multipart/mixed" fails, and so does a multipart part of any other type. Otherwise the type
  // could announce a boundary that the body does not have, or the reverse.
  if (multipart != (ascii_lower(part.type).rfind("multipart/", 0) == 0)) {
    return Failure{"\"" + part.type + "\" does not fit the part's kind"};
  }
  std::string boundary;
  auto parameters = part.parameters;
  if (multipart) {
    if (part.children.empty()) return Failure{"a multipart part without children"};
    boundary = new_boundary();
    // Added to a copy, since the part is const. Writing the same tree again therefore gives
    // different boundaries.
    parameters.push_back({"boundary", boundary});
  }
  auto content_type = typed_header("Content-Type", part.type, parameters);
  if (!content_type) return Failure{content_type.error()};
  out += *content_type;

  std::string canonical;
  TransferEncoding encoding = TransferEncoding::Base64;
  if (part.kind == Part::Kind::Text) {
    // Line breaks are normalised first, so that the encoding is chosen from the very text that
    // will be written.
    canonical = canonical_line_breaks(part.content);
    encoding = choose_text_encoding(canonical);
  }
  // Each leaf states its own encoding, with base64 as the default for binary parts. A multipart
  // gets no such line, because its body is only delimiters and children that are already encoded.
  if (!multipart) {
    out += "Content-Transfer-Encoding: ";
    out += transfer_encoding_name(encoding);
    out += "\r\n";
  }
  if (part.content_disposition) {
    const auto& [type, params] = *part.content_disposition;
    if (!is_token(type)) return Failure{"\"" + type + "\" is not a disposition"};
    auto line = typed_header("Content-Disposition", type, params);
    if (!line) return Failure{line.error()};
    out += *line;
  }
  if (part.cid) {
    if (!is_bracketable(*part.cid)) return Failure{"the Content-ID cannot be written"};
    out += fold_header("Content-ID", {"<" + *part.cid + ">"});
  }
  out += "\r\n";

  switch (part.kind) {
    case Part::Kind::Text:
      if (encoding == TransferEncoding::SevenBit) {
        out += canonical;
      } else if (encoding == TransferEncoding::QuotedPrintable) {
        append_quoted_printable(out, canonical);
      } else {
        append_base64_lines(out, canonical);
      }
      break;
    case Part::Kind::Binary:
      append_base64_lines(out, part.content);
      break;
    case Part::Kind::Multipart:
      for (const Part& child : part.children) {
        out += "--" + boundary + "\r\n";
        auto written = write_part(out, child);
        if (!written) return written;
        // A child's body ends without a line break, and this one belongs to the delimiter that
        // follows. With boundary B, two children give --B, child, --B, child, --B--, each on new
        // lines.
        out += "\r\n";
      }
      out += "--" + boundary + "--";
      break;
  }
  return Done{};
}

// Every byte 7-bit, every line end CR LF, no line past the hard limit.
// Lines end with CR LF, hold no NUL and at most 998 characters; the text is 7-bit but for the
// message's own header block, where a draft's addresses may stand in UTF-8 (RFC 6532).
Expected<Done, std::string> check_lines(std::string_view message) {
  size_t line = 0;
  // The first blank line ends the top header block. UTF-8 is accepted before it only; headers of
  // nested parts come later and must be 7-bit.
  const size_t header_end = message.find("\r\n\r\n");
  for (size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    if (c >= 0x80 && i < header_end) {
      ++line;
      continue;
    }
    if (c == '\r') {
      if (i + 1 >= message.size() || message[i + 1] != '\n') return Failure{"a lone carriage return"};
      // Skips the LF of the pair, so any LF that reaches the test below has no CR before it. The
      // line count starts again and leaves out the line end.
      ++i;
      line = 0;
      continue;
    }
    if (c == '\n') return Failure{"a lone line feed"};
    if (c >= 0x80 || c == 0) return Failure{"a byte that is not 7-bit text"};
    if (++line > kHardLineLimit) return Failure{"a line longer than 998 characters"};
  }
  return Done{};
}

}  // namespace

Expected<std::string, std::string> write_message(const HeaderList& headers, const Part& top) {
  std::string out;
  for (const Header& h : headers.headers()) {
    auto line = header_line(h);
    if (!line) return line;
    out += *line;
  }
  out += "MIME-Version: 1.0\r\n";
  auto written = write_part(out, top);
  if (!written) return Failure{written.error()};
  // A multipart body ends in its closing delimiter without a line break, so one is added here. A
  // body that already ends with CR LF gets no second one.
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
  auto checked = check_lines(out);
  if (!checked) return Failure{checked.error()};
  return out;
}

}  // namespace pelora::mail::mime
