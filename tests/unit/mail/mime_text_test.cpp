/*
 * Checks the steps that turn the bytes of a mail body into readable text: decoding a charset to
 * UTF-8, finding the charset that an HTML page names for itself, reducing HTML to text and
 * shortening text to a preview. The tests feed literals to free functions and compare the results
 * byte for byte; they share no state. For HTML the order of the steps matters: html_to_text()
 * takes its input as UTF-8 and ignores a charset named in the markup, so decoding has to come
 * first.
 */
#include <gtest/gtest.h>

#include "mail/mime/charset.h"
#include "mail/mime/html_text.h"
#include "mail/mime/preview.h"
#include "mail/text.h"

namespace {

using namespace pelora::mail;
using namespace pelora::mail::mime;

TEST(MimeCharsets, TextPartsBecomeUtf8WhateverTheyDeclare) {
  struct Case {
    // A std::string, because some rows hold NUL bytes. Those rows pass their length, as a literal
    // alone would end at the first NUL.
    std::string bytes;
    const char* charset;
    std::string expected;
  };
  // With no charset, the two complete letters in "\xc3\xa9t\xc3\xa9 caf\xe2\x82" mark the text as
  // UTF-8, so the cut sequence at its end is dropped, while a lone \xe9 after plain ASCII is read
  // as Windows-1252. UTF-16 takes its byte order from a byte order mark, which isn't output, and
  // is little-endian without one. In x-user-defined the byte 0x80 becomes U+F780.
  const Case cases[] = {
      {"caf\xc3\xa9", "utf-8", "caf\xc3\xa9"},
      {"caf\xc3\xa9", "UTF8", "caf\xc3\xa9"},
      {"caf\xe9", "ISO-8859-1", "caf\xc3\xa9"},
      {"caf\xe9", " \"latin1\" ", "caf\xc3\xa9"},
      // Latin-1 labels carry Windows-1252 punctuation in practice.
      {"\x93hi\x94 \x80", "iso-8859-1", "\xe2\x80\x9chi\xe2\x80\x9d \xe2\x82\xac"},
      {"\xcf\xf0\xe8\xe2\xe5\xf2", "windows-1251", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
      {"\x1b$B$3$s$K$A$O\x1b(B", "ISO-2022-JP", "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf"},
      {"\x82\xa0", "shift_jis", "\xe3\x81\x82"},
      // No charset, US-ASCII or an unknown one: UTF-8 when valid, else Windows-1252.
      {"caf\xc3\xa9", "", "caf\xc3\xa9"},
      {"caf\xe9", "", "caf\xc3\xa9"},
      {"caf\xc3\xa9", "us-ascii", "caf\xc3\xa9"},
      {"na\xefve", "x-made-up", "na\xc3\xafve"},
      {"na\xc3\xafve", "unknown-8bit", "na\xc3\xafve"},
      // Invalid sequences become U+FFFD; a sequence cut off at the very end is dropped.
      {"ok \xff\xfe ok", "utf-8", "ok \xef\xbf\xbd\xef\xbf\xbd ok"},
      {"caf\xc3", "utf-8", "caf"},
      {"\xc3\xa9t\xc3\xa9 caf\xe2\x82", "", "\xc3\xa9t\xc3\xa9 caf"},
      {"caf\xe9", "us-ascii", "caf\xc3\xa9"},  // no evidence of UTF-8: a Latin-1 letter at the end
      {"a\x82\xff", "shift_jis", "a\xef\xbf\xbd\xef\xbf\xbd"},
      {"\x81", "windows-1252", "\xef\xbf\xbd"},
      // Labels read as web browsers read them: Shift_JIS with Windows' additions, Macintosh.
      {"\x87\x40\x87\x54\x87\x8a\xfb\xfc", "Shift_JIS", "\xe2\x91\xa0\xe2\x85\xa0\xe3\x88\xb1\xe9\xab\x99"},
      {"\x87\x40", "x-sjis", "\xe2\x91\xa0"},
      {"caf\x8e \xa5", "x-mac-roman", "caf\xc3\xa9 \xe2\x80\xa2"},
      {"\x8e", "macintosh", "\xc3\xa9"},
      {"\xb0\xa1\x81\x41", "ks_c_5601-1987", "\xea\xb0\x80\xea\xb0\x82"},  // Windows' Korean page
      {"\xfd\xf0", "iso-8859-9", "\xc4\xb1\xc4\x9f"},
      {"\x80", "iso-8859-9", "\xe2\x82\xac"},                                      // Windows-1254
      {"\xa1", "tis-620", "\xe0\xb8\x81"},
      {"\xc4\xe3\x81\x40", "gb2312", "\xe4\xbd\xa0\xe4\xb8\x82"},                       // GBK
      {std::string("\xfe\xff\x00h\x00i", 6), "utf-16", "hi"},
      {std::string("h\x00i\x00", 4), "utf-16", "hi"},
      {std::string("\x00h\x00i", 4), "utf-16be", "hi"},
      {"a\x80", "x-user-defined", "a\xef\x9e\x80"},
      {"", "utf-16", ""},
      {std::string("nul\0inside", 10), "utf-8", std::string("nul\0inside", 10)},
  };
  for (const auto& c : cases) {
    const std::string out = to_utf8(c.bytes, c.charset);
    EXPECT_EQ(out, c.expected) << c.charset << ": " << c.bytes;
    EXPECT_TRUE(is_valid_utf8(out));
  }
}

TEST(MimeCharsets, HtmlMetaCharset) {
  // The name comes back in lower case, however the page spells it.
  EXPECT_EQ(html_meta_charset("<html><head><meta charset=\"ISO-8859-1\"></head>"), "iso-8859-1");
  EXPECT_EQ(html_meta_charset("<META http-equiv=Content-Type content='text/html; charset=windows-1251'>"),
            "windows-1251");
  // A charset= in the running text after a meta element doesn't count.
  EXPECT_EQ(html_meta_charset("<meta name=x><p>charset=utf-8</p>"), "");
  // Only the beginning of a page is searched: a meta element after 1,100 spaces isn't found.
  EXPECT_EQ(html_meta_charset(std::string(1100, ' ') + "<meta charset=koi8-r>"), "");
}

TEST(MimeHtmlText, DropsMarkupAndKeepsTheTextInOrder) {
  struct Case {
    const char* html;
    const char* text;
  };
  // Repeated <br> leaves at most one empty line: four in a row after b still give "b\n\nc". Cells
  // are separated by a tab and rows by a line feed. Outside <pre>, runs of white space fold to one
  // space, but a no-break space is kept, so " &nbsp;x" keeps both characters before the x.
  const Case cases[] = {
      {"<p>Hello <b>world</b></p>", "Hello world"},
      {"<html><head><title>T</title><style>p{color:red}</style></head><body>Hi<script>x()</script></body></html>",
       "Hi"},
      {"<p>One</p><p>Two</p>", "One\nTwo"},
      {"a<br>b<br><br><br><br>c", "a\nb\n\nc"},
      {"  lots \n of\t\tspace  ", "lots of space"},
      {"<pre>  kept\n    as is</pre>after", "kept\n    as is\nafter"},
      {"<ul><li>one</li><li>two</li></ul>", "one\ntwo"},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a\tb\nc"},
      {"caf&eacute; &amp; &lt;tag&gt; &#x1F600; &nbsp;x", "caf\xc3\xa9 & <tag> \xf0\x9f\x98\x80 \xc2\xa0x"},
      {"<div>unclosed <i>italic <p>para", "unclosed italic\npara"},
      {"<!-- a comment -->text", "text"},
      {"<meta charset=\"iso-8859-1\"><p>caf\xc3\xa9</p>", "caf\xc3\xa9"},  // the text is UTF-8 already
      {"plain words", "plain words"},
      {"", ""},
      {"<p></p>", ""},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
  // The length 3 carries the NUL into the string; the result shows that it is dropped and the text
  // after it kept.
  EXPECT_EQ(html_to_text(std::string("a\0b", 3)), "ab");
}

TEST(MimeHtmlText, KeepsTheTextOfDeeplyNestedElements) {
  std::string html = "before";
  // This leaves 200,000 elements open at once; a walk that calls itself for each level could
  // exhaust the stack. The 100,000 div edges on either side of "deep" still make only one line
  // break each.
  for (int i = 0; i < 100000; ++i) html += "<div><span>";
  html += "deep";
  for (int i = 0; i < 100000; ++i) html += "</span></div>";
  html += "after";
  EXPECT_EQ(html_to_text(html), "before\ndeep\nafter");
}

TEST(MimePreview, FoldsWhiteSpaceAndStopsAt140Characters) {
  struct Case {
    std::string text;
    std::string preview;
  };
  const std::string long_word(200, 'x');
  const std::string e_acute = "\xc3\xa9";
  std::string many_accents;
  for (int i = 0; i < 150; ++i) many_accents += e_acute;
  std::string accents_140;
  for (int i = 0; i < 140; ++i) accents_140 += e_acute;
  // Literals are split after escapes such as \x1f because a hex escape takes in all hex digits
  // that follow: "\x1fb" would be one escape. 150 accented letters are 300 bytes, of which the
  // preview keeps 140 letters, or 280 bytes. In the row of y's the two spaces fold to one, which
  // is the 140th character; z falls behind the cut, and trimming leaves 139.
  const Case cases[] = {
      {"  Hello \r\n\t world  ", "Hello world"},
      {"a\x01\x1f" "b\x7f" "c", "a b c"},
      {"a\xc2\x85\xc2\xa0\xe2\x80\x83" "b", "a b"},                 // NEL, no-break space, em space
      {"a\xc2\x9f" "b", "a b"},                                       // a C1 control
      {long_word, long_word.substr(0, 140)},
      {many_accents, accents_140},                                    // characters, not bytes
      {std::string(139, 'y') + "  z", std::string(139, 'y')},         // the 140th is a space, trimmed
      {"", ""},
      {" \n\t ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_preview(c.text), c.preview) << c.text;
}

}  // namespace
