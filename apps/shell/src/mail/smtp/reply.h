#pragma once
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// SMTP replies (RFC 5321 4.2): one or more lines "ddd-text" ending with "ddd text" or "ddd".
namespace pelora::mail::smtp {

struct Reply {
  uint16_t code = 0;
  std::vector<std::string> lines;  // the text of each line, after the code and its separator

  bool positive() const { return code >= 200 && code < 400; }
  // The lines' texts joined by single spaces.
  std::string text() const;
};

// Hard limits on what a server may send as one reply; going past one is a broken reply.
inline constexpr size_t kMaxReplyLine = 8 * 1024;
inline constexpr size_t kMaxReplyLines = 256;
inline constexpr size_t kMaxReplyBytes = 64 * 1024;

struct NeedMore {};
struct BrokenReply {
  std::string why;
};

// Reads one reply from the start of `buffer`: the reply and the number of bytes it took, NeedMore
// when the buffer ends inside it, or BrokenReply (a line without a valid code, codes that differ
// between lines, a line or a reply past the limits). A line ends with LF; a CR before it is dropped.
struct Parsed {
  std::variant<Reply, NeedMore, BrokenReply> result;
  size_t consumed = 0;
};
Parsed parse_reply(std::string_view buffer);

// What an EHLO reply announces, as far as the client uses it.
struct Extensions {
  bool starttls = false;
  std::set<std::string> auth;  // the mechanisms of AUTH (and of the older "AUTH="), upper case
};
Extensions parse_ehlo(const Reply& reply);

}  // namespace pelora::mail::smtp
