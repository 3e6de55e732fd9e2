// The encodings of the MIME writer, checked against an independent decoder (GMime) and, where the
// exact form matters, against the bytes.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "mail/base64.h"
#include "mail/mime/attachment_data.h"
#include "mail/mime/encode.h"
#include "mail/mime/message_id.h"
#include "mail/mime/writer.h"
#include "mail/text.h"
#include "support/reparse.h"

namespace {

using namespace pelora::mail;
using namespace pelora::mail::mime;
using pelora::mail::testing::decode_text;
using pelora::mail::testing::disposition_filename;
using pelora::mail::testing::reparse;
using pelora::mail::testing::wire_problems;

// One space between words is also what a header line has. Between two encoded words a decoder
// drops that space, so it does not show up in the decoded text.
std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) out += (i ? " " : "") + words[i];
  return out;
}

// Unfolds a header line made by fold_header and returns its value.
std::string unfold_value(const std::string& line) {
  // Only the CR LF pairs go; the space that starts a continuation line stays, as it is the space
  // between two words. The final line break goes too.
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line.compare(i, 2, "\r\n") == 0) {
      // Steps over the CR, and the loop's own increment over the LF.
      ++i;
      continue;
    }
    out.push_back(line[i]);
  }
  // Skips the colon and the space after it. The line needs a value: for "Subject:" alone the start
  // would lie past the end and substr would throw.
  return out.substr(out.find(':') + 2);
}

const std::string kLongLatin =
    "Grüße aus Köln, Zürich und Besançon: ein längerer Betreff, der über mehrere Zeilen gefaltet werden muss";
const std::string kCjk = "日本語のテキストはエンコードされた単語に分割されますが文字は決して途中で切れません。";
const std::string kEmoji = "Party 🎉🎉🎉 tonight 🍕 and 🎶 — bring friends 👋👋";

TEST(EncodedWords, DecodeToTheInputAndKeepTheirLimits) {
  // Exactly one word in lower-case utf-8 form. The payload may hold neither a space nor a question
  // mark, since either would end the word early for a reader.
  const std::regex word_form(R"(=\?utf-8\?[BQ]\?[^? ]*\?=)");
  const struct {
    std::string text;
    WordContext context;
    // Characters left for the first word, as the header's name already takes up part of its line.
    size_t first_room;
  } cases[] = {
      {kLongLatin, WordContext::Text, 69},
      {kCjk, WordContext::Text, 69},
      {kEmoji, WordContext::Text, 69},
      {"Ünïcödé", WordContext::Text, 20},
      {"Zoë O'Brien-Smith (Sales) <boss>", WordContext::Phrase, 74},
      {"Müller, Jürgen \"Jü\"", WordContext::Phrase, 74},
      {kCjk, WordContext::Phrase, 10},
      {"under_score =?x?= question? equals=", WordContext::Text, 60},
  };
  for (const auto& c : cases) {
    const auto words = encoded_words(c.text, c.context, c.first_room);
    ASSERT_FALSE(words.empty()) << c.text;
    for (size_t i = 0; i < words.size(); ++i) {
      EXPECT_TRUE(std::regex_match(words[i], word_form)) << words[i];
      // A very small first room is not binding: with 10 the word may still take 24 characters. The
      // frame "=?utf-8?Q?" and "?=" needs 12 of them, which leaves 12 for one four-byte character
      // written as four escapes. Later words have the 75 characters that RFC 2047 allows.
      EXPECT_LE(words[i].size(), i == 0 ? std::max<size_t>(c.first_room, 24) : 75u) << words[i];
      // Each word holds whole characters: on its own it decodes to valid UTF-8.
      const std::string alone = decode_text(words[i]);
      EXPECT_TRUE(is_valid_utf8(alone)) << words[i];
      // A decoder may put U+FFFD in place of a broken character. That is valid UTF-8 itself, so
      // the check above would miss it.
      EXPECT_EQ(alone.find("\xEF\xBF\xBD"), std::string::npos) << words[i];
      // "=?utf-8?" fills the indexes 0 to 7, so index 8 holds the letter of the encoding.
      if (c.context == WordContext::Phrase && words[i][8] == 'Q') {
        // In a phrase the Q form carries only letters, digits and !*+-/ unencoded.
        const std::string payload = words[i].substr(10, words[i].size() - 12);
        // "=" and "_" are allowed as well, because "=" starts an escape and "_" stands for a
        // space.
        EXPECT_TRUE(std::regex_match(payload, std::regex(R"([A-Za-z0-9!*+\-/=_]*)"))) << words[i];
      }
    }
    // Spaces of the text that fall between two words must be inside one of them, or they would be
    // lost here.
    const std::string decoded = decode_text(join(words));
    EXPECT_EQ(decoded, c.text);
  }
}

