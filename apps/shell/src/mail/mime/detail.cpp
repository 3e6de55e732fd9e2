/*
 * Turns a parsed mail message into the plain records the rest of the program answers with: its
 * headers, body texts, flags, size and attachments. build_message_detail parses the raw bytes and
 * passes the result to message_detail, which fills one MessageDetail field by field, while callers
 * that already hold a ParsedMessage enter at message_detail directly. Attachments are known by
 * their position in message.attachments(): list_attachments writes that index as the partId,
 * parse_part_id reads it back, and attachment_content fetches by it. Missing or unreadable headers
 * leave their field empty instead of failing the message.
 */
#include "mail/mime/detail.h"

#include <algorithm>

#include "mail/text.h"

namespace pelora::mail::mime {

namespace {

std::vector<Address> addresses(const HeaderList& headers, std::string_view name) {
  const Header* h = headers.last(name);
  return h ? header_addresses(h->raw_value) : std::vector<Address>{};
}

std::vector<std::string> ids(const HeaderList& headers, std::string_view name) {
  const Header* h = headers.last(name);
  return h ? header_ids(h->raw_value) : std::vector<std::string>{};
}

// The texts of the body's parts of one kind, joined by a line feed; none without such a part.
std::optional<std::string> body_text(const ParsedMessage& message, const std::vector<const MimePart*>& body,
                                     PartKind kind) {
  // Stays none until a part of the wanted kind turns up, so a part with empty content gives "" and
  // not none.
  std::optional<std::string> out;
  for (const MimePart* p : body) {
    // The list may mix kinds, so a message whose HTML body list holds only text parts gets no
    // html.
    if (p->kind != kind) continue;
    if (out) *out += '\n';
    else out.emplace();
    *out += message.content(*p);
  }
  return out;
}

// The file-name extension for a nameless attachment of a lower-cased type.
std::string_view extension_for(std::string_view type) {
  struct Entry {
    std::string_view type, extension;
  };
  static constexpr Entry table[] = {{"image/png", "png"},     {"image/gif", "gif"},       {"image/jpeg", "jpg"},
                                    {"text/plain", "txt"},    {"text/calendar", "ics"},   {"message/rfc822", "eml"},
                                    {"application/pdf", "pdf"}};
  for (const auto& e : table) {
    if (e.type == type) return e.extension;
  }
  return "bin";
}

// A Content-ID as text with its control characters and angle brackets removed; none when empty.
std::optional<std::string> clean_cid(std::string_view raw) {
  const std::string text = header_text(raw);
  std::string kept;
  // Walks whole characters, not bytes: the second byte of "À" (C3 80) lies in the 128-159 range
  // but must not be taken for a control character.
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    size_t n = decode_utf8(text, i, c);
    // An undecodable byte counts as one character, or the loop would never advance; U+FFFD only
    // gets it past the control test, and the byte itself is kept.
    if (n == 0) n = 1, c = 0xFFFD;
    if (!(c < 32 || (c >= 127 && c <= 159))) kept.append(text, i, n);
    i += n;
  }
  // Repeated brackets go too: "<<a@b>>" gives "a@b", and "<>" ends up empty and so gives none.
  std::string_view v = trim_white_space(kept);
  while (v.starts_with('<')) v.remove_prefix(1);
  while (v.ends_with('>')) v.remove_suffix(1);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

AttachmentInfo attachment_info(const ParsedMessage& message, const MimePart& part, size_t n) {
  AttachmentInfo info;
  info.part_id = std::to_string(n);

  const Header* ct = part.headers.last("Content-Type");
  std::optional<ContentType> content_type;
  if (ct) content_type = header_content_type(ct->raw_value);
  if (content_type && !content_type->type.empty()) info.type = content_type->media_type();
  else info.type = part.kind == PartKind::Message ? "message/rfc822" : "application/octet-stream";
  // extension_for compares exactly, so "Image/PNG" must be lowered before the name is made below.
  info.type = ascii_lower(info.type);

  if (const Header* id = part.headers.last("Content-ID")) info.cid = clean_cid(id->raw_value);

  std::optional<ContentType> disposition;
  if (const Header* cd = part.headers.last("Content-Disposition")) disposition = header_disposition(cd->raw_value);
  const std::string word = disposition ? ascii_lower(disposition->type) : "";
  // An explicit word decides; with no disposition or an unknown one, a Content-ID makes the part
  // inline. This needs info.cid to be set already.
  info.is_inline = word == "inline" || (word != "attachment" && info.cid.has_value());

  // Sources in falling order: the disposition's filename, the type's name, then, for an attached
  // message, its own subject with ".eml".
  std::optional<std::string> name;
  if (disposition) name = disposition->param("filename");
  if (!name && content_type) name = content_type->param("name");
  if (!name && part.kind == PartKind::Message) {
    if (const Header* subject = part.message_headers.last("Subject")) {
      std::string text = header_text(subject->raw_value);
      if (!text.empty()) name = text + ".eml";
    }
  }
  // The made-up name counts from 1 although partId counts from 0: a nameless PNG at n = 0 has
  // partId "0" and becomes "attachment-1.png".
  info.name = name ? *name : "attachment-" + std::to_string(n + 1) + "." + std::string(extension_for(info.type));
  info.size = message.content_size(part);
  return info;
}

}  // namespace

MailError unreadable_message() { return MailError::refused("the message couldn't be read"); }

std::optional<std::string> header_date(const HeaderList& headers) {
  const Header* h = headers.last("Date");
  if (!h) return std::nullopt;
  auto d = parse_date(h->raw_value);
  // parse_date checks only the form, so "32 Jan 2026 10:00" passes it and is turned down by
  // rfc3339.
  return d ? rfc3339(*d) : std::nullopt;
}

MessageFlags read_flags(const imap::FetchEntry& entry) {
  MessageFlags f;
  // A reply without FLAGS leaves all four false, and flags other than these four are ignored.
  if (auto flags = entry.flags()) {
    for (const auto& flag : *flags) {
      const std::string lower = ascii_lower(flag);
      if (lower == "\\seen") f.seen = true;
      else if (lower == "\\flagged") f.flagged = true;
      else if (lower == "\\answered") f.answered = true;
      else if (lower == "\\draft") f.draft = true;
    }
  }
  return f;
}

std::vector<AttachmentInfo> list_attachments(const ParsedMessage& message) {
  std::vector<AttachmentInfo> out;
  const auto& list = message.attachments();
  out.reserve(list.size());
  // Must keep the list's order and skip nothing, since attachment_content looks up the same index.
  for (size_t n = 0; n < list.size(); ++n) out.push_back(attachment_info(message, *list[n], n));
  return out;
}

MessageDetail message_detail(uint32_t uid, const ParsedMessage& message, const imap::FetchEntry* attributes,
                             uint64_t byte_length) {
  const HeaderList& h = message.headers();
  MessageDetail d;
  d.uid = uid;
  if (const Header* s = h.last("Subject")) d.subject = header_text(s->raw_value);
  d.from = addresses(h, "From");
  d.to = addresses(h, "To");
  d.cc = addresses(h, "Cc");
  d.bcc = addresses(h, "Bcc");
  d.reply_to = addresses(h, "Reply-To");
  d.date = header_date(h);
  // Keeps at most one id, the last in the header, though the field is a list.
  if (auto message_ids = ids(h, "Message-ID"); !message_ids.empty()) d.message_id.push_back(message_ids.back());
  d.in_reply_to = ids(h, "In-Reply-To");
  d.references = ids(h, "References");
  d.html = body_text(message, message.html_body(), PartKind::Html);
  d.text = body_text(message, message.text_body(), PartKind::Text);
  d.attachments = list_attachments(message);
  if (attributes) {
    const MessageFlags f = read_flags(*attributes);
    d.seen = f.seen;
    d.flagged = f.flagged;
    d.answered = f.answered;
    d.draft = f.draft;
  }
  // The server's size wins. Without a reply, or with one lacking RFC822.SIZE, the byte length is
  // used, capped at 4294967295 so that a larger one doesn't wrap around.
  const std::optional<uint32_t> reported = attributes ? attributes->rfc822_size() : std::nullopt;
  d.size = reported ? *reported : static_cast<uint32_t>(std::min<uint64_t>(byte_length, UINT32_MAX));
  return d;
}

Expected<MessageDetail, MailError> build_message_detail(uint32_t uid, std::string_view bytes,
                                                         const imap::FetchEntry* attributes) {
  auto message = ParsedMessage::parse_borrowed(bytes);
  if (!message) return unexpected(unreadable_message());
  return message_detail(uid, *message, attributes, bytes.size());
}

std::optional<size_t> parse_part_id(std::string_view part_id) {
  if (part_id.starts_with('+')) part_id.remove_prefix(1);
  if (part_id.empty()) return std::nullopt;
  size_t value = 0;
  for (char c : part_id) {
    if (c < '0' || c > '9') return std::nullopt;
    const size_t digit = static_cast<size_t>(c - '0');
    // Tests before multiplying, as size_t would wrap silently. With 64 bits, 1844674407370955161
    // may still take the digit 5, which gives SIZE_MAX, but not 6.
    if (value > (SIZE_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Expected<std::string, MailError> attachment_content(const ParsedMessage& message, size_t index) {
  const auto& list = message.attachments();
  // parse_part_id accepts any number that fits size_t, so the bound is checked here.
  if (index >= list.size()) return unexpected(user_messages::attachment_not_found());
  return message.content(*list[index]);
}

}  // namespace pelora::mail::mime
