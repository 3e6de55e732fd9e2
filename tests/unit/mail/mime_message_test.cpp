/*
 * Checks that raw mail bytes become the right record: headers, bodies, attachment lists, part
 * content and errors. Tests pass bytes, written inline or read from a fixture, through detail() or
 * parsed() and compare the resulting MessageDetail or ParsedMessage with literals. Inline messages
 * written with bare line feeds go through crlf() first. people() and describe() flatten addresses
 * and attachments to strings, so that a table row can hold the expected value. For cut or deeply
 * nested input, expect_readable() checks properties that hold for any message, and the last test
 * repeats the parsing on several threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fixtures.h"
#include "mail/mime/detail.h"
#include "mail/mime/message.h"
#include "mail/mime/preview.h"
#include "mail/imap/parser.h"
#include "mail/text.h"
#include "print.h"

namespace {

using namespace pelora::mail;
using namespace pelora::mail::mime;
using pelora::mail::test::fixture;

// Records a failure when the bytes don't parse, then returns a parsed one-header message, so that
// the rest of the test still has an object to work on. A fatal ASSERT_TRUE can't be used here,
// because it only compiles in functions that return void.
ParsedMessage parsed(const std::string& bytes) {
  auto m = ParsedMessage::parse(bytes);
  EXPECT_TRUE(m);
  if (!m) return std::move(*ParsedMessage::parse("X: y\r\n\r\n"));
  return std::move(*m);
}

// Builds the record with uid 7 and no FETCH reply. Without the reply the four flags stay false and
// the size is the length of the bytes. A failure is recorded and an empty record returned, so the
// caller's comparisons fail instead of reading a missing value.
MessageDetail detail(const std::string& bytes) {
  auto d = build_message_detail(7, bytes, nullptr);
  EXPECT_TRUE(d);
  return d ? *d : MessageDetail{};
}

// Puts a CR before each LF without looking at what precedes it: "a\nb" becomes "a\r\nb", but text
// that already has CRLF would get "\r\r\n". Pass only text with bare line feeds.
std::string crlf(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// "Name <email>" for each address, joined with "; ".
std::string people(const std::vector<Address>& list) {
  std::string out;
  for (const auto& a : list) out += (out.empty() ? "" : "; ") + a.name + " <" + a.email + ">";
  return out;
}

TEST(MimeMessage, HeadersOfAWholeMessage) {
  const MessageDetail d = detail(fixture("alternative.eml"));
  EXPECT_EQ(d.uid, 7u);
  EXPECT_EQ(d.subject, "Caf\xc3\xa9 menu for Tuesday");  // the last of two, decoded and unfolded
  // Group members stand in for the group; names are trimmed and decoded; an empty entry is dropped.
  EXPECT_EQ(people(d.from), "Ann Example <ann@example.com>; Bob <bob@example.com>; Ren\xc3\xa9" "e <renee@example.org>");
  EXPECT_EQ(people(d.to), "Carl <carl@example.net>");
  EXPECT_EQ(people(d.cc), " <dora@example.net>");
  EXPECT_TRUE(d.bcc.empty());
  EXPECT_EQ(people(d.reply_to), "Help Desk <help@example.com>");
  // The zone of the header is kept: a time at -05:00 isn't converted to UTC. An offset of +0000 is
  // written as Z, as the next test shows.
  EXPECT_EQ(d.date, "2026-03-03T09:05:07-05:00");
  EXPECT_EQ(d.message_id, std::vector<std::string>{"second@example.com"});
  EXPECT_EQ(d.in_reply_to, std::vector<std::string>{"parent@example.com"});
  EXPECT_EQ(d.references, (std::vector<std::string>{"root@example.com", "parent@example.com"}));
  EXPECT_EQ(d.size, fixture("alternative.eml").size());
  EXPECT_FALSE(d.seen || d.flagged || d.answered || d.draft);
}

TEST(MimeMessage, TheLastHeaderOfANameDecides) {
  struct Case {
    const char* headers;
    const char* subject;
    std::optional<std::string> date;
    std::vector<std::string> message_id;
    const char* from;
  };
  // An empty second From leaves no sender at all, although the first one had an address. Within
  // one Message-ID the last id wins too, so <one@x> <two@x> gives two@x. The id bare@x is accepted
  // without angle brackets, while "not an id" gives none.
  const Case cases[] = {
      {"From: a@x\nSubject: one\nSubject: two\nDate: Tue, 2 Jan 2024 10:00:00 +0000\n", "two", "2024-01-02T10:00:00Z",
       {}, " <a@x>"},
      // A last Date that cannot be read (or is out of range) is not replaced by an earlier one.
      {"From: a@x\nDate: Tue, 2 Jan 2024 10:00:00 +0000\nDate: soon\n", "", std::nullopt, {}, " <a@x>"},
      {"From: a@x\nDate: Sun, 31 Dec 1899 10:00:00 +0000\n", "", std::nullopt, {}, " <a@x>"},
      {"From: a@x\nFrom: \nMessage-ID: <one@x> <two@x>\n", "", std::nullopt, {"two@x"}, ""},
      {"From: a@x\nMessage-ID: bare@x\n", "", std::nullopt, {"bare@x"}, " <a@x>"},
      {"From: a@x\nMessage-ID: not an id\n", "", std::nullopt, {}, " <a@x>"},
      {"from: lower@x\nSUBJECT: Upper\n", "Upper", std::nullopt, {}, " <lower@x>"},
  };
  for (const auto& c : cases) {
    // The headers already end in a line feed, so the added "\n" makes the empty line that closes
    // the header block.
    const MessageDetail d = detail(crlf(std::string(c.headers) + "\nbody\n"));
    EXPECT_EQ(d.subject, c.subject) << c.headers;
    EXPECT_EQ(d.date, c.date) << c.headers;
    EXPECT_EQ(d.message_id, c.message_id) << c.headers;
    EXPECT_EQ(people(d.from), c.from) << c.headers;
  }
}

TEST(MimeMessage, BodiesAreNeverDerivedFromEachOther) {
  struct Case {
    const char* what;
    std::string message;
    // An absent body is nullopt, not an empty string: a message with only HTML must leave text
    // unset, and one with only plain text must leave html unset.
    std::optional<std::string> html;
    std::optional<std::string> text;
    size_t attachments;
  };
  // A body that runs to the end of the message keeps its final line break ("Just text.\r\n"),
  // while one inside a multipart loses it, since the CRLF before a boundary belongs to the
  // boundary: "plain". The Windows-1251 page comes out as UTF-8 with its meta element untouched,
  // so that element no longer tells the encoding of the string.
  const Case cases[] = {
      {"text only", "Subject: t\n\nJust text.\n", std::nullopt, "Just text.\r\n", 0},
      {"HTML only", "Content-Type: text/html\n\n<p>Only HTML</p>", "<p>Only HTML</p>", std::nullopt, 0},
      {"HTML naming its charset in a meta element",
       "Content-Type: text/html\n\n<meta charset=windows-1251><p>\xcf\xf0\xe8\xe2\xe5\xf2</p>",
       "<meta charset=windows-1251><p>\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82</p>", std::nullopt, 0},
      {"alternative",
       "Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/plain\n\nplain\n--a\n"
       "Content-Type: text/html\n\n<b>rich</b>\n--a--\n",
       "<b>rich</b>", "plain", 0},
      {"alternative with HTML only",
       "Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/html\n\n<b>rich</b>\n--a--\n",
       "<b>rich</b>", std::nullopt, 0},
      // Texts around a picture: both bodies hold both texts, joined by a line feed; the picture
      // is listed as an attachment so that readers of the text can still reach it.
      {"mixed texts and a picture",
       "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\nabove\n--m\n"
       "Content-Type: image/jpeg\nContent-Transfer-Encoding: base64\n\n/9j/\n--m\n"
       "Content-Type: text/plain\n\nbelow\n--m--\n",
       std::nullopt, "above\nbelow", 1},
      // A text part with a file name after the first part is an attachment, not body text.
      {"named text part",
       "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\nbody\n--m\n"
       "Content-Type: text/plain; name=notes.txt\n\nnotes\n--m\nContent-Type: text/calendar\n\nBEGIN\n--m--\n",
       std::nullopt, "body", 2},
      {"text marked as attachment",
       "Content-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n\nfile\n", std::nullopt,
       std::nullopt, 1},
      {"attached message only", "Content-Type: message/rfc822\n\nSubject: inner\n\ninner text\n", std::nullopt,
       std::nullopt, 1},
  };
  for (const auto& c : cases) {
    const MessageDetail d = detail(crlf(c.message));
    EXPECT_EQ(d.html, c.html) << c.what;
    EXPECT_EQ(d.text, c.text) << c.what;
    EXPECT_EQ(d.attachments.size(), c.attachments) << c.what;
  }
}

// The AttachmentInfo fields that a table can compare in one line.
std::string describe(const AttachmentInfo& a) {
  // "<null>" keeps a part without a content id apart from one whose id is empty.
  return a.part_id + " | " + a.name + " | " + a.type + " | " + std::to_string(a.size) + " | " +
         (a.cid ? *a.cid : "<null>") + " | " + (a.is_inline ? "inline" : "-");
}

std::vector<std::string> describe(const std::vector<AttachmentInfo>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(describe(a));
  return out;
}

TEST(MimeMessage, AttachmentLists) {
  // The picture is the 8-byte PNG signature followed by the 40 bytes 0 to 39, as
  // AttachmentContentIsTheDecodedContent builds it.
  const std::string png_size = "48";
  struct Case {
    const char* fixture;
    std::vector<std::string> attachments;
  };
  // Part ids count from 0 in list order. A made-up name uses the id plus one, whether or not
  // earlier parts have names of their own: id 3 in names.eml is attachment-4.png. The extension
  // follows the type, and application/zip gets .bin. A content id alone doesn't make a part inline
  // (banner@x), and a part without one can be inline. In charsets.eml, ru.txt has 12 bytes for six
  // Cyrillic letters of two bytes each, and broken.txt has 3 + 6 + 10 + 2 = 21, because each of
  // its two bad bytes grows to the three of U+FFFD.
  const Case cases[] = {
      {"related-cid.eml",
       {"0 | attachment-1.png | image/png | " + png_size + " | logo.part1 | inline",
        "1 | banner.png | image/png | " + png_size + " | banner@x | -",
        "2 | report.pdf | application/pdf | 13 | <null> | -"}},
      {"nameless.eml",
       {"0 | attachment-1.png | image/png | " + png_size + " | <null> | -",
        "1 | attachment-2.bin | application/zip | 22 | <null> | -",
        "2 | Invoice.eml | message/rfc822 | 158 | <null> | -"}},
      {"names.eml",
       {"0 | \xc3\x89t\xc3\xa9 report\xe2\x80\x94" "2026.txt | application/octet-stream | 5 | <null> | -",
        "1 | R\xc3\xa9sum\xc3\xa9.pdf | application/pdf | 4 | <null> | -",
        "2 |  | application/octet-stream | 1 | <null> | -",  // an empty filename stays empty
        "3 | attachment-4.png | image/png | " + png_size + " | <null> | inline",
        "4 | attachment-5.gif | image/gif | 6 | gifpart@x | -"}},
      // Text attachments count their UTF-8 bytes after charset decoding.
      {"charsets.eml",
       {"0 | broken.txt | text/plain | 21 | <null> | -", "1 | unknown.txt | text/plain | 6 | <null> | -",
        "2 | ru.txt | text/plain | 12 | <null> | -"}},
      {"forwarded.eml", {"0 | Plans.eml | message/rfc822 | 236 | <null> | -"}},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(detail(fixture(c.fixture)).attachments), c.attachments) << c.fixture;
}

TEST(MimeMessage, AttachmentTypesWithoutAUsableContentType) {
  // No Content-Type: an attached message says so, anything else is application/octet-stream.
  const std::string m = crlf(
      "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\nbody\n--m\n"
      "Content-Type: multipart/digest; boundary=d\n\n--d\n\nSubject: In a digest\n\nhello\n--d--\n\n--m\n"
      "Content-Disposition: attachment\n\nno type\n--m--\n");
  // The 29 bytes are 20 for the subject line, 4 for two CRLFs and 5 for "hello"; the CRLF before
  // --d-- belongs to the boundary. In the same way "no type" counts 7.
  EXPECT_EQ(describe(detail(m).attachments),
            (std::vector<std::string>{"0 | In a digest.eml | message/rfc822 | 29 | <null> | -",
                                      "1 | attachment-2.bin | application/octet-stream | 7 | <null> | -"}));
}

TEST(MimeMessage, AttachmentContentIsTheDecodedContent) {
  const ParsedMessage m = parsed(fixture("related-cid.eml"));
  ASSERT_EQ(m.attachments().size(), 3u);
  std::string png = "\x89PNG\r\n\x1a\n";
  // These bytes include NUL, LF and CR, so content that was cut at a NUL or had its line ends
  // changed would not compare equal.
  for (int i = 0; i < 40; ++i) png += static_cast<char>(i);
  EXPECT_EQ(attachment_content(m, 0).value(), png);
  EXPECT_EQ(attachment_content(m, 2).value(), "%PDF-1.4 fake");
  // The list has three entries, so index 3 is the first one out of range; it must give an error,
  // not a read past the end.
  EXPECT_EQ(attachment_content(m, 3).error(), user_messages::attachment_not_found());

  // Text attachments are answered as UTF-8, whatever their charset.
  const ParsedMessage c = parsed(fixture("charsets.eml"));
  EXPECT_EQ(attachment_content(c, 0).value(), "ok \xef\xbf\xbd\xef\xbf\xbd still ok \xc3\xa9");
  EXPECT_EQ(attachment_content(c, 1).value(), "na\xc3\xafve");
  EXPECT_EQ(attachment_content(c, 2).value(), "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
}

TEST(MimeMessage, AnAttachmentsSizeIsItsDecodedSize) {
  // Counted from the encoded text where that is well formed, decoded otherwise: either way the
  // size is what the content decodes to.
  const char* cases[] = {"QUJD",          "QUI=",     "QQ==",  "",      "QUJD\r\nREVG\r\n", " QU JD\t",
                         "QUJDRA==\r\n\r\n", "QUJDRA",   "QUJDR", "Q===",  "QQ==QUJD",        "QU*JD"};
  // Four base64 characters give three bytes, less one for each '=': QUI= is 2 bytes, QQ== is 1,
  // and line breaks, spaces and tabs don't count. The malformed entries have no expected number
  // here; the two functions only have to agree, because the size in the list must match the
  // content that is handed out.
  for (const char* encoded : cases) {
    // encoded is added after crlf() has run, as some entries already hold CRLFs that it would turn
    // into "\r\r\n". The leading text part serves as the body, so the named part is the one
    // attachment.
    const std::string bytes = crlf(
        "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nbody\n--b\n"
        "Content-Type: application/octet-stream; name=d.bin\nContent-Transfer-Encoding: base64\n\n") +
        encoded + "\r\n--b--\r\n";
    const ParsedMessage m = parsed(bytes);
    ASSERT_EQ(m.attachments().size(), 1u) << encoded;
    const MimePart& part = *m.attachments()[0];
    EXPECT_EQ(m.content_size(part), m.content(part).size()) << encoded;
  }
}

TEST(MimeMessage, AttachedMessagesAreTheirOriginalBytes) {
  // The forwarded message uses bare LF inside a CRLF message: its bytes come back unchanged.
  const std::string raw = fixture("forwarded.eml");
  const std::string begin = "From: carl@example.net\n";
  const std::string end = "--inner--\n";
  const size_t from = raw.find(begin);
  // The closing line of the inner multipart is part of the forwarded message, line feed included,
  // so the range ends after it.
  const size_t to = raw.find(end) + end.size();
  ASSERT_NE(from, std::string::npos);
  const ParsedMessage m = parsed(raw);
  ASSERT_EQ(m.attachments().size(), 1u);
  EXPECT_EQ(attachment_content(m, 0).value(), raw.substr(from, to - from));

  const std::string nameless = fixture("nameless.eml");
  const ParsedMessage n = parsed(nameless);
  const size_t inner = nameless.find("From: billing@example.com");
  // 9 is the length of "--inner--". The attached message ends right there, without the line break
  // that follows.
  const size_t inner_end = nameless.find("--inner--") + 9;
  EXPECT_EQ(attachment_content(n, 2).value(), nameless.substr(inner, inner_end - inner));

  // A message that is the whole body ends with the bytes; one whose part ends at an enclosing
  // boundary further out (its own multipart was never closed) ends there.
  EXPECT_EQ(attachment_content(parsed("Content-Type: message/rfc822\r\n\r\nSubject: s\r\n\r\nx\r\n"), 0).value(),
            "Subject: s\r\n\r\nx\r\n");
  const std::string unclosed = crlf(
      "Content-Type: multipart/mixed; boundary=out\n\n--out\nContent-Type: multipart/mixed; boundary=mid\n\n"
      "--mid\nContent-Type: message/rfc822\n\nSubject: s\n\nbody\n--out--\n");
  // The CRLF before --out-- belongs to that boundary line, so the content stops at "body" without
  // a line break.
  EXPECT_EQ(attachment_content(parsed(unclosed), 0).value(), crlf("Subject: s\n\nbody"));
}

TEST(MimeMessage, PartIds) {
  struct Case {
    const char* text;
    std::optional<size_t> index;
  };
  // One plus sign and leading zeros are accepted; a minus sign, a blank, a second sign or a
  // trailing letter is not. 18446744073709551616 is 2^64, one more than a 64-bit size_t can hold,
  // and must give nullopt rather than wrap round to 0.
  const Case cases[] = {{"0", 0},      {"2", 2},       {"+1", 1},      {"007", 7},       {"-1", std::nullopt},
                        {"", std::nullopt},  {"+", std::nullopt},  {"1a", std::nullopt}, {" 1", std::nullopt},
                        {"++1", std::nullopt}, {"123456789012345678901234567890", std::nullopt},
                        {"18446744073709551616", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_part_id(c.text), c.index) << c.text;
}

TEST(MimeMessage, FlagsAndSizeFromTheFetchReply) {
  // In the reply 3 is the sequence number and 9 the UID. Flag names match regardless of case, so
  // \draft sets draft, while the keyword $Junk sets none of the four flags.
  auto response = imap::parse_response("* 3 FETCH (UID 9 FLAGS (\\Seen \\draft $Junk) RFC822.SIZE 4242)\r\n");
  ASSERT_TRUE(response);
  auto entry = imap::decode_fetch(*response);
  ASSERT_TRUE(entry);
  const std::string bytes = "Subject: x\r\n\r\nbody\r\n";
  auto d = build_message_detail(9, bytes, &*entry);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->seen);
  EXPECT_TRUE(d->draft);
  EXPECT_FALSE(d->flagged || d->answered);
  // The server's RFC822.SIZE wins over the length of the bytes, which is only 20 here.
  EXPECT_EQ(d->size, 4242u);
  EXPECT_EQ(d->uid, 9u);
}

TEST(MimeMessage, WhatIsNotAMessageIsRefused) {
  for (const std::string bytes : {"", "no header here\r\n", "\x00\x01\x02"}) {
    auto d = build_message_detail(1, bytes, nullptr);
    ASSERT_FALSE(d) << bytes;
    // Input without a readable header gives a refusal with one fixed text, not an empty record,
    // and empty input counts as such.
    EXPECT_EQ(d.error(), MailError::refused("the message couldn't be read"));
  }
}

// Every text of the record is valid UTF-8 and every attachment can be read.
void expect_readable(const std::string& bytes, const std::string& what) {
  auto m = ParsedMessage::parse(bytes);
  // Input that isn't a message at all passes. EveryCutOfTheFixturesStillReads depends on this, as
  // its first cut is the empty string, which the parser refuses.
  if (!m) return;
  const MessageDetail d = message_detail(1, *m, nullptr, bytes.size());
  EXPECT_TRUE(is_valid_utf8(d.subject)) << what;
  EXPECT_TRUE(is_valid_utf8(d.html.value_or(""))) << what;
  EXPECT_TRUE(is_valid_utf8(d.text.value_or(""))) << what;
  for (const auto& list : {d.from, d.to, d.cc}) {
    for (const auto& a : list) EXPECT_TRUE(is_valid_utf8(a.name) && is_valid_utf8(a.email)) << what;
  }
  for (const auto& a : d.attachments) {
    EXPECT_TRUE(is_valid_utf8(a.name)) << what;
    // The part id is the decimal index into the attachment list, so it leads straight back to the
    // content. A failing ASSERT_TRUE below leaves only this helper, not the test that called it,
    // and the caller goes on with its next input.
    auto content = attachment_content(*m, std::stoul(a.part_id));
    ASSERT_TRUE(content) << what;
    EXPECT_EQ(content->size(), a.size) << what;
  }
  EXPECT_TRUE(is_valid_utf8(message_preview(*m))) << what;
}

TEST(MimeMessage, BrokenMessagesReadAsFarAsTheyGo) {
  const MessageDetail d = detail(fixture("malformed.eml"));
  EXPECT_EQ(d.subject, "Broken");
  EXPECT_EQ(d.date, std::nullopt);
  EXPECT_EQ(d.text, "the last part has no closing boundary");
  EXPECT_EQ(describe(d.attachments),
            (std::vector<std::string>{"0 | attachment-1.bin | application/octet-stream | 17 | <null> | -",
                                      "1 | attachment-2.bin | application/octet-stream | 6 | <null> | -"}));
  // 8-bit headers in UTF-8 and Latin-1, and an encoded word in a charset nobody knows.
  const MessageDetail c = detail(fixture("charsets.eml"));
  EXPECT_EQ(c.subject, "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln");
  EXPECT_EQ(people(c.from), "J\xc3\xbcrgen M\xc3\xbcller <jm@example.de>");
  EXPECT_EQ(people(c.to), "Zo\xc3\xab <zoe@example.com>");
  EXPECT_EQ(c.text, "\xe2\x80\x9cQuoted\xe2\x80\x9d caf\xc3\xa9");
  // An mbox envelope line before the header block.
  const MessageDetail m = detail("From ann@example.com Mon Jan  1 00:00:00 2024\r\nSubject: Kept\r\n\r\nbody\r\n");
  EXPECT_EQ(m.subject, "Kept");
  EXPECT_EQ(m.text, "body\r\n");
}

TEST(MimeMessage, EveryCutOfTheFixturesStillReads) {
  for (const char* name : pelora::mail::test::kFixtures) {
    const std::string bytes = fixture(name);
    // cut <= bytes.size() covers both the empty prefix and the whole file. The cuts between them
    // fall at each byte, so also in the middle of a header or a boundary line. The label tells
    // which fixture and which length failed.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) expect_readable(bytes.substr(0, cut), std::string(name) + " cut at " + std::to_string(cut));
  }
}

TEST(MimeMessage, HugeHeadersAndDeepNesting) {
  // A subject of a million bytes, an address list of 20,000 entries, a 4 MB line without spaces.
  std::string subject = "Subject:";
  while (subject.size() < 1000000) subject += " word";
  std::string to = "To: ";
  // The last address is followed by a comma too, so the list ends in an empty entry; that one is
  // dropped and 20,000 remain.
  for (int i = 0; i < 20000; ++i) to += "p" + std::to_string(i) + "@example.com, ";
  const std::string long_line = "X-Long: " + std::string(4 << 20, 'x');
  const MessageDetail d = detail(subject + "\r\n" + to + "\r\n" + long_line + "\r\n\r\nbody\r\n");
  // The 9 are "Subject:" and the first space after it, which isn't part of the value: 1,000,003 -
  // 9 = 999,994.
  EXPECT_EQ(d.subject.size(), subject.size() - 9);
  EXPECT_EQ(d.to.size(), 20000u);
  EXPECT_EQ(d.text, "body\r\n");

  // Multiparts nested 5,000 deep, and attached messages nested 2,000 deep.
  std::string nested = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
  // Each round opens a part of the multipart before it and gives that part the next boundary, so
  // b0 encloses b1 and so on down to b4999. None of them is closed. Reading such a tree must not
  // use up the stack.
  for (int i = 1; i < 5000; ++i) {
    nested += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n";
  }
  nested += "--b4999\r\nContent-Type: text/plain\r\n\r\nleaf\r\n";
  expect_readable(nested, "nested multiparts");
  std::string messages;
  // Each message is the whole body of the one before it; no boundaries are involved, so all of
  // them end where the bytes end.
  for (int i = 0; i < 2000; ++i) messages += "Subject: level " + std::to_string(i) + "\r\nContent-Type: message/rfc822\r\n\r\n";
  messages += "Subject: leaf\r\n\r\nleaf\r\n";
  const ParsedMessage m = parsed(messages);
  // Only the message attached to level 0 is listed. The deeper levels stay inside its bytes, so
  // its content runs from level 1 to the leaf.
  ASSERT_EQ(m.attachments().size(), 1u);
  EXPECT_EQ(m.content(*m.attachments()[0]), messages.substr(messages.find("Subject: level 1\r\n")));
}

TEST(MimeMessage, AMultipartWithoutABoundaryParameterIsReadAsItStands) {
  // The parameter's name is mangled, so the multipart has no boundary; none is made up for it
  // (making one up re-encodes these parameters, which never finished).
  const std::string bytes = "Content-Type: multipart/mixed; bounda" + std::string(32, '\xff') + "ry=" +
                            std::string(120, 'm') + "\"cs\"\r\n\r\n--cs\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--cs--\r\n";
  expect_readable(bytes, "mangled boundary parameter");
  const ParsedMessage m = parsed(bytes);
  // With no boundary the --cs lines separate nothing, so there are no parts to list.
  EXPECT_TRUE(m.attachments().empty());
}

TEST(MimeMessage, ParsesOnManyThreadsAtOnce) {
  std::vector<std::string> expected;
  // The expected JSON is made on this thread before the others start and is only read afterwards.
  // The threads must pass the same uid 7 that detail() uses, since the record carries it.
  for (const char* name : pelora::mail::test::kFixtures) expected.push_back(to_json(detail(fixture(name))).dump());
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread adds only to its own element of mismatches, which has its full size beforehand,
    // so no lock is needed. t is captured by value because the loop changes it while the threads
    // run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 25; ++round) {
        size_t i = 0;
        for (const char* name : pelora::mail::test::kFixtures) {
          auto d = build_message_detail(7, fixture(name), nullptr);
          if (!d || to_json(*d).dump() != expected[i]) ++mismatches[t];
          ++i;
        }
      }
    });
  }
  // The threads must be joined before mismatches is read, and destroying a std::thread that is
  // still joinable would end the program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
