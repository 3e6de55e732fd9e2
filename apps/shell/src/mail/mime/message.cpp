#include "mail/mime/message.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstdint>
#include <deque>

#include "mail/base64.h"
#include "mail/mime/charset.h"
#include "mail/mime/gmime_setup.h"
#include "mail/text.h"

namespace pelora::mail::mime {

namespace {

struct GUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GRef = std::unique_ptr<T, GUnref>;

// A header with the position where it starts in the parsed bytes (-1 when unknown).
struct PlacedHeader {
  Header header;
  gint64 offset = -1;
};

std::vector<PlacedHeader> headers_of(GMimeObject* object) {
  std::vector<PlacedHeader> out;
  GMimeHeaderList* list = object ? g_mime_object_get_header_list(object) : nullptr;
  if (!list) return out;
  const int n = g_mime_header_list_get_count(list);
  for (int i = 0; i < n; ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
    const char* name = g_mime_header_get_raw_name(h);
    if (!name) name = g_mime_header_get_name(h);
    const char* raw = g_mime_header_get_raw_value(h);
    out.push_back({{name ? name : "", raw ? raw : ""}, g_mime_header_get_offset(h)});
  }
  return out;
}

HeaderList plain(std::vector<PlacedHeader> placed) {
  HeaderList out;
  out.fields.reserve(placed.size());
  for (auto& p : placed) out.fields.push_back(std::move(p.header));
  return out;
}

// GMime keeps a message's Content-* headers with its body part: put the block back together in
// the order of the bytes.
std::vector<PlacedHeader> top_level_headers(GMimeMessage* message) {
  auto out = headers_of(GMIME_OBJECT(message));
  auto body = headers_of(g_mime_message_get_mime_part(message));
  out.insert(out.end(), std::make_move_iterator(body.begin()), std::make_move_iterator(body.end()));
  std::stable_sort(out.begin(), out.end(), [](const PlacedHeader& a, const PlacedHeader& b) { return a.offset < b.offset; });
  return out;
}

std::string lower_media_type(GMimeObject* object) {
  GMimeContentType* ct = g_mime_object_get_content_type(object);
  const char* type = ct ? g_mime_content_type_get_media_type(ct) : nullptr;
  const char* subtype = ct ? g_mime_content_type_get_media_subtype(ct) : nullptr;
  if (!type || !*type) return GMIME_IS_TEXT_PART(object) ? "text/plain" : "application/octet-stream";
  return ascii_lower(std::string(type) + "/" + (subtype ? subtype : ""));
}

bool is_inline_media(std::string_view type) {
  return type.starts_with("image/") || type.starts_with("audio/") || type.starts_with("video/");
}

// A line of the bytes that is a boundary line of one of `boundaries` ("--b" or "--b--", white
// space allowed after it).
bool is_boundary_line(std::string_view line, const std::vector<std::string>& boundaries) {
  if (!line.starts_with("--")) return false;
  line.remove_prefix(2);
  for (const auto& b : boundaries) {
    if (!line.starts_with(b)) continue;
    std::string_view rest = line.substr(b.size());
    if (rest.starts_with("--")) rest.remove_prefix(2);
    const bool blank = std::all_of(rest.begin(), rest.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
    if (blank) return true;
  }
  return false;
}

struct Record {
  MimePart part;
  GMimeObject* object = nullptr;      // owned by the message tree
  std::vector<std::string> enclosing;  // boundaries of the multiparts around the part
  gint64 own_headers_last = -1;        // offset of the part's last own header
  gint64 message_headers_first = -1;   // attached messages: offset of their first header
};

}  // namespace

// A byte array showing bytes the caller owns; it hands them back before it is freed.
struct BorrowedArray {
  GByteArray* array = nullptr;
  BorrowedArray() = default;
  BorrowedArray(const BorrowedArray&) = delete;
  BorrowedArray& operator=(const BorrowedArray&) = delete;
  ~BorrowedArray() {
    if (!array) return;
    array->data = nullptr;
    array->len = 0;
    g_byte_array_unref(array);
  }
};

struct ParsedMessage::Impl {
  BorrowedArray borrowed;  // first: released after everything that reads the stream
  GRef<GMimeStream> stream;
  GRef<GMimeObject> root;        // the message read as one part: its header block and body
  GRef<GMimeMessage> message;    // only when the bytes could not be read as one part
  std::string_view bytes;  // the parsed bytes, held by `stream`
  HeaderList headers;
  std::deque<Record> records;
  std::vector<const MimePart*> html, text, attachments;

