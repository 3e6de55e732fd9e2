/*
 * Answers one page of a folder in one of two ways. Without a search text the page is worked out as
 * a range of sequence numbers from the message count; with one, the server's hits are sorted and
 * cut to a page of UIDs. Either way the FETCH replies are filtered to what was asked and put
 * newest first, then turned into rows after the frame has ended. The small functions hold the
 * paging and filtering rules, and list_command joins them to the session.
 */
#include "mail/messages/list.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <unordered_set>

#include "mail/folders/folders.h"
#include "mail/messages/fetch_replies.h"
#include "mail/messages/operations.h"
#include "mail/mime/summary.h"
#include "mail/session/frame.h"
#include "mail/text.h"

namespace pelora::mail {

namespace {

// A page's FETCH replies are small by nature (six header fields, at most 2,048 bytes of text):
// a server that sends more than this in one literal, or in all replies of one page, is broken.
constexpr uint64_t kListLiteralCap = 16ull << 20;
constexpr uint64_t kListReplyCap = 256ull << 20;

// Saturates instead of wrapping, so a count past the 32-bit range reads as the largest value, not
// a small one.
uint32_t count_u32(size_t n) {
  return static_cast<uint32_t>(std::min<size_t>(n, std::numeric_limits<uint32_t>::max()));
}

// Runs a page's FETCH with the tighter size limits of a page.
asio::awaitable<Expected<imap::Completion, MailError>> fetch_page(imap::Client& client, imap::Command command) {
  client.limit_literals(kListLiteralCap);
  client.limit_command_bytes(kListReplyCap);
  auto done = co_await run_ok(client, std::move(command));
  // Both limits are put back before the result is looked at, so a failed fetch does not leave them
  // on the client for the next command.
  client.reset_literal_limit();
  client.reset_command_bytes();
  co_return done;
}

}  // namespace

std::optional<SequenceRange> listing_range(uint32_t exists, uint32_t position, uint32_t limit) {
  if (position >= exists || limit == 0) return std::nullopt;
  // Signed 64-bit arithmetic lets the start drop below zero before it is clamped. With 100
  // messages and a limit of 50, position 0 gives 51:100, while position 90 gives end 10 and start
  // -39, clamped to 1:10.
  const int64_t end = int64_t{exists} - int64_t{position};
  const int64_t start = std::max<int64_t>(1, end - int64_t{limit} + 1);
  return SequenceRange{static_cast<uint32_t>(start), static_cast<uint32_t>(end)};
}

std::optional<std::string> search_text(const std::optional<std::string>& search) {
  if (!search) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*search);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

imap::Command search_command(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string q;
  q.reserve(text.size());
  // A quoted string cannot hold these three characters. All are ASCII, so dropping them does not
  // change the charset decision above.
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\0') q.push_back(c);
  }
  imap::Command command("UID SEARCH");
  if (!ascii) command.raw("CHARSET UTF-8");
  // OR is a prefix operator with exactly two operands, so this reads as FROM q or (SUBJECT q or
  // TEXT q), with no parentheses needed.
  command.raw("OR FROM").string(q).raw("OR SUBJECT").string(q).raw("TEXT").string(q);
  return command;
}

std::vector<uint32_t> search_page(std::vector<uint32_t> hits, uint32_t position, uint32_t limit, uint32_t& total) {
  // unique drops only neighbouring duplicates, so the sort has to come first. Hits 5, 9, 9, 3
  // become 9, 5, 3 with a total of 3; position 1 and limit 1 then give 5. The total is set before
  // the bounds check, so a page past the end still reports it.
  std::sort(hits.begin(), hits.end(), std::greater<>());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  total = count_u32(hits.size());
  if (position >= hits.size()) return {};
  // In the width of size_t: position + limit cannot wrap.
  const size_t end = std::min(hits.size(), size_t{position} + size_t{limit});
  return std::vector<uint32_t>(hits.begin() + position, hits.begin() + static_cast<std::ptrdiff_t>(end));
}

