/*
 * Turns raw header values into text, addresses, message ids and content types. Each reader first
 * cuts the value at a NUL. Address lists, content types and dispositions then have their runs of
 * encoded words merged before GMime parses the structure, while plain text is unfolded and decoded
 * without a structure parser, and ids go to GMime unmerged. Results are copied into strings and
 * plain structs, so no parsed GMime object outlives the call that made it, and a parse that yields
 * nothing gives an empty result.
 */
#include "mail/mime/headers.h"

#include <gmime/gmime.h>

#include <memory>

#include "mail/mime/charset.h"
#include "mail/mime/encoded_words.h"
#include "mail/mime/gmime_setup.h"
#include "mail/text.h"

namespace pelora::mail::mime {

namespace {

struct GFree {
  void operator()(char* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFree>;

struct GUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GRef = std::unique_ptr<T, GUnref>;

// GMime reads NUL-terminated text: a value with a NUL in it is read up to the NUL.
std::string c_text(std::string_view raw) {
  const size_t nul = raw.find('\0');
  return std::string(nul == std::string_view::npos ? raw : raw.substr(0, nul));
}

std::string trimmed(const char* s) { return s ? std::string(trim_white_space(s)) : std::string(); }

// Flattens groups by recursing, so members land in `out` where the group stood. The top list has
// depth 0 and lists past depth 8 are skipped, which bounds the recursion on nested input. The list
// and its addresses stay owned by the caller's GRef.
void collect(InternetAddressList* list, std::vector<Address>& out, int depth) {
  if (!list || depth > 8) return;
  const int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out, depth + 1);
    } else if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      Address addr{trimmed(internet_address_get_name(a)),
                   trimmed(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)))};
      addr.name = sanitize_utf8(addr.name);
      addr.email = sanitize_utf8(addr.email);
      if (!addr.name.empty() || !addr.email.empty()) out.push_back(std::move(addr));
    }
  }
}

// A parameter without a value is kept with an empty string, and repeated names are all kept in
// list order.
void read_params(GMimeParamList* list, std::vector<std::pair<std::string, std::string>>& out) {
  if (!list) return;
  const int n = g_mime_param_list_length(list);
  for (int i = 0; i < n; ++i) {
    GMimeParam* p = g_mime_param_list_get_parameter_at(list, i);
    const char* name = g_mime_param_get_name(p);
    const char* value = g_mime_param_get_value(p);
    if (name) out.emplace_back(name, value ? sanitize_utf8(value) : std::string());
  }
}

}  // namespace

// The result points into `fields`, so it stops being valid once that vector reallocates or is
// destroyed.
const Header* HeaderList::last(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
    if (ascii_lower(it->name) == wanted) return &*it;
  }
  return nullptr;
}

std::string header_text(std::string_view raw) {
  const std::string value = c_text(raw);
  // Unfolding comes before decoding, so line breaks that come out of an encoded word are not taken
  // for folding.
  GString_ unfolded(g_mime_utils_header_unfold(value.c_str()));
  if (!unfolded) return "";
  return std::string(trim_white_space(decode_encoded_words(unfolded.get())));
}

std::vector<Address> header_addresses(std::string_view raw) {
  const std::string value = merge_encoded_words(c_text(raw));
  GRef<InternetAddressList> list(internet_address_list_parse(gmime_options(), value.c_str()));
  std::vector<Address> out;
  collect(list.get(), out, 0);
  return out;
}

std::vector<std::string> header_ids(std::string_view raw) {
  GMimeParserOptions* options = gmime_options();
  const std::string value = c_text(raw);
  std::vector<std::string> out;
  if (GMimeReferences* refs = g_mime_references_parse(options, value.c_str())) {
    const int n = g_mime_references_length(refs);
    for (int i = 0; i < n; ++i) {
      const char* id = g_mime_references_get_message_id(refs, i);
      if (id && *id) out.push_back(sanitize_utf8(id));
    }
    g_mime_references_free(refs);
  }
  // Fallback for an id without brackets. It must be a single word with an "@": "abc@host" is
  // tried, "see abc@host" is not. `text` is a view into `unfolded`, which therefore has to outlive
  // it.
  if (out.empty()) {
    GString_ unfolded(g_mime_utils_header_unfold(value.c_str()));
    const std::string_view text = unfolded ? trim_white_space(unfolded.get()) : std::string_view();
    if (!text.empty() && !contains_white_space(text) && text.find('@') != std::string_view::npos) {
      // The trimmed view need not end at a NUL, so it is copied into a string for the C call.
      GString_ id(g_mime_utils_decode_message_id(std::string(text).c_str()));
      if (id && *id) out.push_back(sanitize_utf8(id.get()));
    }
  }
  return out;
}

// When a name is repeated, the first match wins.
std::optional<std::string> ContentType::param(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  for (const auto& [k, v] : params) {
    if (ascii_lower(k) == wanted) return v;
  }
  return std::nullopt;
}

std::string ContentType::media_type() const {
  return ascii_lower(subtype.empty() ? type : type + "/" + subtype);
}

ContentType header_content_type(std::string_view raw) {
  const std::string value = merge_encoded_words(c_text(raw));
  GRef<GMimeContentType> ct(g_mime_content_type_parse(gmime_options(), value.c_str()));
  ContentType out;
  if (!ct) return out;
  // These strings belong to `ct`, so they are copied before it is released on return.
  if (const char* t = g_mime_content_type_get_media_type(ct.get())) out.type = t;
  if (const char* s = g_mime_content_type_get_media_subtype(ct.get())) out.subtype = s;
  read_params(g_mime_content_type_get_parameters(ct.get()), out.params);
  return out;
}

ContentType header_disposition(std::string_view raw) {
  const std::string value = merge_encoded_words(c_text(raw));
  GRef<GMimeContentDisposition> cd(g_mime_content_disposition_parse(gmime_options(), value.c_str()));
  ContentType out;
  if (!cd) return out;
  if (const char* d = g_mime_content_disposition_get_disposition(cd.get())) out.type = std::string(trim_white_space(d));
  read_params(g_mime_content_disposition_get_parameters(cd.get()), out.params);
  return out;
}

}  // namespace pelora::mail::mime