  const Record& record(const MimePart& part) const { return records.at(part.index); }

  MimePart* add_leaf(GMimeObject* object, const std::vector<std::string>& enclosing) {
    Record r;
    r.object = object;
    r.enclosing = enclosing;
    r.part.index = records.size();
    r.part.media_type = lower_media_type(object);
    auto own = headers_of(object);
    for (const auto& h : own) r.own_headers_last = std::max(r.own_headers_last, h.offset);
    r.part.headers = plain(std::move(own));
    if (GMIME_IS_MESSAGE_PART(object)) {
      r.part.kind = PartKind::Message;
      if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object))) {
        auto top = top_level_headers(inner);
        for (const auto& h : top) {
          if (h.offset >= 0 && (r.message_headers_first < 0 || h.offset < r.message_headers_first)) {
            r.message_headers_first = h.offset;
          }
        }
        r.part.message_headers = plain(std::move(top));
      }
    } else if (GMIME_IS_MULTIPART(object)) {
      r.part.kind = PartKind::Multipart;
    } else if (r.part.media_type == "text/html") {
      r.part.kind = PartKind::Html;
    } else if (r.part.media_type.starts_with("text/")) {
      r.part.kind = PartKind::Text;
    } else {
      const Header* d = r.part.headers.last("Content-Disposition");
      const bool inline_ = d && ascii_lower(header_disposition(d->raw_value).type) == "inline";
      r.part.kind = inline_ ? PartKind::InlineBinary : PartKind::Binary;
    }
    records.push_back(std::move(r));
    return &records.back().part;
  }

  // Divides the leaf parts as JMAP's body structure does (RFC 8621, section 4.1.4), with one
  // change: a picture, sound or video shown between body parts is also listed as an attachment,
  // since readers show body text only. `html` and `text` are null where the division stops
  // collecting that body inside an alternative.
  void divide(const std::vector<GMimeObject*>& parts, std::string_view multipart_type, bool in_alternative,
              std::vector<const MimePart*>* html_body, std::vector<const MimePart*>* text_body,
              std::vector<std::string>& enclosing) {
    const size_t text_length = text_body ? text_body->size() : SIZE_MAX;
    const size_t html_length = html_body ? html_body->size() : SIZE_MAX;
    for (size_t i = 0; i < parts.size(); ++i) {
      GMimeObject* object = parts[i];
      if (GMIME_IS_MULTIPART(object)) {
        auto* multipart = GMIME_MULTIPART(object);
        std::string subtype;
        // The boundary is read from the parsed type: the multipart's own getter makes one up where
        // it is missing, which re-encodes the whole header (unbounded work on hostile parameters).
        const char* boundary = nullptr;
        if (GMimeContentType* ct = g_mime_object_get_content_type(object)) {
          if (const char* s = g_mime_content_type_get_media_subtype(ct)) subtype = ascii_lower(s);
          boundary = g_mime_content_type_get_parameter(ct, "boundary");
        }
        std::vector<GMimeObject*> children;
        const int n = g_mime_multipart_get_count(multipart);
        for (int k = 0; k < n; ++k) {
          if (GMimeObject* child = g_mime_multipart_get_part(multipart, k)) children.push_back(child);
        }
        if (boundary) enclosing.emplace_back(boundary);
        divide(children, subtype, in_alternative || subtype == "alternative", html_body, text_body, enclosing);
        if (boundary) enclosing.pop_back();
        continue;
      }
      const MimePart* part = add_leaf(object, enclosing);
      const std::string& type = part->media_type;
      const Header* cd = part->headers.last("Content-Disposition");
      std::optional<ContentType> cd_value;
      if (cd) cd_value = header_disposition(cd->raw_value);
      const std::string disposition = cd_value ? ascii_lower(cd_value->type) : "";
      // Whether the part has a file name; read only where it decides something.
      auto named = [&] {
        if (cd_value) {
          auto f = cd_value->param("filename");
          if (f && !f->empty()) return true;
        }
        const Header* ct = part->headers.last("Content-Type");
        if (!ct) return false;
        auto n = header_content_type(ct->raw_value).param("name");
        return n && !n->empty();
      };
      const bool media = is_inline_media(type);
      const bool inline_part = disposition != "attachment" && (type == "text/plain" || type == "text/html" || media) &&
                               (i == 0 || (multipart_type != "related" && (media || !named())));
      if (!inline_part) {
        attachments.push_back(part);
        continue;
      }
      if (multipart_type == "alternative") {
        if (type == "text/plain" && text_body) text_body->push_back(part);
        else if (type == "text/html" && html_body) html_body->push_back(part);
        else attachments.push_back(part);
        continue;
      }
      if (in_alternative) {
        if (type == "text/plain") html_body = nullptr;
        if (type == "text/html") text_body = nullptr;
      }
      if (text_body) text_body->push_back(part);
      if (html_body) html_body->push_back(part);
      if (media || (!text_body && !html_body)) attachments.push_back(part);
    }
    if (multipart_type == "alternative" && text_body && html_body) {
      // Only an HTML part found: it serves plain-text readers too, and the other way round.
      if (text_length == text_body->size() && html_length != html_body->size()) {
        text_body->insert(text_body->end(), html_body->begin() + static_cast<std::ptrdiff_t>(html_length), html_body->end());
      }
      if (html_length == html_body->size() && text_length != text_body->size()) {
        html_body->insert(html_body->end(), text_body->begin() + static_cast<std::ptrdiff_t>(text_length), text_body->end());
      }
    }
  }

  // The raw bytes of an attached message: from the end of the part's own header block (or its
  // message's first header) to the line break before the next boundary of an enclosing
  // multipart, or to the end. None when the bytes give no start.
  // A base64 part's encoded content as it stands in the message's bytes.
  std::optional<std::string_view> base64_content(GMimeObject* object) const {
    if (!GMIME_IS_PART(object)) return std::nullopt;
    GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object));
    if (!wrapper || g_mime_data_wrapper_get_encoding(wrapper) != GMIME_CONTENT_ENCODING_BASE64) return std::nullopt;
    GMimeStream* s = g_mime_data_wrapper_get_stream(wrapper);
    if (!s || s->super_stream != stream.get() || s->bound_start < 0 || s->bound_end < s->bound_start ||
        static_cast<uint64_t>(s->bound_end) > bytes.size()) {
      return std::nullopt;
    }
    return bytes.substr(static_cast<size_t>(s->bound_start), static_cast<size_t>(s->bound_end - s->bound_start));
  }

  std::optional<std::string_view> attached_message_bytes(const Record& r) const {
    size_t start;
    if (r.own_headers_last >= 0 && static_cast<uint64_t>(r.own_headers_last) < bytes.size()) {
      // The blank line that ends the part's header block (none: the content is empty).
      size_t pos = static_cast<size_t>(r.own_headers_last);
      start = bytes.size();
      for (;;) {
        const size_t nl = bytes.find('\n', pos);
        if (nl == std::string_view::npos) break;
        const size_t line = nl + 1;
        if (bytes.substr(line).starts_with("\n")) {
          start = line + 1;
          break;
        }
        if (bytes.substr(line).starts_with("\r\n")) {
          start = line + 2;
          break;
        }
        const size_t line_end = bytes.find('\n', line);
        if (is_boundary_line(bytes.substr(line, line_end == std::string_view::npos ? std::string_view::npos : line_end - line),
                             r.enclosing)) {
          start = line;
          break;
        }
        pos = line;
      }
    } else if (r.message_headers_first >= 0 && static_cast<uint64_t>(r.message_headers_first) <= bytes.size()) {
      start = static_cast<size_t>(r.message_headers_first);
    } else {
      return std::nullopt;
    }
    size_t end = bytes.size();
    for (size_t line = start; line < bytes.size();) {
      size_t line_end = bytes.find('\n', line);
      if (line_end == std::string_view::npos) line_end = bytes.size();
      if (bytes[line] == '-' && is_boundary_line(bytes.substr(line, line_end - line), r.enclosing)) {
        end = line;
        // The line break before a boundary belongs to the boundary.
        if (end > start && bytes[end - 1] == '\n') --end;
        if (end > start && bytes[end - 1] == '\r') --end;
        break;
      }
      line = line_end + 1;
    }
    return bytes.substr(start, end - start);
  }
};

