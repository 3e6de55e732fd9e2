#pragma once
#include <string>
#include <utility>
#include <vector>

// Reading messages the engine wrote back with GMime (an independent parser), and checking their
// form on the wire.
namespace pelora::mail::testing {

struct ParsedAddress {
  std::string name;
  std::string address;
};

struct ParsedPart {
  std::string type;          // "type/subtype", lower case
  std::string charset;       // the charset parameter, or ""
  std::string encoding;      // Content-Transfer-Encoding as written, lower case, or ""
  std::string disposition;   // "inline", "attachment" or ""
  std::string filename;      // decoded (RFC 2231 and RFC 2047 undone)
  bool has_filename = false;
  std::string content_id;    // without brackets, or ""
  std::string content;       // after the transfer encoding is undone
  std::vector<ParsedPart> children;

  // "multipart/mixed(multipart/alternative(text/plain,text/html),image/png)"
  std::string shape() const;
};

struct ParsedMessage {
  bool ok = false;
  std::string subject;                    // decoded
  std::string message_id;
  std::vector<ParsedAddress> from, to, cc, bcc, reply_to;
  std::string in_reply_to, references;    // raw unfolded values
  ParsedPart body;
};

ParsedMessage reparse(const std::string& bytes);

// The decoded forms of header words, by GMime.
std::string decode_text(const std::string& encoded);
std::string decode_phrase(const std::string& encoded);

// The filename parameter of a Content-Disposition value ("attachment; filename=..."), decoded.
std::string disposition_filename(const std::string& value);

// The names of the message's own headers, in order, as written.
std::vector<std::string> header_names(const std::string& bytes);

// The value of header `name` in `bytes` (the first), unfolded, as written.
std::string raw_header(const std::string& bytes, const std::string& name);

// Empty when the message is 7-bit with CR LF line ends only, no line longer than `max_line`,
// ending with CR LF; else what is wrong.
std::string wire_problems(const std::string& bytes, size_t max_line = 78);

}  // namespace pelora::mail::testing
