// libFuzzer target: reading a message as the engine reads incoming mail. The header fields and
// their encoded words, dates, the MIME tree with its bodies and attachments, charsets and the
// text of HTML. Built and run by tools/fuzz-message. Any crash, hang, sanitizer report or
// unbounded memory use is a fault: no message may bring the program down.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/mime/charset.h"
#include "mail/mime/date.h"
#include "mail/mime/detail.h"
#include "mail/mime/encoded_words.h"
#include "mail/mime/headers.h"
#include "mail/mime/html_text.h"
#include "mail/mime/message.h"
#include "mail/mime/preview.h"
#include "mail/text.h"

using namespace pelora::mail;
using namespace pelora::mail::mime;

namespace {

// Charsets a sender may name, chosen by the input's first byte for the charset reading.
constexpr const char* kCharsets[] = {"",           "utf-8",      "us-ascii",   "iso-8859-1", "windows-1251",
                                     "shift_jis",  "x-mac-roman", "euc-kr",    "iso-2022-jp", "utf-16",
                                     "utf-16be",   "gb18030",    "big5",       "koi8-r",     "x-user-defined",
                                     "iso-2022-kr", "hz-gb-2312", "utf-7",     "x-made-up",  "tis-620"};

void check_utf8(const std::string& s) {
  if (!is_valid_utf8(s)) __builtin_trap();
}

void read_whole(std::string_view bytes) {
  auto message = ParsedMessage::parse(bytes);
  if (!message) return;
  const MessageDetail d = message_detail(1, *message, nullptr, bytes.size());
  check_utf8(d.subject);
  for (const auto& a : d.from) check_utf8(a.name + a.email);
  if (d.html) check_utf8(*d.html);
  if (d.text) check_utf8(*d.text);
  for (size_t i = 0; i < d.attachments.size(); ++i) {
    check_utf8(d.attachments[i].name);
    (void)attachment_content(*message, i);
  }
  check_utf8(message_preview(*message));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  read_whole(input);

  // The first line as each kind of header value.
  const std::string_view line = input.substr(0, input.find('\n'));
  check_utf8(header_text(line));
  check_utf8(decode_encoded_words(line));
  (void)merge_encoded_words(line);
  for (const auto& a : header_addresses(line)) check_utf8(a.name + a.email);
  (void)header_ids(line);
  (void)header_content_type(line);
  (void)header_disposition(line);
  if (auto date = parse_date(line)) (void)rfc3339(*date);
  (void)internal_date_rfc3339(line);

  // The rest as text of a charset, and as HTML.
  if (!input.empty()) {
    const char* charset = kCharsets[static_cast<unsigned char>(input[0]) % std::size(kCharsets)];
    check_utf8(to_utf8(input.substr(1), charset));
  }
  check_utf8(html_to_text(input));
  (void)html_meta_charset(input);
  return 0;
}
