/*
 * Builds one row of a message list from a server's FETCH reply. The header and text sections are
 * joined into one small message and parsed for subject, addresses, date and preview, while flags,
 * size and the attachment mark come from the reply's own items.
 */
#include "mail/mime/summary.h"

#include "mail/mime/date.h"
#include "mail/mime/detail.h"
#include "mail/mime/has_attachment.h"
#include "mail/mime/message.h"
#include "mail/mime/preview.h"

namespace pelora::mail::mime {

namespace {

// The header section of the reply: the HEADER.FIELDS section however the server spelt it, or an
// RFC822.HEADER item.
std::string header_section(const imap::FetchEntry& reply) {
  // Matching on the start of the name accepts any list of fields after it. An item that is not a
  // string is passed over, and the first match wins.
  for (const auto& [name, value] : reply.items) {
    if (name.starts_with("BODY[HEADER") && value.type == imap::Value::Type::String) return value.text;
  }
  return reply.section("BODY[HEADER]").value_or("");
}

// The text section: BODY[TEXT] with or without its origin, or RFC822.TEXT.
std::string text_section(const imap::FetchEntry& reply) {
  for (const auto& [name, value] : reply.items) {
    // A partial fetch is named like "BODY[TEXT]<0>", which this prefix also matches.
    if (name.starts_with("BODY[TEXT]") && value.type == imap::Value::Type::String) return value.text;
  }
  return reply.section("BODY[TEXT]").value_or("");
}

}  // namespace

std::string list_item_bytes(std::string_view header, std::string_view text) {
  std::string out(header);
  // The parser needs an empty line between header and text. "Subject: Hi\r\n" gets one more line
  // break; a header already closed by an empty line gets none.
  if (!header.ends_with("\n\n") && !header.ends_with("\r\n\r\n")) out += "\r\n";
  out += text;
  return out;
}

std::optional<MessageSummary> build_list_item(const imap::FetchEntry& reply) {
  const auto uid = reply.uid();
  // The UID is the one item a row cannot do without; other missing items leave defaults.
  if (!uid) return std::nullopt;
  MessageSummary s;
  s.uid = *uid;

  if (auto message = ParsedMessage::parse(list_item_bytes(header_section(reply), text_section(reply)))) {
    const HeaderList& h = message->headers();
    if (const Header* subject = h.last("Subject")) s.subject = header_text(subject->raw_value);
    if (const Header* from = h.last("From")) s.from = header_addresses(from->raw_value);
    if (const Header* to = h.last("To")) s.to = header_addresses(to->raw_value);
    s.date = header_date(h);
    s.preview = message_preview(*message);
  }
  // Also covers a message that could not be parsed: the row then takes the server's internal date,
  // if the reply has one.
  if (!s.date) {
    if (auto internal = reply.internal_date()) s.date = internal_date_rfc3339(*internal);
  }
  const MessageFlags f = read_flags(reply);
  s.seen = f.seen;
  s.flagged = f.flagged;
  s.answered = f.answered;
  s.draft = f.draft;
  if (auto structure = reply.body_structure()) s.has_attachment = has_attachment(*structure);
  s.size = reply.rfc822_size().value_or(0);
  return s;
}

}  // namespace pelora::mail::mime
