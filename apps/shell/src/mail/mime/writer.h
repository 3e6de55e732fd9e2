#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mail/expected.h"

// The MIME writer: a message's headers in the order they were added, then "MIME-Version: 1.0",
// then a tree of parts, written as 7-bit text with CR LF line ends (RFC 5322, RFC 2045 to 2047,
// RFC 2231). The writer chooses the transfer encodings, the boundaries, the encoded words and
// where long lines fold; the caller chooses everything else.
namespace pelora::mail::mime {

// One address: `<address>` alone when `name` is empty, else the display name before it.
struct Mailbox {
  std::string name;
  std::string address;
};

struct AddressesValue {
  std::vector<Mailbox> mailboxes;
};
struct TextValue {
  std::string text;  // UTF-8; encoded when it is not plain ASCII
};
struct RawValue {
  std::string value;  // written as it is: printable ASCII only
};
struct DateValue {
  std::chrono::system_clock::time_point time;  // written in UTC, in whole seconds
};
struct MessageIdsValue {
  std::vector<std::string> ids;  // without angle brackets
};

struct Header {
  std::string name;
  std::variant<AddressesValue, TextValue, RawValue, DateValue, MessageIdsValue> value;
};

// The headers of a message, kept in the order they are added.
class HeaderList {
 public:
  void add_addresses(std::string name, std::vector<Mailbox> mailboxes);
  void add_text(std::string name, std::string text);
  void add_raw(std::string name, std::string value);
  void add_date(std::string name, std::chrono::system_clock::time_point time);
  void add_message_ids(std::string name, std::vector<std::string> ids);

  const std::vector<Header>& headers() const { return headers_; }

 private:
  std::vector<Header> headers_;
};

struct Parameter {
  std::string name;
  std::string value;  // UTF-8
};

// A part of the tree: a text part (content is UTF-8 text; line breaks are written as CR LF), a
// binary part (content is bytes, always base64), or a multipart part with its children.
struct Part {
  enum class Kind { Text, Binary, Multipart };

  static Part text(std::string type, std::vector<Parameter> parameters, std::string content);
  static Part binary(std::string type, std::string content);
  static Part multipart(std::string subtype, std::vector<Part> children);

  // Content-Disposition: `type` ("inline" or "attachment") and its parameters (e.g. filename).
  Part& disposition(std::string type, std::vector<Parameter> parameters = {});
  // Content-ID: written inside angle brackets.
  Part& content_id(std::string id);

  Kind kind = Kind::Text;
  std::string type;  // "type/subtype"
  std::vector<Parameter> parameters;
  std::string content;
  std::vector<Part> children;
  std::optional<std::pair<std::string, std::vector<Parameter>>> content_disposition;
  std::optional<std::string> cid;
};

// RFC 5322's date form in UTC: "Tue, 2 Jan 2024 10:00:00 +0000".
std::string format_date(std::chrono::system_clock::time_point time);

// The whole message: the headers, "MIME-Version: 1.0", the top part's headers, a blank line and
// its body. Fails with a description (for diagnostics) when something cannot be written as asked:
// a header name or raw value that is not allowed, text that is not UTF-8, an identifier holding
// characters it cannot carry, a type that is not "type/subtype", a line past 998 characters.
Expected<std::string, std::string> write_message(const HeaderList& headers, const Part& top);

}  // namespace pelora::mail::mime
