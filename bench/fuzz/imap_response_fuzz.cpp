// libFuzzer target: the IMAP response framer, parser and typed readings on arbitrary server bytes.
// Built and run by tools/fuzz-imap-parser. Any crash, hang, sanitizer report or unbounded memory
// use is a fault: nothing a server sends may bring the program down.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/imap/decode.h"
#include "mail/imap/framer.h"
#include "mail/imap/parser.h"

using namespace pelora::mail::imap;

namespace {

void read_typed(const Response& r) {
  (void)decode_list(r);
  (void)decode_status(r);
  (void)decode_search(r);
  (void)capability_set(capability_names(r));
  if (auto f = decode_fetch(r)) {
    (void)f->uid();
    (void)f->flags();
    (void)f->rfc822_size();
    (void)f->internal_date();
    (void)f->body_structure();
    (void)f->section("BODY[]");
    (void)f->section("BODY[TEXT]<0>");
  }
  if (r.code) {
    if (auto a = decode_appenduid(*r.code)) (void)a->uids.values();
    if (auto c = decode_copyuid(*r.code)) (void)c->destination.highest();
  }
  for (const auto& v : r.data) (void)decode_body_structure(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Limits limits;
  limits.max_line = 4096;
  limits.max_literal = 1 << 16;
  limits.max_response = 1 << 18;
  limits.max_depth = 32;

  // The input as one response, as it is.
  if (auto r = parse_response(input, limits)) read_typed(*r);

  // The input as a stream, fed in two pieces split where its first byte says.
  ResponseFramer framer(limits);
  const size_t split = size == 0 ? 0 : static_cast<size_t>(data[0]) * size / 256;
  std::string raw;
  for (std::string_view piece : {input.substr(0, split), input.substr(split)}) {
    framer.feed(piece.data(), piece.size());
    for (;;) {
      const auto state = framer.next(raw);
      if (state != ResponseFramer::State::Complete) break;
      if (auto r = parse_response(raw, limits)) read_typed(*r);
    }
  }
  return 0;
}
