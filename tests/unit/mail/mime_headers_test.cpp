// Header values of incoming mail: encoded words (RFC 2047) in unstructured texts, display names
// and file names, checked against a strict reading of the RFC: every word counts on its own.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "mail/mime/detail.h"
#include "mail/mime/encoded_words.h"
#include "mail/mime/headers.h"
#include "mail/text.h"

namespace {

using namespace pelora::mail;
using namespace pelora::mail::mime;
using pelora::mail::test::fixture;

const std::string kOrder = "\xd0\x92\xd0\xb0\xd1\x88 \xd0\xb7\xd0\xb0\xd0\xba\xd0\xb0\xd0\xb7 \xe2\x84\x96" "12345 "
                           "\xd0\xbe\xd1\x82\xd0\xbf\xd1\x80\xd0\xb0\xd0\xb2\xd0\xbb\xd0\xb5\xd0\xbd";

TEST(EncodedWords, EveryWordCounts) {
  struct Case {
    std::string raw, expected;
  };
  const Case cases[] = {
      // Padded base64 words, as common mail libraries split a long text (here one character's
      // bytes even run across two words).
      {"=?UTF-8?B?0JLQsNGIINC30LDQutCw0A==?=\r\n =?UTF-8?B?tyDihJYxMjM0NSDQvtGC0A==?= "
       "=?UTF-8?B?v9GA0LDQstC70LXQvQ==?=",
       kOrder},
      {"=?UTF-8?B?UmVjaG51bmc=?= =?UTF-8?B?IE3DpHJ6LnBkZg==?=", "Rechnung M\xc3\xa4rz.pdf"},
      {"=?utf-8?b?UmVjaG51bmc=?==?utf-8?b?IE3DpHJ6?=", "Rechnung M\xc3\xa4rz"},  // no space between
      // White space between encoded words goes, elsewhere it stays.
      {"Re: =?utf-8?q?Caf=C3=A9?=  =?utf-8?q?_menu?= today", "Re: Caf\xc3\xa9 menu today"},
      {"=?utf-8?q?a?= b =?utf-8?q?c?=", "a b c"},
      // Words of different charsets, a language tag, lower-case encodings.
      {"=?iso-8859-1?q?J=F6rg?= =?UTF-8?B?IE3DvGxsZXI=?=", "J\xc3\xb6rg M\xc3\xbcller"},
      {"=?UTF-8*de?Q?Gr=C3=BC=C3=9Fe?=", "Gr\xc3\xbc\xc3\x9f" "e"},
      {"=?shift_jis?B?h0CHVA==?=", "\xe2\x91\xa0\xe2\x85\xa0"},
      // Not encoded words: left as they are.
      {"=?utf-8?x?abc?= and =?utf-8?q?open", "=?utf-8?x?abc?= and =?utf-8?q?open"},
      {"=?utf-8?q?with space?=", "=?utf-8?q?with space?="},
      {"a =? b ?= c", "a =? b ?= c"},
      // 8-bit text outside words: UTF-8 when valid, else Windows-1252; broken base64 skipped.
      {"caf\xe9 =?utf-8?q?ok?=", "caf\xc3\xa9 ok"},
      {"=?utf-8?b?w6k*?=", "\xc3\xa9"},
      {"=?utf-8?b??=", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_encoded_words(c.raw), c.expected) << c.raw;
    EXPECT_EQ(header_text(" " + c.raw + " "), std::string(trim_white_space(c.expected))) << c.raw;
  }
  // In structured values a run becomes one word, read whole by the parser of the structure.
  EXPECT_EQ(merge_encoded_words("=?UTF-8?B?SsO2cmcgTQ==?= =?UTF-8?B?w7xsbGVy?= <j@example.de>"),
            "=?UTF-8?B?SsO2cmcgTcO8bGxlcg==?= <j@example.de>");
  EXPECT_EQ(merge_encoded_words("a; name=\"x\""), "a; name=\"x\"");
}

TEST(EncodedWords, InNamesAddressesAndFileNames) {
  auto d = build_message_detail(1, fixture("adjacent-words.eml"), nullptr);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->subject, kOrder);
  ASSERT_EQ(d->from.size(), 1u);
  EXPECT_EQ(d->from[0].name, "J\xc3\xb6rg M\xc3\xbcller");
  EXPECT_EQ(d->from[0].email, "joerg@example.de");
  ASSERT_EQ(d->to.size(), 2u);
  EXPECT_EQ(d->to[0].name, "J\xc3\xb6rg M\xc3\xbcller");
  EXPECT_EQ(d->to[1].name, "J\xc3\xb6rg M\xc3\xbcller");
  EXPECT_EQ(d->to[1].email, "j3@example.de");
  EXPECT_EQ(d->date, "2026-03-03T09:05:07+01:00");
  ASSERT_EQ(d->attachments.size(), 2u);
  EXPECT_EQ(d->attachments[0].name, "Rechnung M\xc3\xa4rz.pdf");  // filename= and name= alike
  EXPECT_EQ(d->attachments[1].name, "Rechnung M\xc3\xa4rz.pdf");  // unquoted

  // The same in a list row.
  const ContentType ct = header_content_type("text/plain; name=\"=?utf-8?q?a?= =?utf-8?q?b?=\"");
  EXPECT_EQ(ct.param("name"), "ab");
}

}  // namespace
