#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mime/headers.h"

// A raw message parsed into its parts (GMime underneath), with the division of its leaf parts
// into what a reader shows as the body and the attachment list.
namespace pelora::mail::mime {

enum class PartKind {
  Text,          // text/* other than HTML; its content is UTF-8 after charset decoding
  Html,          // text/html; likewise
  Binary,        // any other leaf part; its content is the bytes after transfer decoding
  InlineBinary,  // the same with the disposition "inline"
  Message,       // an attached message (message/rfc822); its content is its raw bytes
  Multipart,     // never listed in the body or the attachment list; no content
};

// One leaf part of a parsed message. Owned by its ParsedMessage.
struct MimePart {
  PartKind kind = PartKind::Binary;
  // The type the parser gave the part, ASCII lower-cased ("text/plain" for a part without a
  // Content-Type, as MIME defines).
  std::string media_type;
  HeaderList headers;           // the part's own header block
  HeaderList message_headers;   // Message parts: the attached message's own top-level headers
  size_t index = 0;             // the part's place in its message's own table
};

class ParsedMessage {
 public:
  // Parses raw message bytes; none when they are not a message at all (no header block). Any
  // other damage (bad structure, cut-off parts, unknown encodings or charsets) gives a message
  // that reads as much as can be read.
  static std::optional<ParsedMessage> parse(std::string_view bytes);
  // The same reading without a copy of the bytes: they must outlive the message. For large
  // messages that are read once and dropped.
  static std::optional<ParsedMessage> parse_borrowed(std::string_view bytes);

  ParsedMessage(ParsedMessage&&) noexcept;
  ParsedMessage& operator=(ParsedMessage&&) noexcept;
  ~ParsedMessage();

  // The message's top-level header block, in order.
  const HeaderList& headers() const;

  // The display bodies and the attachment list, each in the order of the message; the same
  // bytes always give the same lists. A text-only message has its text part in both bodies, an
  // HTML-only message its HTML part; readers keep only the kinds they show. The attachment list
  // holds every other leaf part: files, pictures (also those the HTML shows through cid:
  // references, and pictures placed between body texts), text parts that are not body text,
  // and attached messages, which are not looked into.
  const std::vector<const MimePart*>& html_body() const;
  const std::vector<const MimePart*>& text_body() const;
  const std::vector<const MimePart*>& attachments() const;

  // The part's decoded content: text as UTF-8 after transfer and charset decoding, other leaf
  // parts as bytes after transfer decoding, an attached message as its raw bytes from the start
  // of its header to its end; empty for a multipart.
  std::string content(const MimePart& part) const;
  // The length of content(part), without keeping a copy of binary content.
  uint64_t content_size(const MimePart& part) const;

 private:
  struct Impl;
  explicit ParsedMessage(std::unique_ptr<Impl> impl);
  static std::optional<ParsedMessage> read(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelora::mail::mime