TEST(HeaderText, PlainWhenItCanBeAndEncodedWhenItMust) {
  const struct {
    std::string text;
    // True when the line must go out without an encoded word.
    bool plain;
  } cases[] = {
      {"Quarterly report", true},
      {"Spaces  kept   as   they   are", true},
      {"Re: [list] a subject with (parentheses) and 100% of \"quotes\"", true},
      {"Looks =?utf-8?Q?like?= an encoded word", false},
      {"Grüße", false},
      {"A word far too long to fold: " + std::string(90, 'x'), false},
      {std::string(120, 'a') + " " + std::string(10, 'b'), false},
      {"An ordinary subject that is long enough to need folding across two lines of the header", true},
  };
  for (const auto& c : cases) {
    // "Subject: " takes nine characters of the first line.
    const std::string line = fold_header("Subject", text_words(c.text, kLineLimit - 9));
    EXPECT_EQ(line.find("=?utf-8?") == std::string::npos, c.plain) << line;
    // Needed beside the check above: the text with "=?utf-8?Q?like?=" contains the marker even if
    // it is written unencoded. It would then decode to "Looks like an encoded word" and fail here.
    EXPECT_EQ(decode_text(unfold_value(line)), c.text) << line;
    EXPECT_EQ(wire_problems(line), "") << line;
  }
}

TEST(HeaderText, DisplayNamesAsAtomsQuotedOrEncoded) {
  const struct {
    std::string name;
    std::string written;  // "" when only the decoded form is checked
  } cases[] = {
      {"Ann Example", "Ann Example"},
      {"Doe, John", "\"Doe, John\""},
      {"O'Brien (Sales)", "\"O'Brien (Sales)\""},
      {"Say \"hi\" \\ bye", "\"Say \\\"hi\\\" \\\\ bye\""},
      {"Jürgen Müller", ""},
      {std::string(80, 'q') + " Long", ""},
  };
  for (const auto& c : cases) {
    // These words are joined without folding, so the exact form can be compared apart from line
    // breaks.
    const std::string written = join(phrase_words(c.name, 74));
    if (!c.written.empty()) {
      EXPECT_EQ(written, c.written);
    }
    // GMime reads the name back out of an address header.
    HeaderList headers;
    headers.add_addresses("To", {{c.name, "ann@example.com"}});
    auto bytes = write_message(headers, Part::text("text/plain", {}, "x"));
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(wire_problems(*bytes), "") << *bytes;
    const auto parsed = reparse(*bytes);
    // An unquoted comma in "Doe, John" would split the entry into two addresses. The assertion
    // also guards the index below.
    ASSERT_EQ(parsed.to.size(), 1u) << *bytes;
    EXPECT_EQ(parsed.to[0].name, c.name) << *bytes;
    EXPECT_EQ(parsed.to[0].address, "ann@example.com");
  }
}

