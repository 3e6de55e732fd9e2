// The arithmetic and the command texts of the message commands, without a server.
#include <gtest/gtest.h>

#include "print.h"
#include "mail/messages/changes.h"
#include "mail/messages/list.h"
#include "mail/messages/operations.h"

namespace {

using namespace pelora::mail;

// Position 0 is the newest message and sequence numbers end at exists, so the upper end is exists
// - position and the lower end is clamped to 1. For 120, 100, 50 that is 20 down to 1, a short
// last page. A position at or past exists gives no range.
TEST(ListingRange, PagesCountFromTheNewestAndNeverWrap) {
  struct Case {
    uint32_t exists, position, limit;
    std::optional<SequenceRange> range;
  };
  // The large values catch 32-bit wrapping: with 30, 5, 4294967295 the upper end is 25, and taking
  // the limit from it unchecked would pass below zero.
  const Case cases[] = {
      {120, 0, 50, SequenceRange{71, 120}},
      {120, 100, 50, SequenceRange{1, 20}},
      {120, 119, 50, SequenceRange{1, 1}},
      {120, 120, 50, std::nullopt},
      {120, 4294967295u, 50, std::nullopt},
      {0, 0, 50, std::nullopt},
      {10, 0, 500, SequenceRange{1, 10}},
      {4294967295u, 0, 500, SequenceRange{4294966796u, 4294967295u}},
      {4294967295u, 4294967294u, 500, SequenceRange{1, 1}},
      {30, 5, 4294967295u, SequenceRange{1, 25}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listing_range(c.exists, c.position, c.limit), c.range) << c.exists << " " << c.position << " " << c.limit;
  }
}

TEST(SearchPage, HighestFirstEachHitOnce) {
  uint32_t total = 0;
  // Sorted downwards the hits are 9, 8, 7, 5, 3, 2, 1, so skipping five leaves 2 and 1. The total
  // counts distinct hits, not the page.
  EXPECT_EQ(search_page({3, 9, 1, 7, 5, 2, 8}, 5, 50, total), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(total, 7u);
  EXPECT_EQ(search_page({4, 4, 6, 6, 5}, 0, 2, total), (std::vector<uint32_t>{6, 5}));
  EXPECT_EQ(total, 3u);
  EXPECT_TRUE(search_page({1, 2}, 2, 50, total).empty());
  EXPECT_TRUE(search_page({}, 0, 50, total).empty());
  // The previous call had two hits, so 0 shows that total is overwritten even when there is
  // nothing to return.
  EXPECT_EQ(total, 0u);
  // position + limit past 32 bits.
  EXPECT_EQ(search_page({1, 2, 3}, 1, 4294967295u, total), (std::vector<uint32_t>{2, 1}));
}

TEST(SearchText, TrimmedAndQuotedOrSentAsLiterals) {
  EXPECT_EQ(search_text(std::nullopt), std::nullopt);
  EXPECT_EQ(search_text(" \t\r\n\xE2\x80\x83"), std::nullopt);  // an em space is white space too
  EXPECT_EQ(search_text("  anna "), "anna");
  struct Case {
    std::string text, wire;
  };
  // The explicit length 7 keeps the NUL inside the text and takes in the terminating one too; both
  // are dropped. In the last row {5} counts bytes, not letters: each é takes two.
  const Case cases[] = {
      {"anna", R"(t UID SEARCH OR FROM "anna" OR SUBJECT "anna" TEXT "anna")"},
      {"a\"b\\c", R"(t UID SEARCH OR FROM "a\"b\\c" OR SUBJECT "a\"b\\c" TEXT "a\"b\\c")"},
      {std::string("x\r\ny\0z", 7), R"(t UID SEARCH OR FROM "xyz" OR SUBJECT "xyz" TEXT "xyz")"},
      {"\xC3\xA9t\xC3\xA9",
       "t UID SEARCH CHARSET UTF-8 OR FROM {5}\r\n\xC3\xA9t\xC3\xA9 OR SUBJECT {5}\r\n\xC3\xA9t\xC3\xA9 TEXT {5}\r\n"
       "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    auto pieces = search_command(c.text).wire("t");
    ASSERT_TRUE(pieces) << c.text;
    std::string joined;
    // Joining the pieces checks the bytes sent but not where the command is split.
    for (const auto& p : *pieces) joined += p;
    EXPECT_EQ(joined, c.wire + "\r\n") << c.text;
  }
}

TEST(UidSet, CallerOrderDuplicatesKept) {
  EXPECT_EQ(uid_set({42, 7, 42}).value(), "42,7,42");
  EXPECT_EQ(uid_set({4294967295u}).value(), "4294967295");
  EXPECT_EQ(uid_set({}).error(), user_messages::no_messages_selected());
  EXPECT_EQ(flag_query(true, imap_flag(Flag::Seen)), "+FLAGS.SILENT (\\Seen)");
  EXPECT_EQ(flag_query(false, imap_flag(Flag::Flagged)), "-FLAGS.SILENT (\\Flagged)");
  EXPECT_EQ(flag_query(true, imap_flag(Flag::Answered)), "+FLAGS.SILENT (\\Answered)");
}

TEST(UidSet, LargeSelectionsSplitIntoBoundedSetsWithoutRanges) {
  std::vector<uint32_t> uids;
  for (uint32_t u = 100000; u < 112000; ++u) uids.push_back(u);
  const auto sets = uid_sets(uids).value();
  // Each UID takes six digits and a comma, so 1,143 of them fill exactly 8,000 characters and
  // 12,000 need eleven sets.
  EXPECT_EQ(sets.size(), 11u);  // 84,000 characters in sets of at most 8,000
  std::string joined;
  for (const auto& set : sets) {
    EXPECT_LE(set.size(), kMaxUidSetLength);
    EXPECT_EQ(set.find(':'), std::string::npos);
    joined += (joined.empty() ? "" : ",") + set;
  }
  EXPECT_EQ(joined, uid_set(uids).value());  // every UID once, in order, none split
  EXPECT_EQ(uid_sets({7, 3, 7}).value(), std::vector<std::string>{"7,3,7"});
  // "123,45" is exactly six characters, so the limit is inclusive.
  EXPECT_EQ(uid_sets({123, 45, 6}, 6).value(), (std::vector<std::string>{"123,45", "6"}));
  EXPECT_EQ(uid_sets({1234567}, 3).value(), std::vector<std::string>{"1234567"});  // a UID never splits
  EXPECT_EQ(uid_sets({}).error(), user_messages::no_messages_selected());
}

TEST(UnseenInbox, DistinctHighestTwentyFirst) {
  std::vector<uint32_t> hits;
  for (uint32_t u = 1; u <= 57; ++u) hits.push_back(u);
  // The repeated 57 must not raise the unread count or take a second place among the twenty, which
  // run from 57 down to 38.
  hits.push_back(57);
  const UnseenInbox u = unseen_inbox(hits);
  EXPECT_EQ(u.unread, 57u);
  ASSERT_EQ(u.uids.size(), 20u);
  EXPECT_EQ(u.uids.front(), 57u);
  EXPECT_EQ(u.uids.back(), 38u);
  EXPECT_EQ(unseen_inbox({}).unread, 0u);
}

}  // namespace
