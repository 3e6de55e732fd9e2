/*
 * Assembles an outgoing message in memory: cleaned headers first, then a tree of MIME parts, then
 * one call that writes both out. Text that goes into a header passes through clean_text, which
 * removes CR and LF, so a value cannot begin a header line of its own. The tree grows from the
 * inside out, and each wrapper is added only when there is something to wrap. A message with every
 * kind of content becomes mixed(alternative(text, related(html, inline parts)), attachments). The
 * first error ends the build without a partial result.
 */
#include "mail/mime/build_message.h"

#include <chrono>

#include "mail/mime/attachment_data.h"
#include "mail/mime/encode.h"
#include "mail/mime/message_id.h"
#include "mail/mime/writer.h"
#include "mail/smtp/address.h"
#include "mail/text.h"

namespace pelora::mail {

std::string clean_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    const size_t n = decode_utf8(text, i, c);
    if (n == 0) {
      // Not UTF-8: an ordinary byte, except the ASCII controls.
      const auto b = static_cast<unsigned char>(text[i]);
      if (b >= 0x20 && b != 0x7F) out.push_back(text[i]);
      ++i;
      continue;
    }
    // U+0080 to U+009F are tested as decoded characters, because in UTF-8 the same byte values
    // also occur inside ordinary letters.
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (!control) out.append(text.substr(i, n));
    i += n;
  }
  // Trimming comes after the removal, so white space that stood behind a leading control character
  // goes too.
  return std::string(trim_white_space(out));
}

std::string clean_message_id(std::string_view text) {
  const std::string cleaned = clean_text(text);
  // The view points into `cleaned`, which must live until the copy is returned. "<<a@b>" becomes
  // "a@b", while brackets in the middle stay.
  std::string_view id = cleaned;
  while (!id.empty() && id.front() == '<') id.remove_prefix(1);
  while (!id.empty() && id.back() == '>') id.remove_suffix(1);
  return std::string(id);
}

namespace {

using mime::Mailbox;
using mime::Part;

constexpr char kUserAgent[] = "Pelora Mail";

// The entries of an address header: those with an address, cleaned. A message to be sent keeps
// only those that pass the syntax check; a draft keeps every one, as the user typed it, to be
// corrected later.
std::vector<Mailbox> mailboxes(const std::vector<EmailAddr>& list, bool keep_all) {
  std::vector<Mailbox> out;
  for (const EmailAddr& a : list) {
    if (trim_white_space(a.email).empty()) continue;
    Mailbox m{clean_text(a.name), clean_text(a.email)};
    // The check sees the cleaned address, the same text that would be written to the header.
    if (!keep_all && !is_valid_email_address(m.address)) continue;
    out.push_back(std::move(m));
  }
  return out;
}

// An identifier that can stand inside angle brackets: printable ASCII without space and brackets.
bool is_writable_id(std::string_view id) {
  if (id.empty()) return false;
  for (char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '<' || c == '>') return false;
  }
  return true;
}

std::vector<std::string> message_ids(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& entry : list) {
    std::string id = clean_message_id(entry);
    // An identifier that cannot be written is dropped alone and the others keep their order: "<a
    // b@c>" goes because of its space.
    if (is_writable_id(id)) out.push_back(std::move(id));
  }
  return out;
}

// The attachment's type when it is "type/subtype" of a single part; application/octet-stream
// otherwise, so that no text of the page can make a part a container or add parameters.
std::string attachment_type(const std::string& given) {
  static constexpr char kDefault[] = "application/octet-stream";
  const std::string type = clean_text(given);
  const size_t slash = type.find('/');
  // The split is at the first slash, so "text/plain; charset=x" leaves "plain; charset=x" as the
  // subtype, which is no token.
  if (slash == std::string::npos || !mime::is_token(type.substr(0, slash)) || !mime::is_token(type.substr(slash + 1))) {
    return kDefault;
  }
  // Lower case serves the comparison only: "Multipart/Mixed" is caught, and "Image/PNG" is
  // returned as it was given.
  const std::string major = ascii_lower(type.substr(0, slash));
  if (major == "multipart" || major == "message") return kDefault;
  return type;
}

}  // namespace

