/*
 * Turns a parsed message into the one-line preview of a message list. message_preview picks one
 * body part, brings it to plain text, through html_to_text where needed, and gives it to
 * fold_preview, which squeezes white space and cuts the length.
 */
#include "mail/mime/preview.h"

#include "mail/mime/charset.h"
#include "mail/mime/html_text.h"
#include "mail/text.h"

namespace pelora::mail::mime {

namespace {

bool folds_to_space(char32_t c) { return is_white_space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// A plain-text part met where an HTML part is expected, as the HTML that shows it.
std::string text_as_html(std::string_view text) {
  std::string out = "<html><body>";
  for (char c : text) {
    if (c == '<') out += "&lt;";
    else if (c == '\n') out += "<br/>";
    else if (c != '\r') out += c;
  }
  out += "</body></html>";
  return out;
}

// Passes over the pictures, sounds and videos that a body list may also hold. The part found still
// belongs to the message.
const MimePart* first_text_part(const std::vector<const MimePart*>& body) {
  for (const MimePart* p : body) {
    if (p->kind == PartKind::Text || p->kind == PartKind::Html) return p;
  }
  return nullptr;
}

}  // namespace

std::string fold_preview(std::string_view text) {
  std::string out;
  size_t count = 0;
  bool after_space = true;  // nothing added yet counts as following a space
  const std::string valid = sanitize_utf8(text);
  const std::string_view s = valid;
  // Counts code points, not bytes, so a two-byte letter counts once. "a \r\n b" comes out as "a
  // b", a count of 3.
  for (size_t i = 0; i < s.size() && count < kPreviewLength;) {
    char32_t c;
    size_t n = decode_utf8(s, i, c);
    if (n == 0) n = 1, c = 0xFFFD;  // cannot happen after sanitising
    if (folds_to_space(c)) {
      if (!after_space) {
        out += ' ';
        ++count;
        after_space = true;
      }
    } else {
      out.append(s.substr(i, n));
      ++count;
      after_space = false;
    }
    i += n;
  }
  // At most one space can be left at the end; when it was the 140th character, 139 remain.
  return std::string(trim_white_space(out));
}

std::string message_preview(const ParsedMessage& message) {
  std::string source;
  if (const MimePart* p = first_text_part(message.text_body())) {
    source = p->kind == PartKind::Text ? message.content(*p) : html_to_text(message.content(*p));
  } else if (const MimePart* h = first_text_part(message.html_body())) {
    // Reached only when the text body has no text part of either kind.
    source = h->kind == PartKind::Html ? html_to_text(message.content(*h)) : html_to_text(text_as_html(message.content(*h)));
  }
  return fold_preview(source);
}

}  // namespace pelora::mail::mime