namespace {

// Writes `wrapper`'s content, transfer encoding undone, to `stream`.
void write_decoded(GMimeObject* object, GMimeStream* stream) {
  if (!GMIME_IS_PART(object)) return;
  GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object));
  if (wrapper) g_mime_data_wrapper_write_to_stream(wrapper, stream);
}

std::string decoded_bytes(GMimeObject* object) {
  GRef<GMimeStream> mem(g_mime_stream_mem_new());
  write_decoded(object, mem.get());
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  return array && array->len ? std::string(reinterpret_cast<const char*>(array->data), array->len) : std::string();
}

std::string serialized(GMimeObject* object) {
  GRef<GMimeStream> mem(g_mime_stream_mem_new());
  g_mime_object_write_to_stream(object, nullptr, mem.get());
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  return array && array->len ? std::string(reinterpret_cast<const char*>(array->data), array->len) : std::string();
}

}  // namespace

ParsedMessage::ParsedMessage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ParsedMessage::ParsedMessage(ParsedMessage&&) noexcept = default;
ParsedMessage& ParsedMessage::operator=(ParsedMessage&&) noexcept = default;
ParsedMessage::~ParsedMessage() = default;

std::optional<ParsedMessage> ParsedMessage::parse(std::string_view bytes) {
  auto impl = std::make_unique<Impl>();
  impl->stream.reset(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  return read(std::move(impl));
}

std::optional<ParsedMessage> ParsedMessage::parse_borrowed(std::string_view bytes) {
  if (bytes.size() > G_MAXUINT) return parse(bytes);
  auto impl = std::make_unique<Impl>();
  impl->borrowed.array = g_byte_array_new();
  impl->borrowed.array->data = reinterpret_cast<guint8*>(const_cast<char*>(bytes.data()));
  impl->borrowed.array->len = static_cast<guint>(bytes.size());
  impl->stream.reset(g_mime_stream_mem_new_with_byte_array(impl->borrowed.array));
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(impl->stream.get()), FALSE);
  return read(std::move(impl));
}

