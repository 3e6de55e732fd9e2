// Modified UTF-7 mailbox names and the engine's quoting of search texts.
#include <gtest/gtest.h>

#include "mail/folders/mailbox_name.h"

namespace {

using pelora::mail::decode_mailbox_name;
using pelora::mail::imap_quote;

TEST(MailboxName, DecodesModifiedUtf7AndKeepsWhatItCannotDecode) {
  struct Case {
    const char* sent;
    const char* shown;
  };
  const Case cases[] = {
      {"INBOX", "INBOX"},
      {"&AOk-t&AOk-", "\xC3\xA9t\xC3\xA9"},                        // été
      {"Caf&-", "Caf&"},                                            // "&-" is "&"
      {"&-&-", "&&"},
      {"A&B", "A&B"},                                               // no closing hyphen
      {"A&ZZZ", "A&ZZZ"},
      {"Caf&", "Caf&"},                                             // "&" at the end
      {"x&AOk/-y", "x&AOk/-y"},                                     // "/" is not in the alphabet
      {"x&AO k-y", "x&AO k-y"},                                     // nor is a space
      {"&ZeVnLIqe-", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},      // 日本語
      {"&2D3eAQ-", "\xF0\x9F\x98\x81"},                             // a surrogate pair: 😁
      {"&2D0-", "&2D0-"},                                           // a lone high surrogate
      {"&3gE-", "&3gE-"},                                           // a lone low surrogate
      {"&AOkA6Q-", "\xC3\xA9\xC3\xA9"},                             // two units in one run
      {"&AOkA-", "\xC3\xA9"},                                       // leftover bits are dropped
      {"&AA-", ""},                                                 // 12 bits: no whole unit
      {"Sent/&AOk-l&AOk-ments", "Sent/\xC3\xA9l\xC3\xA9ments"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},                  // raw UTF-8 passes unchanged
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_mailbox_name(c.sent), c.shown) << c.sent;
}

TEST(ImapQuote, DropsLineBreaksAndEscapesQuotesAndBackslashes) {
  EXPECT_EQ(imap_quote("say \"hi\"\r\nthere"), "\"say \\\"hi\\\"there\"");
  EXPECT_EQ(imap_quote("a\\b"), "\"a\\\\b\"");
  EXPECT_EQ(imap_quote(""), "\"\"");
  EXPECT_EQ(imap_quote("\n\r"), "\"\"");
  EXPECT_EQ(imap_quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}

}  // namespace
