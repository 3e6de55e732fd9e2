/*
 * Checks the rows of a message list, built from IMAP FETCH replies. Helpers turn a stored message
 * into the reply a server would send, and the real parser and decoder read it, so a test covers
 * the path from raw bytes to the finished row. The tests look at the fields of a row, the preview
 * of a body that is cut off, the values used when items are absent, and whether a body structure
 * counts as having an attachment.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "mail/imap/decode.h"
#include "mail/imap/parser.h"
#include "mail/mime/has_attachment.h"
#include "mail/mime/preview.h"
#include "mail/mime/summary.h"
#include "mail/base64.h"

namespace {

using namespace pelora::mail;
using namespace pelora::mail::mime;
using pelora::mail::test::fixture;

// An IMAP literal: the count in braces is in bytes, not characters, and the content follows raw.
// It may therefore hold line breaks, quotes and parentheses without ending the reply.
std::string lit(const std::string& bytes) { return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes; }

// Base64 in lines of 76 characters, as mail is written.
std::string base64_lines(const std::string& bytes) {
  const std::string b = base64_encode(bytes);
  std::string out;
  // The last line gets a line break too, even when it is shorter; empty input gives an empty
  // string.
  for (size_t i = 0; i < b.size(); i += 76) out += b.substr(i, 76) + "\r\n";
  return out;
}

imap::FetchEntry fetch(const std::string& raw) {
  auto r = imap::parse_response(raw);
  // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void. The
  // failure is recorded and the caller goes on with an empty entry.
  EXPECT_TRUE(r) << raw;
  auto f = r ? imap::decode_fetch(*r) : std::nullopt;
  EXPECT_TRUE(f) << raw;
  return f ? *f : imap::FetchEntry{};
}

// A FETCH reply of the list's item set for a stored message, as a server sends it: the six
// header fields, the first 2,048 bytes of the text, and the given other items.
std::string list_reply(uint32_t seq, const std::string& message, const std::string& items) {
  static const char* kFields[] = {"From", "To", "Subject", "Date", "Content-Type", "Content-Transfer-Encoding"};
  // The message must contain an empty line with CR LF breaks, as the offsets below are counted
  // from it.
  const size_t split = message.find("\r\n\r\n");
  // Keeps the line break of the last field, so that the searches for a line end below find one.
  const std::string head = message.substr(0, split + 2);
  std::string fields;
  // Unfolded lines only (enough for the fixtures used here).
  for (size_t pos = 0; pos < head.size();) {
    const size_t end = head.find("\r\n", pos);
    const std::string line = head.substr(pos, end - pos);
    for (const char* f : kFields) {
      const std::string prefix = std::string(f) + ":";
      // The colon belongs to the prefix, so "To" does not match a longer name that starts with it.
      // Case is ignored.
      if (line.size() >= prefix.size() && strncasecmp(line.c_str(), prefix.c_str(), prefix.size()) == 0) {
        fields += line + "\r\n";
        // Continuation lines belong to the field.
        size_t next = end + 2;
        while (next < head.size() && (head[next] == ' ' || head[next] == '\t')) {
          const size_t e = head.find("\r\n", next);
          fields += head.substr(next, e - next) + "\r\n";
          next = e + 2;
        }
      }
    }
    // Goes on with the next physical line, so continuation lines copied above are visited again.
    // They start with white space, match no field name and are not added twice.
    pos = end + 2;
  }
  // The empty line that ends a header block.
  fields += "\r\n";
  // Skips the four characters of the empty line. A shorter text is sent whole.
  const std::string text = message.substr(split + 4, 2048);
  return "* " + std::to_string(seq) + " FETCH (" + items + " BODY[HEADER.FIELDS (FROM TO SUBJECT DATE CONTENT-TYPE " +
         "CONTENT-TRANSFER-ENCODING)] " + lit(fields) + " BODY[TEXT]<0> " + lit(text) + ")\r\n";
}

TEST(MimeListItem, SummaryOfAListReply) {
  // The Date header of the message and the INTERNALDATE differ by two years, so the expected row
  // shows that the header wins.
  const auto entry = fetch(list_reply(
      4, fixture("alternative.eml"),
      "UID 77 FLAGS (\\Seen \\Answered) RFC822.SIZE 1052 INTERNALDATE \"02-Jan-2024 10:00:00 +0000\" "
      "BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"quoted-printable\" 40 2 NIL NIL NIL NIL)"
      "(\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"base64\" 160 3 NIL NIL NIL NIL) \"alternative\" "
      "(\"boundary\" \"alt-1\") NIL NIL NIL)"));
  auto s = build_list_item(entry);
  ASSERT_TRUE(s);
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(to_json(*s).dump(),
            R"({"uid":77,"subject":"Café menu for Tuesday","from":[{"name":"Ann Example","email":"ann@example.com"},)"
            R"({"name":"Bob","email":"bob@example.com"},{"name":"Renée","email":"renee@example.org"}],)"
            R"("to":[{"name":"Carl","email":"carl@example.net"}],"date":"2026-03-03T09:05:07-05:00","seen":true,)"
            R"("flagged":false,"answered":true,"draft":false,"hasAttachment":false,"size":1052,)"
            R"("preview":"Café menu: soup – bread"})");
}

TEST(MimeListItem, PreviewsOfHtmlAndOfBodiesCutAtTheByteLimit) {
  // An HTML-only message: the text without tags, white space folded.
  auto html = build_list_item(fetch(list_reply(1, fixture("related-cid.eml"), "UID 5")));
  ASSERT_TRUE(html);
  EXPECT_EQ(html->preview, "Our new logo:");
  EXPECT_EQ(html->date, "2024-01-02T10:00:00Z");

  // A long first part, base64 in UTF-8, cut at 2,048 bytes: in the middle of the multipart, of
  // a base64 line and possibly of a character.
  std::string long_text;
  while (long_text.size() < 3000) long_text += "Caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e,  again. ";
  // The part's own headers take 83 bytes of the 2,048. What remains holds 1,915 base64 characters
  // besides line breaks, which is not a multiple of four, so the last group is incomplete.
  const std::string message =
      "From: a@example.com\r\nSubject: Long\r\nContent-Type: multipart/mixed; boundary=\"x\"\r\n\r\n"
      "--x\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      base64_lines(long_text) + "\r\n--x--\r\n";
  auto cut = build_list_item(fetch(list_reply(1, message, "UID 6")));
  ASSERT_TRUE(cut);
  // Equal only if the text that fold_preview keeps lies before the cut, about 1,400 bytes into the
  // decoded text.
  EXPECT_EQ(cut->preview, fold_preview(long_text));
  EXPECT_EQ(cut->subject, "Long");
}

TEST(MimeListItem, RowsWithoutHeadersOrDates) {
  // No UID: no row.
  EXPECT_FALSE(build_list_item(fetch("* 1 FETCH (FLAGS (\\Seen))\r\n")));
  // Nothing to read: empty subject, addresses and preview, the INTERNALDATE as the date.
  auto s = build_list_item(fetch("* 1 FETCH (UID 3 INTERNALDATE \" 2-Jan-2024 10:00:00 +0000\" "
                                 "BODY[HEADER.FIELDS (FROM)] " + lit("") + " BODY[TEXT]<0> " + lit("") + ")\r\n"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->subject, "");
  EXPECT_TRUE(s->from.empty() && s->to.empty());
  EXPECT_EQ(s->preview, "");
  EXPECT_EQ(s->date, "2024-01-02T10:00:00+00:00");
  // Neither a size nor a body structure was sent, so the row has zero and no attachment instead of
  // being dropped.
  EXPECT_EQ(s->size, 0u);
  EXPECT_FALSE(s->has_attachment);
  // A Date header out of range falls back to INTERNALDATE; without either the date is null.
  auto old = build_list_item(fetch("* 1 FETCH (UID 4 INTERNALDATE \"02-Jan-2024 10:00:00 -0700\" RFC822.HEADER " +
                                   lit("Date: 1 Jan 1899 00:00:00 +0000\r\n\r\n") + " RFC822.TEXT NIL)\r\n"));
  ASSERT_TRUE(old);
  // Only the INTERNALDATE has the offset -07:00, so the value cannot come from the header. This
  // reply also names its items RFC822.HEADER and RFC822.TEXT, the latter being NIL.
  EXPECT_EQ(old->date, "2024-01-02T10:00:00-07:00");
  auto none = build_list_item(fetch("* 1 FETCH (UID 4 INTERNALDATE \"garbage\")\r\n"));
  ASSERT_TRUE(none);
  // An unreadable date leaves the row in place, unlike an absent UID.
  EXPECT_EQ(none->date, std::nullopt);
}

// An explicit "attachment" decides, in either case of letters and for text parts too. Without it,
// a PDF and an attached message count, while plain text, a calendar part, an image with a
// Content-ID and an inline image do not. One counting part is enough, even inside a nested
// multipart.
TEST(MimeListItem, HasAttachmentFromTheBodyStructure) {
  const std::string pdf = R"(("application" "pdf" ("name" "a.pdf") NIL NIL "base64" 100 NIL NIL NIL NIL))";
  const std::string text = R"(("text" "plain" ("charset" "utf-8") NIL NIL "7bit" 10 1 NIL NIL NIL NIL))";
  // The fourth item is the Content-ID, by which an HTML part can show the image.
  const std::string cid_image = R"(("image" "png" NIL "<logo@x>" NIL "base64" 100 NIL NIL NIL NIL))";
  struct Case {
    std::string structure;
    bool expected;
  };
  const Case cases[] = {
      {text, false},
      {pdf, true},  // no disposition and no Content-ID
      {cid_image, false},
      {R"(("image" "png" NIL "<logo@x>" NIL "base64" 100 NIL ("ATTACHMENT" NIL) NIL NIL))", true},
      {R"(("image" "png" NIL NIL NIL "base64" 100 NIL ("inline" NIL) NIL NIL))", false},
      {R"(("image" "png" NIL "<a@x>" NIL "base64" 100 NIL ("other" NIL) NIL NIL))", false},
      {R"(("text" "plain" NIL NIL NIL "7bit" 10 1 NIL ("attachment" ("filename" "t.txt")) NIL NIL))", true},
      {R"(("text" "calendar" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL))", false},
      {"(" + text + cid_image + " \"related\" (\"boundary\" \"r\") NIL NIL NIL)", false},
      {"(" + text + "(" + text + pdf + " \"mixed\" NIL NIL NIL NIL) \"mixed\" NIL NIL NIL NIL)", true},
      {"(" + text + R"(("message" "rfc822" NIL NIL NIL "7bit" 50 (NIL "s" NIL NIL NIL NIL NIL NIL NIL NIL) )" + text +
           " 5 NIL NIL NIL NIL) \"mixed\" NIL NIL NIL NIL)",
       true},
  };
  for (const auto& c : cases) {
    const auto entry = fetch("* 1 FETCH (UID 1 BODYSTRUCTURE " + c.structure + ")\r\n");
    auto structure = entry.body_structure();
    ASSERT_TRUE(structure) << c.structure;
    // The structure is printed because several rows differ only in a single item.
    EXPECT_EQ(has_attachment(*structure), c.expected) << c.structure;
  }
}

}  // namespace