std::optional<ParsedMessage> ParsedMessage::read(std::unique_ptr<Impl> impl) {
  GMimeParserOptions* options = gmime_options();
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(impl->stream.get()));
  impl->bytes = array && array->len ? std::string_view(reinterpret_cast<const char*>(array->data), array->len)
                                    : std::string_view();
  // Read as one part, the top-level header block stays whole and in order, and GMime does not
  // build the message object's own readings of its headers (which cost more than the rest).
  GMimeObject* body = nullptr;
  {
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(impl->stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    impl->root.reset(g_mime_parser_construct_part(parser.get(), options));
  }
  if (impl->root) {
    impl->headers = plain(headers_of(impl->root.get()));
    body = impl->root.get();
  } else {
    // What only reads as a message (a leading mbox "From " line, for one).
    g_mime_stream_reset(impl->stream.get());
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(impl->stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    impl->message.reset(g_mime_parser_construct_message(parser.get(), options));
    if (!impl->message) return std::nullopt;
    impl->headers = plain(top_level_headers(impl->message.get()));
    body = g_mime_message_get_mime_part(impl->message.get());
  }
  if (body) {
    std::vector<std::string> enclosing;
    impl->divide({body}, "mixed", false, &impl->html, &impl->text, enclosing);
  }
  return ParsedMessage(std::move(impl));
}

const HeaderList& ParsedMessage::headers() const { return impl_->headers; }
const std::vector<const MimePart*>& ParsedMessage::html_body() const { return impl_->html; }
const std::vector<const MimePart*>& ParsedMessage::text_body() const { return impl_->text; }
const std::vector<const MimePart*>& ParsedMessage::attachments() const { return impl_->attachments; }

std::string ParsedMessage::content(const MimePart& part) const {
  const Record& r = impl_->record(part);
  switch (part.kind) {
    case PartKind::Multipart:
      return "";
    case PartKind::Message: {
      if (auto raw = impl_->attached_message_bytes(r)) return std::string(*raw);
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(r.object));
      return inner ? serialized(GMIME_OBJECT(inner)) : std::string();
    }
    case PartKind::Text:
    case PartKind::Html: {
      const std::string raw = decoded_bytes(r.object);
      const char* declared = g_mime_object_get_content_type_parameter(r.object, "charset");
      std::string charset = declared ? declared : "";
      if (part.kind == PartKind::Html && charset.empty()) charset = html_meta_charset(raw);
      return to_utf8(raw, charset);
    }
    case PartKind::Binary:
    case PartKind::InlineBinary:
      return decoded_bytes(r.object);
  }
  return "";
}

uint64_t ParsedMessage::content_size(const MimePart& part) const {
  if (part.kind == PartKind::Message) {
    if (auto raw = impl_->attached_message_bytes(impl_->record(part))) return raw->size();
  }
  if (part.kind != PartKind::Binary && part.kind != PartKind::InlineBinary) return content(part).size();
  if (auto encoded = impl_->base64_content(impl_->record(part).object)) {
    if (auto n = base64_wrapped_length(*encoded)) return *n;
  }
  GRef<GMimeStream> counter(g_mime_stream_null_new());
  write_decoded(impl_->record(part).object, counter.get());
  return GMIME_STREAM_NULL(counter.get())->written;
}

}  // namespace pelora::mail::mime