TEST(FoldHeader, FoldsBeforeAWordThatWouldPassTheLimit) {
  std::vector<std::string> ids;
  // An identifier has 47 characters, so two with a space between them take 95.
  for (int i = 0; i < 6; ++i) ids.push_back("<" + std::to_string(i) + "-0123456789abcdef0123456789@mail.example.com>");
  const std::string line = fold_header("References", ids);
  EXPECT_EQ(wire_problems(line), "");
  // One identifier per line: two never fit together.
  size_t lines = 0;
  // Moves two characters past each match, so that the same line break is not found again.
  for (size_t at = 0; (at = line.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  // Five folds and the line break that ends the header.
  EXPECT_EQ(lines, 6u) << line;
  EXPECT_EQ(line.substr(0, 12), "References: ");
  EXPECT_EQ(unfold_value(line), join(ids));
  // The first word stays on the first line even when the line gets too long.
  EXPECT_EQ(fold_header("X", {std::string(100, 'a')}), "X: " + std::string(100, 'a') + "\r\n");
  // Without words there is no space after the colon either, so unfold_value cannot take this line.
  EXPECT_EQ(fold_header("Subject", {}), "Subject:\r\n");
}

// The simplest form that can carry the value is expected: a bare token, then a quoted string for
// spaces, parentheses and quotes, then percent escapes for text outside ASCII. A value too long
// for one word is split, even if it is plain ASCII like the 100 letters with ".txt".
TEST(Parameters, TokenQuotedAndRfc2231) {
  const struct {
    std::string value;
    std::string first_word;  // exact form of the first word; "" to skip
    size_t words;
  } cases[] = {
      {"report.pdf", "filename=report.pdf", 1},
      {"my report (final).pdf", "filename=\"my report (final).pdf\"", 1},
      {"say \"hi\".txt", "filename=\"say \\\"hi\\\".txt\"", 1},
      {"Grüße.pdf", "filename*=utf-8''Gr%C3%BC%C3%9Fe.pdf", 1},
      {"Jahresbericht über die Entwicklung der Geschäftsbereiche 2024 – endgültige Fassung.pdf", "", 4},
      {std::string(100, 'a') + ".txt", "", 3},
      {"日本語のファイル名.txt", "", 3},
  };
  for (const auto& c : cases) {
    const auto words = parameter_words("filename", c.value);
    // Stops on a wrong count, because words[0] is read next and must exist.
    ASSERT_EQ(words.size(), c.words) << c.value;
    if (!c.first_word.empty()) {
      EXPECT_EQ(words[0], c.first_word);
    }
    // The disposition comes first with its semicolon, and the parameter words follow as words of
    // their own, so that a fold can fall between the pieces of a long name.
    const std::string line = fold_header("Content-Disposition", [&] {
      std::vector<std::string> all{"attachment;"};
      all.insert(all.end(), words.begin(), words.end());
      return all;
    }());
    EXPECT_EQ(wire_problems(line), "") << line;
    // Reads the pieces back as one name, which also covers the rows without an exact form.
    EXPECT_EQ(disposition_filename(unfold_value(line)), c.value) << line;
  }
}

// A line holds at most 76 characters with its soft break: of 80 letters, 75 and "=" fill the first
// line and 5 remain. After 74 letters the escape "=C3" would reach 77, so the break comes before
// it. White space at the end of a line is escaped, as it could be lost on the way.
TEST(QuotedPrintable, ExactForms) {
  const struct {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"plain", "plain"},
      {"a=b", "a=3Db"},
      {"trailing space \r\nnext", "trailing space=20\r\nnext"},
      {"tab at end\t", "tab at end=09"},
      {"caf\xC3\xA9", "caf=C3=A9"},
      {std::string(80, 'x'), std::string(75, 'x') + "=\r\n" + std::string(5, 'x')},
      // An escape is never split by a soft line break.
      {std::string(74, 'x') + "\xC3\xA9", std::string(74, 'x') + "=\r\n=C3=A9"},
      {"NUL\x01", "NUL=01"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_quoted_printable(out, c.text);
    EXPECT_EQ(out, c.encoded);
  }
}

// Pure ASCII with short lines stays as it is, while 77 letters in one line need quoted-printable.
// "Grüße" has 7 bytes, which are 12 characters in base64 and 15 in quoted-printable, and Base64 is
// expected. The long German sentence has few such letters and gets quoted-printable.
TEST(TextBodies, EncodingChosenFromTheContentAndDecodedBack) {
  const struct {
    std::string text;
    TransferEncoding encoding;
  } cases[] = {
      {"Hello\nworld\n", TransferEncoding::SevenBit},
      {"Lines\rwith\r\nevery\nbreak", TransferEncoding::SevenBit},
      {std::string(77, 'a'), TransferEncoding::QuotedPrintable},
      {"Viele Grüße aus dem Büro, wir sehen uns morgen zum Frühstück und besprechen dann alles Weitere in Ruhe.",
       TransferEncoding::QuotedPrintable},
      {"Grüße", TransferEncoding::Base64},
      {"Привет, как дела? Это письмо почти целиком написано кириллицей.", TransferEncoding::Base64},
      {kCjk, TransferEncoding::Base64},
      {".\r\n.. leading dots\r\nFrom the start\r\n", TransferEncoding::SevenBit},
  };
  for (const auto& c : cases) {
    // A lone CR, a lone LF and a CR LF pair each become one CR LF. The encoding is chosen from
    // this form, and the parsed body is compared with it.
    const std::string canonical = canonical_line_breaks(c.text);
    EXPECT_EQ(choose_text_encoding(canonical), c.encoding) << c.text;
    HeaderList headers;
    headers.add_raw("X-Test", "1");
    auto bytes = write_message(headers, Part::text("text/plain", {{"charset", "utf-8"}}, c.text));
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(wire_problems(*bytes), "") << *bytes;
    const auto parsed = reparse(*bytes);
    EXPECT_EQ(parsed.body.encoding, transfer_encoding_name(c.encoding));
    std::string content = parsed.body.content;
    // A single part's text ends with the message's last line break.
    if (c.encoding != TransferEncoding::Base64 && canonical.size() >= 2 &&
        canonical.compare(canonical.size() - 2, 2, "\r\n") != 0) {
      // Keeps the resize below from wrapping around to a huge size.
      ASSERT_GE(content.size(), 2u);
      content.resize(content.size() - 2);
    }
    EXPECT_EQ(content, canonical) << *bytes;
  }
}

TEST(Base64Lines, SeventySixCharactersAndBack) {
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string bytes(1000, '\0');
  for (char& b : bytes) b = static_cast<char>(rng());
  std::string out;
  append_base64_lines(out, bytes);
  size_t start = 0;
  while (true) {
    const size_t end = out.find("\r\n", start);
    const size_t len = (end == std::string::npos ? out.size() : end) - start;
    // No further line break, so this is the last line, which may be shorter. 1,000 bytes make
    // 1,336 characters: 17 full lines and 44 characters.
    if (end == std::string::npos) {
      EXPECT_LE(len, 76u);
      break;
    }
    EXPECT_EQ(len, 76u);
    start = end + 2;
  }
  std::string joined;
  for (char c : out) {
    if (c != '\r' && c != '\n') joined.push_back(c);
  }
  EXPECT_EQ(base64_decode(joined), bytes);
}

// Padding may be missing, but what is there must fit. In "SGVsbG8" the last character stands for
// 60, whose two lowest bits are zero and can be dropped; the "9" of "SGVsbG9" stands for 61 and
// would lose a bit, so it is refused. The characters "-" and "_" of the URL alphabet are refused
// too.
TEST(AttachmentData, StrictBase64AndDataUrls) {
  const struct {
    std::string data;
    // std::nullopt means refused, which differs from the empty result of an empty input.
    std::optional<std::string> bytes;
  } cases[] = {
      {"SGVsbG8=", "Hello"},
      {"SGVsbG8", "Hello"},
      {"SGVsbA==", "Hell"},
      {"SGVsbA", "Hell"},
      {"SGVs", "Hel"},
      {"", ""},
      {"SGVs\r\nbG8=\n", "Hello"},
      {" S G V s\tb G 8 = = ", "Hello"},
      {"SGVsbG8\xE2\x80\x83", "Hello"},  // an em space (Unicode white space) is removed too
      {"data:text/plain;base64,SGVsbG8=", "Hello"},
      {"data:;base64,SGVsbG8=", "Hello"},
      {"data:text/plain;charset=utf-8;base64,SGVs\r\nbG8=", "Hello"},
      {"data:text/plain,SGVsbG8=", std::nullopt},  // no ";base64,": the whole text is decoded
      {"DATA:text/plain;base64,SGVsbG8=", std::nullopt},
      {"+/+/", std::string("\xFB\xFF\xBF", 3)},
      {"-_-_", std::nullopt},
      {"SGVsbG8-", std::nullopt},
      {"SGVsbG8=SGVsbG8=", std::nullopt},
      {"SGVsb", std::nullopt},     // one character left over
      {"SGVsbG9", std::nullopt},   // bits left over in the last character
      {"SGVsbG8*", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_attachment_data(c.data), c.bytes) << c.data;
  // Base64 broken into lines of 76 characters, as mail programs write it.
  std::string bytes(300, 'z');
  std::string lines;
  // 300 bytes make 400 characters, so the text has line breaks inside it.
  append_base64_lines(lines, bytes);
  EXPECT_EQ(decode_attachment_data(lines), bytes);
}

TEST(MessageIds, SipHashAndForm) {
  // SipHash-2-4's reference vectors (key 00..0f): the same code runs SipHash-1-3.
  const uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
  std::string fifteen;
  // The message is the bytes 00 to 0e, so the first one is a NUL and the string must be built by
  // length.
  for (int i = 0; i < 15; ++i) fifteen.push_back(static_cast<char>(i));
  EXPECT_EQ(siphash(2, 4, k0, k1, ""), 0x726fdb47dd0e0e31ull);
  EXPECT_EQ(siphash(2, 4, k0, k1, fifteen), 0xa129ca6149be45e5ull);
  // Shows that the round counts passed in really change the result.
  EXPECT_NE(siphash(1, 3, k0, k1, fifteen), siphash(2, 4, k0, k1, fifteen));

  // 32 hexadecimal digits, enough for 128 bits.
  EXPECT_TRUE(std::regex_match(new_message_id_part(), std::regex("[0-9a-f]{32}")));

  const struct {
    std::string sender;
    // The part after the last "@", or "localhost" when that part is empty or holds a space, a ">",
    // a bracket or a letter outside ASCII.
    std::string domain;
  } domains[] = {
      {"ann@example.com", "example.com"},
      {"a@b@mail-1.example.org", "mail-1.example.org"},
      {"ann@", "localhost"},
      {"ann@exa mple.com", "localhost"},
      {"ann@example.com>", "localhost"},
      {"ann@bücher.de", "localhost"},
      {"ann@[192.0.2.1]", "localhost"},
  };
  for (const auto& d : domains) EXPECT_EQ(message_id_domain(d.sender), d.domain) << d.sender;
}

}  // namespace