Expected<BuiltMessage, MailError> build_message(const OutMessage& msg, bool include_bcc) {
  const std::string sender = clean_text(msg.from.email);
  // The "@" is required before the Message-ID is made, as its domain is derived from this address.
  if (sender.find('@') == std::string::npos) return unexpected(user_messages::sender_missing());

  BuiltMessage built;
  built.message_id = mime::new_message_id_part() + "@" + mime::message_id_domain(sender);

  mime::HeaderList headers;
  // Only drafts carry Bcc.
  const bool draft = include_bcc;
  const auto add_addresses = [&headers, draft](const char* name, const std::vector<EmailAddr>& list) {
    auto boxes = mailboxes(list, draft);
    // A list with no usable entry adds no header at all, rather than an empty one.
    if (!boxes.empty()) headers.add_addresses(name, std::move(boxes));
  };
  add_addresses("From", {msg.from});
  headers.add_text("Subject", clean_text(msg.subject));
  headers.add_message_ids("Message-ID", {built.message_id});
  headers.add_date("Date", std::chrono::system_clock::now());
  headers.add_raw("User-Agent", kUserAgent);
  add_addresses("To", msg.to);
  add_addresses("Cc", msg.cc);
  if (include_bcc) add_addresses("Bcc", msg.bcc);
  add_addresses("Reply-To", msg.reply_to);
  if (auto ids = message_ids(msg.in_reply_to); !ids.empty()) headers.add_message_ids("In-Reply-To", std::move(ids));
  if (auto ids = message_ids(msg.references); !ids.empty()) headers.add_message_ids("References", std::move(ids));

  // Absent and empty bodies count as the same, so neither produces a part.
  const bool has_html = msg.html && !msg.html->empty();
  const bool has_text = msg.text && !msg.text->empty();

  std::vector<Part> inline_parts;
  std::vector<Part> attachment_parts;
  for (const OutAttachment& a : msg.attachments) {
    auto bytes = mime::decode_attachment_data(a.data);
    // One unreadable attachment fails the whole build, so a message never goes out with a file
    // missing unnoticed.
    if (!bytes) return unexpected(user_messages::attachment_unreadable());
    const std::string type = trim_white_space(a.type).empty() ? "application/octet-stream" : attachment_type(a.type);
    const std::string name = clean_text(a.name);
    std::string cid = a.cid ? clean_message_id(*a.cid) : std::string();
    // An unusable content id is treated as none, which turns the part into an ordinary attachment
    // below.
    if (!is_writable_id(cid)) cid.clear();

    Part part = Part::binary(type, std::move(*bytes));
    // A part is inline only when an HTML body exists that can refer to its content id; in a
    // plain-text message it would have nothing to show it. An inline part may go without a file
    // name, while an attachment gets a fallback one.
    if (!cid.empty() && has_html) {
      std::vector<mime::Parameter> params;
      if (!name.empty()) params.push_back({"filename", name});
      part.disposition("inline", std::move(params)).content_id(std::move(cid));
      inline_parts.push_back(std::move(part));
    } else {
      part.disposition("attachment", {{"filename", name.empty() ? "attachment" : name}});
      attachment_parts.push_back(std::move(part));
    }
  }

  const std::vector<mime::Parameter> utf8{{"charset", "utf-8"}};
  std::optional<Part> html_part;
  if (has_html) {
    html_part = Part::text("text/html", utf8, *msg.html);
    if (!inline_parts.empty()) {
      std::vector<Part> children;
      // The HTML goes first, because readers take the first part of multipart/related as its root.
      children.push_back(std::move(*html_part));
      for (auto& p : inline_parts) children.push_back(std::move(p));
      html_part = Part::multipart("related", std::move(children));
    }
  }
  Part body;
  if (has_text) {
    Part text_part = Part::text("text/plain", utf8, *msg.text);
    if (html_part) {
      std::vector<Part> children;
      // Alternatives run from plainest to richest, and readers show the last one they can handle,
      // so the HTML must follow the text.
      children.push_back(std::move(text_part));
      children.push_back(std::move(*html_part));
      body = Part::multipart("alternative", std::move(children));
    } else {
      body = std::move(text_part);
    }
  } else if (html_part) {
    body = std::move(*html_part);
  } else {
    // With neither body, a blank text part stands in, so that attachments still follow a body and
    // the message has content.
    body = Part::text("text/plain", utf8, "\r\n");
  }
  Part top;
  if (!attachment_parts.empty()) {
    std::vector<Part> children;
    // The body leads and the attachments follow in the order the page gave them.
    children.push_back(std::move(body));
    for (auto& p : attachment_parts) children.push_back(std::move(p));
    top = Part::multipart("mixed", std::move(children));
  } else {
    top = std::move(body);
  }

  auto written = mime::write_message(headers, top);
  if (!written) return unexpected(user_messages::message_not_prepared());
  built.bytes = std::move(*written);
  return built;
}

}  // namespace pelora::mail
