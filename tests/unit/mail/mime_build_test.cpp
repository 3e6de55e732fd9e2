// build_message: the message the page's OutMessage becomes, read back with GMime.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "mail/mime/build_message.h"
#include "print.h"
#include "support/reparse.h"

namespace {

using namespace pelora::mail;
using pelora::mail::testing::ParsedMessage;
using pelora::mail::testing::ParsedPart;
using pelora::mail::testing::header_names;
using pelora::mail::testing::raw_header;
using pelora::mail::testing::reparse;
using pelora::mail::testing::wire_problems;

constexpr char kPng[] = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
// TreeShapes compares the first eight decoded bytes with "%PDF-1.4", so a replacement must begin
// the same way.
constexpr char kPdf[] = "JVBERi0xLjQKJcOkw7zDtsOfCjIgMCBvYmoKPDwvTGVuZ3RoIDMgMCBSPj4Kc3RyZWFtCg==";

// The smallest message that builds: it has no text, HTML or attachments, so each test adds just
// the fields it is about.
OutMessage base() {
  OutMessage m;
  m.from = {"Ann Example", "ann@example.com"};
  m.to = {{"Bob", "bob@example.org"}};
  m.subject = "Hello";
  return m;
}

// Every message built through here also has its raw bytes checked by wire_problems. A failed build
// is reported with its error text and gives an empty BuiltMessage, because gtest's ASSERT macros
// can't be used in a function that returns a value; the caller goes on and may report further
// failures.
BuiltMessage build(const OutMessage& m, bool include_bcc = false) {
  auto built = build_message(m, include_bcc);
  EXPECT_TRUE(built) << (built ? "" : mail_error_text(built.error()));
  if (!built) return {};
  EXPECT_EQ(wire_problems(built->bytes), "") << built->bytes;
  return std::move(*built);
}

// Checks the raw bytes through build first, then parses them, so a test that uses this sees the
// message as a reader would and not as the builder meant it.
ParsedMessage parsed(const OutMessage& m, bool include_bcc = false) {
  const auto built = build(m, include_bcc);
  auto p = reparse(built.bytes);
  EXPECT_TRUE(p.ok) << built.bytes;
  return p;
}

// Depth-first list of the leaf parts.
void leaves(const ParsedPart& p, std::vector<const ParsedPart*>& out) {
  // The list holds pointers into the tree, so the ParsedMessage must outlive it. A multipart
  // without children would count as a leaf too.
  if (p.children.empty()) out.push_back(&p);
  for (const auto& c : p.children) leaves(c, out);
}

TEST(BuildMessage, TreeShapes) {
  // The nesting order is fixed: related wraps the HTML with its pictures, alternative puts the
  // plain text before that, and mixed goes outside with the attachments last. Wrappers with
  // nothing to hold together are left out. Without either body an empty text/plain part stands in,
  // even in front of an attachment.
  const struct {
    bool text, html, inline_part, attachment;
    std::string shape;
  } rows[] = {
      {true, false, false, false, "text/plain"},
      {false, true, false, false, "text/html"},
      {false, true, true, false, "multipart/related(text/html,image/png)"},
      {true, true, false, false, "multipart/alternative(text/plain,text/html)"},
      {true, true, true, false, "multipart/alternative(text/plain,multipart/related(text/html,image/png))"},
      {false, false, false, false, "text/plain"},
      {true, false, false, true, "multipart/mixed(text/plain,application/pdf)"},
      {false, true, true, true, "multipart/mixed(multipart/related(text/html,image/png),application/pdf)"},
      {true, true, true, true,
       "multipart/mixed(multipart/alternative(text/plain,multipart/related(text/html,image/png)),application/pdf)"},
      {false, false, false, true, "multipart/mixed(text/plain,application/pdf)"},
      // Without an HTML body a picture with a Content-ID is an ordinary attachment.
      {true, false, true, true, "multipart/mixed(text/plain,image/png,application/pdf)"},
  };
  for (const auto& r : rows) {
    OutMessage m = base();
    if (r.text) m.text = "Plain words";
    if (r.html) m.html = "<p>Rich <img src=\"cid:logo\"></p>";
    // The Content-ID is given in angle brackets, while the cid: link in the HTML names it without
    // them.
    if (r.inline_part) m.attachments.push_back({"logo.png", "image/png", kPng, "<logo@pelora>"});
    if (r.attachment) m.attachments.push_back({"paper.pdf", "application/pdf", kPdf, std::nullopt});
    const auto p = parsed(m);
    EXPECT_EQ(p.body.shape(), r.shape);
    std::vector<const ParsedPart*> parts;
    leaves(p.body, parts);
    for (const auto* part : parts) {
      // A prefix test. The rows attach only a picture and a PDF, so each text leaf is a body and
      // must have no disposition; a text attachment added to the rows would break this check.
      if (part->type.rfind("text/", 0) == 0) {
        EXPECT_EQ(part->charset, "utf-8") << r.shape;
        EXPECT_EQ(part->disposition, "") << r.shape;
      } else {
        EXPECT_EQ(part->encoding, "base64") << r.shape;
      }
      if (part->type == "text/plain" && r.text) {
        // Compares just the eleven characters given, which leaves open whether the body ends in a
        // line break.
        EXPECT_EQ(part->content.substr(0, 11), "Plain words");
      }
      if (part->type == "text/plain" && !r.text && !r.html) {
        EXPECT_EQ(part->content, "\r\n");
      }
      if (part->type == "image/png") {
        // The same attachment changes its role with the HTML body: with one it is inline and keeps
        // its Content-ID, without one it is an attachment and the Content-ID is dropped.
        const bool is_inline = r.html;
        EXPECT_EQ(part->disposition, is_inline ? "inline" : "attachment");
        EXPECT_EQ(part->content_id, is_inline ? "logo@pelora" : "");
        EXPECT_EQ(part->filename, "logo.png");
      }
      if (part->type == "application/pdf") {
        EXPECT_EQ(part->disposition, "attachment");
        EXPECT_EQ(part->filename, "paper.pdf");
        EXPECT_EQ(part->content.substr(0, 8), "%PDF-1.4");
      }
    }
  }
}

TEST(BuildMessage, HeadersInTheirOrder) {
  OutMessage m = base();
  m.cc = {{"", "carol@example.org"}};
  m.bcc = {{"Dave", "dave@example.org"}};
  m.reply_to = {{"Desk", "desk@example.com"}};
  m.in_reply_to = {"<parent@example.org>"};
  m.references = {"root@example.org", "<parent@example.org>"};
  m.text = "Hi";
  // Compared as a whole list, so an added, missing or moved header fails. The last two belong to
  // the single text part; a multipart message would differ there.
  const std::vector<std::string> with_bcc = {"From",        "Subject",    "Message-ID", "Date",         "User-Agent",
                                             "To",          "Cc",         "Bcc",        "Reply-To",     "In-Reply-To",
                                             "References",  "MIME-Version", "Content-Type", "Content-Transfer-Encoding"};
  EXPECT_EQ(header_names(build(m, true).bytes), with_bcc);
  auto without_bcc = with_bcc;
  // Index 7 is "Bcc", counted from "From" at 0; it must follow any change to the list above. The
  // rest of the order must stay the same without it.
  without_bcc.erase(without_bcc.begin() + 7);
  EXPECT_EQ(header_names(build(m, false).bytes), without_bcc);

  // Kept in one variable because each build makes a new identifier, and the Message-ID header
  // below must be compared with the message_id of the same build.
  const auto built = build(m, true);
  // The whole value must match: a day without a leading zero, a four-digit year and the time in
  // UTC, written as +0000.
  EXPECT_TRUE(std::regex_match(raw_header(built.bytes, "Date"),
                               std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), [1-9]\d? (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d \+0000)")))
      << raw_header(built.bytes, "Date");
  EXPECT_EQ(raw_header(built.bytes, "User-Agent"), "Pelora Mail");
  EXPECT_EQ(raw_header(built.bytes, "MIME-Version"), "1.0");
  EXPECT_EQ(raw_header(built.bytes, "Message-ID"), "<" + built.message_id + ">");
  EXPECT_EQ(raw_header(built.bytes, "From"), "Ann Example <ann@example.com>");
  // An address without a name still gets its angle brackets.
  EXPECT_EQ(raw_header(built.bytes, "Cc"), "<carol@example.org>");
  // The first reference was given without brackets and the second with them; both come out with
  // exactly one pair.
  EXPECT_EQ(raw_header(built.bytes, "References"), "<root@example.org> <parent@example.org>");
  EXPECT_TRUE(std::regex_match(built.message_id, std::regex("[0-9a-f]{32}@example\\.com")));
}

TEST(BuildMessage, CleaningOfTextsAddressesAndIdentifiers) {
  OutMessage m = base();
  // Control characters are removed, not turned into spaces, so the tab leaves "AnnExample" and the
  // split domain closes up to "example.com". The identifier's domain comes from the cleaned
  // address too.
  m.from = {"  Ann\tExample \n", "ann@exa\r\nmple.com"};
  // The outer spaces are next to control characters, so trimming has to follow their removal; the
  // other way round, spaces would remain at the ends.
  m.subject = "\x01 Quarterly\x7F report \xC2\x85 ";  // C0, DEL and a C1 control
  // A recipient counts by the address: a name alone or with a blank address is dropped, while a
  // blank name leaves just the address.
  m.to = {{"Only a name", ""}, {"   ", "bob@example.org"}, {"Spaced", "  \t "}};
  m.cc = {{"Nobody", " "}};
  // Doubled brackets shrink to one pair, and entries with nothing left after cleaning are skipped.
  m.in_reply_to = {"<<parent@example.org>>", "<>", " \r\n "};
  // Both entries clean to the same identifier, and both are kept: references are not made unique.
  m.references = {"parent@example.org", "<parent@example.org>"};
  m.text = "Body";
  const auto built = build(m);
  const auto p = reparse(built.bytes);
  ASSERT_EQ(p.from.size(), 1u);
  EXPECT_EQ(p.from[0].address, "ann@example.com");
  EXPECT_EQ(p.from[0].name, "AnnExample");
  EXPECT_TRUE(std::regex_match(built.message_id, std::regex("[0-9a-f]{32}@example\\.com")));
  EXPECT_EQ(p.subject, "Quarterly report");
  ASSERT_EQ(p.to.size(), 1u);
  EXPECT_EQ(p.to[0].address, "bob@example.org");
  EXPECT_EQ(p.to[0].name, "");
  EXPECT_EQ(raw_header(built.bytes, "To"), "<bob@example.org>");
  EXPECT_EQ(raw_header(built.bytes, "Cc"), "");
  EXPECT_EQ(p.in_reply_to, "<parent@example.org>");
  EXPECT_EQ(p.references, "<parent@example.org> <parent@example.org>");

  // A subject absent or empty still gives a Subject header.
  OutMessage plain = base();
  plain.subject = "";
  const auto empty_subject = build(plain);
  // The leading line break ties the match to the start of a header line, and nothing, not even a
  // space, may follow the colon.
  EXPECT_NE(empty_subject.bytes.find("\r\nSubject:\r\n"), std::string::npos) << empty_subject.bytes;
}

TEST(BuildMessage, BccOnlyForDrafts) {
  OutMessage m = base();
  m.bcc = {{"Secret", "secret@example.org"}};
  m.text = "x";
  // Searches the whole message, not just for a Bcc header, so the address can't turn up anywhere
  // else either.
  EXPECT_EQ(build(m, false).bytes.find("secret@example.org"), std::string::npos);
  const auto draft = parsed(m, true);
  ASSERT_EQ(draft.bcc.size(), 1u);
  EXPECT_EQ(draft.bcc[0].address, "secret@example.org");
}

TEST(BuildMessage, SentMessagesKeepValidAddressesDraftsKeepEveryOne) {
  OutMessage m = base();
  // The literals are split after \xbc because a hex escape takes in every hex digit that follows,
  // and the "c" of "cher" is one.
  m.to = {{"", "a@b>, evil@example.net"}, {"", "no-at-sign"}, {"", "two words@example.org"}, {"Ok", "ok@example.org"},
          {"", "\"quoted local\"@example.org"}, {"J\xc3\xb6rg", "j\xc3\xb6rg@b\xc3\xbc" "cher.example"},
          {"", "x@[not_a_domain]"}};
  m.bcc = {{"", "b\xc3\xbc" "cher@example.de"}};
  m.reply_to = {{"", "b\xc3\xbc" "cher@example.de"}};
  m.text = "x";
  const auto sent = build(m, false);
  const auto p = reparse(sent.bytes);
  // Only the plain ASCII address survives. The quoted local part and the addresses with letters
  // outside ASCII are left out too, and Reply-To follows the same rule.
  ASSERT_EQ(p.to.size(), 1u);
  EXPECT_EQ(p.to[0].address, "ok@example.org");
  EXPECT_TRUE(p.reply_to.empty());
  EXPECT_EQ(sent.bytes.find("evil@"), std::string::npos);

  // A draft keeps each one as typed, in UTF-8 where it has letters outside ASCII (RFC 6532),
  // quoted where it needs quotes, and none of them can add another address.
  auto draft = build_message(m, true);
  // Built directly, so wire_problems is not run on this draft, whose headers hold UTF-8 addresses.
  ASSERT_TRUE(draft) << mail_error_text(draft.error());
  const auto d = reparse(draft->bytes);
  std::vector<std::string> to;
  for (const auto& a : d.to) to.push_back(a.address);
  // The first address is split at its last "@", so everything before that becomes one quoted local
  // part. Without the quotes, its bracket and comma would end the address and start another.
  EXPECT_EQ(to, (std::vector<std::string>{"\"a@b>, evil\"@example.net", "no-at-sign", "\"two words\"@example.org",
                                          "ok@example.org", "\"quoted local\"@example.org",
                                          "j\xc3\xb6rg@b\xc3\xbc" "cher.example", "x@[not_a_domain]"}))
      << draft->bytes;
  EXPECT_EQ(d.to[5].name, "J\xc3\xb6rg");
  ASSERT_EQ(d.bcc.size(), 1u);
  EXPECT_EQ(d.bcc[0].address, "b\xc3\xbc" "cher@example.de");
  ASSERT_EQ(d.reply_to.size(), 1u);

  // A sender with two "@": the identifier's domain follows the last one; the address itself
  // fails the check and is not written.
  OutMessage two_at = base();
  two_at.from = {"", "a@b@mail.example.org"};
  // Built without Bcc, so the rules for sent messages apply. The address has an "@", which is
  // enough for the build to succeed; "ann" in the Failures test is refused.
  const auto odd = build(two_at);
  EXPECT_TRUE(std::regex_match(odd.message_id, std::regex("[0-9a-f]{32}@mail\\.example\\.org")));
  EXPECT_EQ(raw_header(odd.bytes, "From"), "");
  // A domain that cannot stand in a Message-ID falls back to localhost.
  OutMessage bracket = base();
  bracket.from = {"", "ann@[192.0.2.1]"};
  EXPECT_TRUE(std::regex_match(build(bracket).message_id, std::regex("[0-9a-f]{32}@localhost")));
}

TEST(BuildMessage, NonAsciiTextsRoundTrip) {
  OutMessage m = base();
  m.from = {"Jürgen Müller", "juergen@example.de"};
  // The comma and the inner quotes would split or end a name that isn't quoted or encoded, so
  // three recipients must come back with their names unchanged.
  m.to = {{"Doe, John", "john@example.org"}, {"李小龍", "lee@example.cn"}, {"Zoë \"Z\" O'Brien", "zoe@example.ie"}};
  // Too long for one encoded word, so the pieces must join again without added spaces or broken
  // characters.
  m.subject = "Grüße aus Köln — 日本語の件名と、とても長い説明文がここに続きます ✓ 🎉";
  m.html = "<p>" + std::string(200, 'x') + " Grüße</p>";
  m.text = "Zeile eins\nZeile zwei mit Umlauten: äöü\n.Punkt am Anfang\n";
  m.attachments = {{"Jahresbericht über die Geschäftsentwicklung im Jahr 2024 – endgültig.pdf", "application/pdf", kPdf,
                    std::nullopt},
                   {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "text/plain", "w6TDtsO8", std::nullopt}};
  const auto p = parsed(m);
  EXPECT_EQ(p.subject, m.subject);
  ASSERT_EQ(p.from.size(), 1u);
  EXPECT_EQ(p.from[0].name, "Jürgen Müller");
  ASSERT_EQ(p.to.size(), 3u);
  EXPECT_EQ(p.to[0].name, "Doe, John");
  EXPECT_EQ(p.to[1].name, "李小龍");
  EXPECT_EQ(p.to[2].name, "Zoë \"Z\" O'Brien");
  std::vector<const ParsedPart*> parts;
  leaves(p.body, parts);
  ASSERT_EQ(parts.size(), 4u);
  // Each bare line feed becomes CRLF. The line that starts with a dot keeps a single one: doubling
  // it belongs to the SMTP transfer, not to the message.
  EXPECT_EQ(parts[0]->content, "Zeile eins\r\nZeile zwei mit Umlauten: äöü\r\n.Punkt am Anfang\r\n");
  // The HTML comes back without an added line break, and its run of 200 letters is not broken.
  EXPECT_EQ(parts[1]->content, *m.html);
  EXPECT_EQ(parts[2]->filename, m.attachments[0].name);
  EXPECT_EQ(parts[3]->filename, m.attachments[1].name);
  // A text attachment keeps its bytes exactly.
  EXPECT_EQ(parts[3]->content, "äöü");
  EXPECT_EQ(parts[3]->encoding, "base64");
}

TEST(BuildMessage, Attachments) {
  // A data URL decodes the text after ";base64,"; base64 in lines or without its "=" decodes.
  OutMessage m = base();
  m.text = "x";
  // The last four types all fall back to application/octet-stream: a multipart, a type with
  // parameters, an enclosed message and a type without a subtype. Names and types are trimmed
  // first, so " text/plain " is accepted and a blank type falls back as well.
  m.attachments = {
      {"a.bin", "", "data:application/octet-stream;base64,AAEC", std::nullopt},
      {"", "   ", "AAEC\r\nAw", std::nullopt},
      {" b.txt ", " text/plain ", "QUJD", std::string("<>")},
      {"c", "multipart/mixed", "QUJD", std::nullopt},
      {"d", "text/plain; charset=x", "QUJD", std::nullopt},
      {"e", "message/rfc822", "QUJD", std::nullopt},
      {"f", "image", "QUJD", std::nullopt},
  };
  const auto p = parsed(m);
  // Seven attachments after the text body, so the attachment at index i of the list above is child
  // i + 1.
  ASSERT_EQ(p.body.children.size(), 8u) << p.body.shape();
  const auto& a = p.body.children;
  EXPECT_EQ(a[1].content, std::string("\x00\x01\x02", 3));
  EXPECT_EQ(a[1].type, "application/octet-stream");
  EXPECT_EQ(a[2].content, std::string("\x00\x01\x02\x03", 4));
  EXPECT_EQ(a[2].type, "application/octet-stream");
  EXPECT_EQ(a[2].filename, "attachment");
  EXPECT_EQ(a[3].type, "text/plain");
  EXPECT_EQ(a[3].filename, "b.txt");
  EXPECT_EQ(a[3].content_id, "");
  for (size_t i = 4; i < 8; ++i) EXPECT_EQ(a[i].type, "application/octet-stream") << i;

  // With an HTML body a Content-ID given in brackets makes an inline part with one pair of them.
  OutMessage rich = base();
  rich.html = "<img src=\"cid:pic\">";
  rich.attachments = {{"", "image/png", kPng, std::string(" <<pic@x>> ")}};
  const auto built = build(rich);
  EXPECT_NE(built.bytes.find("Content-ID: <pic@x>\r\n"), std::string::npos) << built.bytes;
  // The empty name gives no filename here, while an ordinary attachment without a name is called
  // "attachment".
  EXPECT_NE(built.bytes.find("Content-Disposition: inline\r\n"), std::string::npos) << built.bytes;
}

TEST(BuildMessage, Failures) {
  // A build that succeeds gives the text "built", so a missing failure shows up as a plain
  // mismatch with the expected message.
  const auto failure = [](const OutMessage& m) {
    auto r = build_message(m, false);
    return r ? std::string("built") : mail_error_text(r.error());
  };
  const std::string sender_missing = "The sender address is missing.";
  const std::string unreadable = "An attachment couldn't be read. Remove it and attach it again.";
  // The last address is just "ann" once its control character is removed, so like the second it
  // has no "@".
  for (const std::string from : {"", "ann", " \r\n ", "ann\x01"}) {
    OutMessage m = base();
    m.from.email = from;
    // The sender is checked before the attachments.
    m.attachments = {{"x", "", "!!!", std::nullopt}};
    EXPECT_EQ(failure(m), sender_missing) << from;
  }
  // Refused are the two URL-safe characters, a data URL without ";base64,", a fifth character that
  // can't make a whole byte, "=" in the middle and characters outside the alphabet. The good
  // attachment before each shows that one bad one fails the whole message.
  for (const std::string data : {"QUJD-", "QUJD_", "data:text/plain,QUJD", "QUJDR", "QU=JD", "data:;base64,***"}) {
    OutMessage m = base();
    m.attachments = {{"ok", "", "QUJD", std::nullopt}, {"bad", "", data, std::nullopt}};
    EXPECT_EQ(failure(m), unreadable) << data;
  }
}

TEST(BuildMessage, EveryBuildHasItsOwnMessageId) {
  OutMessage m = base();
  m.text = "same";
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    // The message is the same each time, so the identifier can't come from its content alone. The
    // set drops repeats, so any collision makes it smaller than 1,000.
    auto built = build_message(m, false);
    ASSERT_TRUE(built);
    ids.insert(built->message_id);
  }
  EXPECT_EQ(ids.size(), 1000u);
}

// One whole message, byte for byte (the date, identifier and boundaries replaced).
TEST(BuildMessage, GoldenMessage) {
  OutMessage m;
  m.from = {"Ann Example", "ann@example.com"};
  m.to = {{"Bob", "bob@example.org"}, {"", "carol@example.org"}};
  m.subject = "Quarterly numbers";
  m.text = "Hi Bob,\nthe numbers are attached.\n";
  m.html = "<p>Hi Bob,</p><p>the numbers are attached.</p>";
  m.in_reply_to = {"<q3@example.org>"};
  m.attachments = {{"numbers.csv", "text/csv", "YSxiCjEsMgo=", std::nullopt}};
  auto built = build(m);
  std::string bytes = built.bytes;
  // Stops before the carriage return, so the line ending stays part of the comparison.
  bytes = std::regex_replace(bytes, std::regex("Date: [^\r]*"), "Date: DATE");
  // Needs 32 hex digits before the "@", so the sender's address and the In-Reply-To identifier are
  // left alone.
  bytes = std::regex_replace(bytes, std::regex("[0-9a-f]{32}@example\\.com"), "ID@example.com");
  std::smatch match;
  std::string text = bytes;
  int n = 0;
  // Finds the boundaries in a copy that shrinks while bytes is rewritten. They are numbered as
  // they appear, so the outer multipart/mixed is B1 and the alternative inside it B2.
  while (std::regex_search(text, match, std::regex("boundary=\"([^\"]+)\""))) {
    // Copied before text is assigned, because the match refers into text and is no longer valid
    // after that.
    const std::string boundary = match[1];
    text = match.suffix();
    // Replaces each use of the boundary: in the header, in the separators and in the closing line.
    bytes = std::regex_replace(bytes, std::regex(std::regex_replace(boundary, std::regex("[=_]"), "\\$&")),
                               "B" + std::to_string(++n));
  }
  // The line break before a separator belongs to the separator. The plain text ends with its own,
  // so an empty line shows before "--B2", while the HTML has none and its separator follows
  // directly. The break before "B2" was made with the real boundary in place, so it depends on
  // that one's length.
  const std::string expected =
      "From: Ann Example <ann@example.com>\r\n"
      "Subject: Quarterly numbers\r\n"
      "Message-ID: <ID@example.com>\r\n"
      "Date: DATE\r\n"
      "User-Agent: Pelora Mail\r\n"
      "To: Bob <bob@example.org>, <carol@example.org>\r\n"
      "In-Reply-To: <q3@example.org>\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"B1\"\r\n"
      "\r\n"
      "--B1\r\n"
      "Content-Type: multipart/alternative;\r\n"
      " boundary=\"B2\"\r\n"
      "\r\n"
      "--B2\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: 7bit\r\n"
      "\r\n"
      "Hi Bob,\r\n"
      "the numbers are attached.\r\n"
      "\r\n"
      "--B2\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Content-Transfer-Encoding: 7bit\r\n"
      "\r\n"
      "<p>Hi Bob,</p><p>the numbers are attached.</p>\r\n"
      "--B2--\r\n"
      "--B1\r\n"
      "Content-Type: text/csv\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=numbers.csv\r\n"
      "\r\n"
      "YSxiCjEsMgo=\r\n"
      "--B1--\r\n";
  EXPECT_EQ(bytes, expected);
}

}  // namespace
