/*
 * Turns message bytes into plain structs through GMime, and scans the raw bytes directly where the
 * exact wire form matters. reparse parses the bytes, copies the decoded headers and lets part_of
 * walk the MIME tree; In-Reply-To and References come from raw_header instead, so they keep their
 * written form. The results hold only std::string copies, so they outlive the GMime objects. The
 * functions that call GMime from outside run init_once first.
 */
#include "support/reparse.h"

#include <gmime/gmime.h>

#include <memory>
#include <mutex>

namespace pelora::mail::testing {

namespace {

// GMime must be initialised before use; call_once makes this happen once even when several threads
// arrive together.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Holds one owned reference. Pointers that GMime only lends, such as a message's address lists or
// a part's headers, must not be wrapped, or they would be released twice.
template <class T>
struct Unref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using Ref = std::unique_ptr<T, Unref<T>>;

std::string str(const char* s) { return s ? s : ""; }

// For strings GMime allocates for the caller: copies, then frees. Borrowed strings go through str
// instead.
std::string take(char* s) {
  std::string out = str(s);
  g_free(s);
  return out;
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<ParsedAddress> addresses(InternetAddressList* list) {
  std::vector<ParsedAddress> out;
  if (list == nullptr) return out;
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    // Address groups are skipped whole, so their members do not appear in the result either.
    if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
    out.push_back({str(internet_address_get_name(a)), str(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)))});
  }
  return out;
}

// Recurses through multiparts depth first. An object that is neither a multipart nor a plain part,
// such as an embedded message, gets its header fields but no children and no content.
ParsedPart part_of(GMimeObject* object) {
  ParsedPart p;
  GMimeContentType* ct = g_mime_object_get_content_type(object);
  p.type = lower(take(g_mime_content_type_get_mime_type(ct)));
  p.charset = str(g_mime_content_type_get_parameter(ct, "charset"));
  p.encoding = lower(str(g_mime_object_get_header(object, "Content-Transfer-Encoding")));
  if (GMimeContentDisposition* d = g_mime_object_get_content_disposition(object)) {
    p.disposition = lower(str(g_mime_content_disposition_get_disposition(d)));
    const char* filename = g_mime_content_disposition_get_parameter(d, "filename");
    // Tells a missing filename from an empty one, since both leave the string empty.
    p.has_filename = filename != nullptr;
    p.filename = str(filename);
  }
  p.content_id = str(g_mime_object_get_content_id(object));
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* mp = GMIME_MULTIPART(object);
    for (int i = 0; i < g_mime_multipart_get_count(mp); ++i) p.children.push_back(part_of(g_mime_multipart_get_part(mp, i)));
  } else if (GMIME_IS_PART(object)) {
    if (GMimeDataWrapper* w = g_mime_part_get_content(GMIME_PART(object))) {
      Ref<GMimeStream> out(g_mime_stream_mem_new());
      // Writing the wrapper out undoes the transfer encoding, so base64 "Zm9v" arrives as "foo".
      g_mime_data_wrapper_write_to_stream(w, out.get());
      // The byte array belongs to the memory stream, so it is copied before out goes away.
      GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
      p.content.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
    }
  }
  return p;
}

}  // namespace

std::string ParsedPart::shape() const {
  std::string out = type;
  // A multipart without children prints as its bare type, without parentheses.
  if (!children.empty()) {
    out += "(";
    for (size_t i = 0; i < children.size(); ++i) out += (i ? "," : "") + children[i].shape();
    out += ")";
  }
  return out;
}

ParsedMessage reparse(const std::string& bytes) {
  init_once();
  ParsedMessage m;
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  Ref<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  // When GMime yields no message, ok stays false and the other fields keep their defaults.
  if (!message) return m;
  m.ok = true;
  m.subject = str(g_mime_message_get_subject(message.get()));
  m.message_id = str(g_mime_message_get_message_id(message.get()));
  m.from = addresses(g_mime_message_get_from(message.get()));
  m.to = addresses(g_mime_message_get_to(message.get()));
  m.cc = addresses(g_mime_message_get_cc(message.get()));
  m.bcc = addresses(g_mime_message_get_bcc(message.get()));
  m.reply_to = addresses(g_mime_message_get_reply_to(message.get()));
  m.in_reply_to = raw_header(bytes, "In-Reply-To");
  m.references = raw_header(bytes, "References");
  if (GMimeObject* body = g_mime_message_get_mime_part(message.get())) m.body = part_of(body);
  return m;
}

std::string decode_text(const std::string& encoded) {
  init_once();
  return take(g_mime_utils_header_decode_text(nullptr, encoded.c_str()));
}

std::string decode_phrase(const std::string& encoded) {
  init_once();
  return take(g_mime_utils_header_decode_phrase(nullptr, encoded.c_str()));
}

std::string disposition_filename(const std::string& value) {
  init_once();
  GMimeContentDisposition* d = g_mime_content_disposition_parse(nullptr, value.c_str());
  std::string out = str(g_mime_content_disposition_get_parameter(d, "filename"));
  g_object_unref(d);
  return out;
}

std::vector<std::string> header_names(const std::string& bytes) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t eol = bytes.find("\r\n", pos);
    // An empty line ends the headers. A last line without CR LF is not reported.
    if (eol == std::string::npos || eol == pos) break;
    // Lines starting with a space or tab continue the previous header and add no name.
    if (bytes[pos] != ' ' && bytes[pos] != '\t') names.push_back(bytes.substr(pos, bytes.find(':', pos) - pos));
    pos = eol + 2;
  }
  return names;
}

std::string raw_header(const std::string& bytes, const std::string& name) {
  const size_t end = bytes.find("\r\n\r\n");
  // Keeps the CR LF of the last header but drops the body: "A: b\r\n\r\nbody" gives "A: b\r\n", so
  // body text cannot match.
  const std::string head = bytes.substr(0, end == std::string::npos ? bytes.size() : end + 2);
  size_t pos = 0;
  while (pos < head.size()) {
    size_t eol = head.find("\r\n", pos);
    if (eol == std::string::npos) break;
    std::string line = head.substr(pos, eol - pos);
    pos = eol + 2;
    // Unfolding drops only the line break: "<a>\r\n <b>" becomes "<a> <b>".
    while (pos < head.size() && (head[pos] == ' ' || head[pos] == '\t')) {
      eol = head.find("\r\n", pos);
      line += head.substr(pos, eol - pos);
      pos = eol + 2;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos || lower(line.substr(0, colon)) != lower(name)) continue;
    std::string value = line.substr(colon + 1);
    // Removes one space at most, so further leading blanks stay visible to the tests.
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    return value;
  }
  return {};
}

// Reports the first problem met. Lines count from 1, and a length excludes CR LF: with max_line 3,
// "abc" passes and "abcd" fails at its fourth byte.
std::string wire_problems(const std::string& bytes, size_t max_line) {
  size_t line = 0;
  size_t number = 1;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r') {
      if (i + 1 >= bytes.size() || bytes[i + 1] != '\n') return "a lone CR on line " + std::to_string(number);
      ++i;
      line = 0;
      ++number;
      continue;
    }
    if (c == '\n') return "a lone LF on line " + std::to_string(number);
    if (c >= 0x80) return "an 8-bit byte on line " + std::to_string(number);
    if (++line > max_line) return "line " + std::to_string(number) + " is longer than " + std::to_string(max_line);
  }
  if (bytes.size() < 2 || bytes.compare(bytes.size() - 2, 2, "\r\n") != 0) return "no CR LF at the end";
  return {};
}

}  // namespace pelora::mail::testing