std::vector<imap::FetchEntry> listing_replies(std::vector<imap::Response>& untagged, SequenceRange range) {
  std::vector<imap::FetchEntry> replies = fetch_replies(untagged);
  // Works on entries already merged by fetch_replies, so a message answered in pieces is kept or
  // dropped as a whole.
  std::erase_if(replies, [range](const imap::FetchEntry& e) { return e.seq < range.start || e.seq > range.end; });
  std::sort(replies.begin(), replies.end(), [](const auto& a, const auto& b) { return a.seq > b.seq; });
  return replies;
}

std::vector<imap::FetchEntry> search_replies(std::vector<imap::Response>& untagged, const std::vector<uint32_t>& asked) {
  // A reply without a UID is dropped too, since it cannot be matched to a message asked for.
  std::unordered_set<uint32_t> wanted(asked.begin(), asked.end());
  std::vector<imap::FetchEntry> replies;
  for (auto& reply : fetch_replies(untagged)) {
    const auto uid = reply.uid();
    // Taking a UID out of the wanted set also leaves out a second reply naming it.
    if (uid && wanted.erase(*uid) > 0) replies.push_back(std::move(reply));
  }
  std::sort(replies.begin(), replies.end(), [](const auto& a, const auto& b) { return a.uid() > b.uid(); });
  return replies;
}

std::vector<MessageSummary> build_rows(const std::vector<imap::FetchEntry>& replies) {
  std::vector<MessageSummary> rows;
  rows.reserve(replies.size());
  for (const auto& reply : replies) {
    // A reply that yields no row is skipped, so a page can hold fewer rows than its size while the
    // total stays as counted.
    if (auto row = mime::build_list_item(reply)) rows.push_back(std::move(*row));
  }
  return rows;
}

asio::awaitable<Expected<MessagePage, MailError>> list_command(Engine& engine, const ListArgs& args) {
  MessagePage page;
  std::vector<imap::FetchEntry> replies;
  const std::optional<std::string> search = search_text(args.search);
  FrameWork work = [&args, &search, &page, &replies](FrameSession& session) -> asio::awaitable<Expected<Done, MailError>> {
    // The frame may run this work again, so whatever an earlier run left is cleared first.
    page = MessagePage{};
    replies.clear();
    imap::Client& client = session.client();
    auto selected = co_await select_folder(client, args.folder);
    if (!selected) co_return unexpected(std::move(selected).error());

    if (!search) {
      // A SELECT that reports no count is treated as an empty folder: total 0 and no FETCH. The
      // range is valid only for this selection, as sequence numbers shift when messages are
      // expunged.
      const uint32_t exists = selected->exists.value_or(0);
      page.total = exists;
      const auto range = listing_range(exists, args.page_position(), args.page_size());
      if (!range) co_return Done{};
      const std::string set = std::to_string(range->start) + ":" + std::to_string(range->end);
      auto fetched = co_await fetch_page(client, imap::Command("FETCH").raw(set).raw(kListItems));
      if (!fetched) co_return unexpected(std::move(fetched).error());
      replies = listing_replies(fetched->untagged, *range);
      co_return Done{};
    }

    auto hits = co_await search_uids(client, search_command(*search));
    if (!hits) co_return unexpected(std::move(hits).error());
    const std::vector<uint32_t> uids = search_page(std::move(*hits), args.page_position(), args.page_size(), page.total);
    // Returns before uid_set, which fails on an empty list; no hits, or a page past the last one,
    // is a normal empty page.
    if (uids.empty()) co_return Done{};
    auto set = uid_set(uids);
    if (!set) co_return unexpected(std::move(set).error());
    auto fetched = co_await fetch_page(client, imap::Command("UID FETCH").raw(*set).raw(kListItems));
    if (!fetched) co_return unexpected(std::move(fetched).error());
    replies = search_replies(fetched->untagged, uids);
    co_return Done{};
  };
  auto done = co_await run_in_frame(engine, args.config, {engine.caps.short_work, true}, std::move(work));
  if (!done) co_return unexpected(std::move(done).error());
  // The rows are made from what was fetched once the account's session is free for others.
  page.items = build_rows(replies);
  co_return std::move(page);
}

}  // namespace pelora::mail
