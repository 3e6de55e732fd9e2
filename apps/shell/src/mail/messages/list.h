#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "mail/commands/answers.h"
#include "mail/commands/records.h"
#include "mail/error.h"
#include "mail/expected.h"
#include "mail/imap/command.h"
#include "mail/imap/decode.h"
#include "mail/imap/response.h"
#include "mail/mod.h"

// ext_list: one page of a folder's message summaries, newest first, or of the folder's messages
// that match a search text.
namespace pelora::mail {

// What a list page fetches of each message: six header fields and the first 2,048 bytes of its
// text (PEEK: reading a list never marks anything as seen).
inline constexpr char kListItems[] =
    "(UID FLAGS RFC822.SIZE INTERNALDATE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (FROM TO SUBJECT DATE CONTENT-TYPE "
    "CONTENT-TRANSFER-ENCODING)] BODY.PEEK[TEXT]<0.2048>)";

// The message sequence numbers start:end of a page of a folder with `exists` messages, skipping
// `position` from the newest; none when the page is empty (position at or past the end). The page
// never reaches below message 1, and nothing wraps around.
struct SequenceRange {
  uint32_t start = 0, end = 0;
  bool operator==(const SequenceRange&) const = default;
};
std::optional<SequenceRange> listing_range(uint32_t exists, uint32_t position, uint32_t limit);

// The search text of a call: trimmed of white space at both ends; none when nothing is left.
std::optional<std::string> search_text(const std::optional<std::string>& search);

// UID SEARCH [CHARSET UTF-8] OR FROM q OR SUBJECT q TEXT q for a trimmed search text: CHARSET
// when any byte is outside ASCII; CR, LF and NUL removed from q, which is then sent as a quoted
// string (as a literal when it holds bytes outside ASCII).
imap::Command search_command(std::string_view text);

// The UIDs of a search page: the hits' distinct UIDs, highest first, from index `position`, at
// most `limit` of them. `total` is set to the number of distinct hits.
std::vector<uint32_t> search_page(std::vector<uint32_t> hits, uint32_t position, uint32_t limit, uint32_t& total);

// The FETCH replies of a listing that make its rows: only those about messages of `range`
// (replies the server adds about other messages are no rows), split replies merged, highest
// sequence number first.
std::vector<imap::FetchEntry> listing_replies(std::vector<imap::Response>& untagged, SequenceRange range);

// The FETCH replies of a search page that make its rows: only those whose UID was asked for, each
// UID once, highest UID first.
std::vector<imap::FetchEntry> search_replies(std::vector<imap::Response>& untagged, const std::vector<uint32_t>& asked);

// One row per reply that carries a UID, in the replies' order.
std::vector<MessageSummary> build_rows(const std::vector<imap::FetchEntry>& replies);

// The command ext_list.
asio::awaitable<Expected<MessagePage, MailError>> list_command(Engine& engine, const ListArgs& args);

}  // namespace pelora::mail
