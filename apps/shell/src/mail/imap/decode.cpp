/*
 * Turns parsed IMAP responses into typed values. The response decoders first check type, name and
 * shape and then pick values out by position; the FETCH accessors look items up by name on
 * request. Item and parameter names are folded to one case while decoding, so lookups compare
 * exactly and expect that case. A wrong core field makes the whole result none, while optional
 * details, such as the extension fields of a body part, are just left empty.
 */
#include "mail/imap/decode.h"

#include <algorithm>

#include "mail/text.h"

namespace pelora::mail::imap {

namespace {

std::optional<std::string> textual(const Value& v) {
  if (v.is_textual()) return v.text;
  return std::nullopt;
}

// (name value name value ...) or NIL.
std::vector<std::pair<std::string, std::string>> param_list(const Value& v) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!v.is_list()) return out;
  // Requiring i + 1 in range drops a last name without a value; a pair with a non-textual half is
  // skipped alone.
  for (size_t i = 0; i + 1 < v.list.size(); i += 2) {
    auto name = textual(v.list[i]);
    auto value = textual(v.list[i + 1]);
    if (name && value) out.emplace_back(ascii_lower(*name), *value);
  }
  return out;
}

// Bounds the recursion in body(), since the nesting comes from the server and each level uses
// stack. The outermost part has depth 0, so depth 48 is still read and 49 is not.
constexpr size_t kMaxBodyDepth = 48;

// The fields are positional and the list may stop after any of them, so each step first checks
// that an item is left. i moves on even when an item has an unexpected type, which keeps the later
// fields aligned.
void read_extensions(const std::vector<Value>& items, size_t i, BodyPart& part, bool multipart) {
  // Single parts: md5 first; multiparts start with their parameters (read by the caller).
  if (!multipart && i < items.size()) part.md5 = items[i++].as_nstring();
  if (i < items.size()) {
    const Value& d = items[i++];
    if (d.is_list() && !d.list.empty()) {
      if (auto type = textual(d.list[0])) part.disposition = ascii_lower(*type);
      if (d.list.size() > 1) part.disposition_params = param_list(d.list[1]);
    }
  }
  if (i < items.size()) {
    const Value& l = items[i++];
    if (l.is_list()) {
      for (const auto& x : l.list) {
        if (auto t = textual(x)) part.language.push_back(*t);
      }
    } else if (auto t = textual(l)) {
      part.language.push_back(*t);
    }
  }
  if (i < items.size()) part.location = items[i++].as_nstring();
}

// Reads one part and recurses into its children. A leading list marks a multipart, since a single
// part starts with its type string: (("text" ...) ("text" ...) "mixed") gives type multipart, two
// parts and subtype mixed.
std::optional<BodyPart> body(const Value& v, size_t depth) {
  if (!v.is_list() || v.list.empty() || depth > kMaxBodyDepth) return std::nullopt;
  const auto& items = v.list;
  BodyPart part;
  if (items[0].is_list()) {
    part.type = "multipart";
    size_t i = 0;
    while (i < items.size() && items[i].is_list()) {
      auto child = body(items[i], depth + 1);
      // One unreadable child rejects the whole multipart, so positions in parts match the order
      // the server sent.
      if (!child) return std::nullopt;
      part.parts.push_back(std::move(*child));
      ++i;
    }
    if (i < items.size()) {
      auto sub = textual(items[i]);
      if (!sub) return std::nullopt;
      part.subtype = ascii_lower(*sub);
      ++i;
    }
    if (i < items.size()) part.params = param_list(items[i++]);
    read_extensions(items, i, part, true);
    return part;
  }
  if (items.size() < 7) return std::nullopt;
  auto type = textual(items[0]);
  auto subtype = textual(items[1]);
  if (!type || !subtype) return std::nullopt;
  part.type = ascii_lower(*type);
  part.subtype = ascii_lower(*subtype);
  part.params = param_list(items[2]);
  part.id = items[3].as_nstring();
  part.description = items[4].as_nstring();
  if (auto enc = textual(items[5])) part.encoding = ascii_lower(*enc);
  if (items[6].is_number()) part.size = items[6].number;
  size_t i = 7;
  const bool message = part.type == "message" && (part.subtype == "rfc822" || part.subtype == "global");
  // An attached message has its envelope at 7, its body at 8 and its line count at 9. Without both
  // lists, the items from 7 on are read as extensions.
  if (message && items.size() >= 9 && items[7].is_list() && items[8].is_list()) {
    part.envelope = items[i];
    auto inner = body(items[i + 1], depth + 1);
    // Unlike in a multipart, an unreadable inner body only leaves parts empty.
    if (inner) part.parts.push_back(std::move(*inner));
    i += 2;
    if (i < items.size() && items[i].is_number()) part.lines = items[i++].number;
  } else if (part.type == "text") {
    // If the line count is missing, i stays at 7 and that item is read as the md5.
    if (i < items.size() && items[i].is_number()) part.lines = items[i++].number;
  }
  read_extensions(items, i, part, false);
  return part;
}

// Accepts one to ten digits, which cannot overflow the 64-bit sum; the range test then refuses
// 4294967296 and up. out is written only on success.
bool parse_u32(std::string_view t, uint32_t& out) {
  if (t.empty() || t.size() > 10) return false;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

std::optional<ListEntry> decode_list(const Response& r) {
  if (r.type != ResponseType::Untagged || (r.name != "LIST" && r.name != "LSUB")) return std::nullopt;
  if (r.data.size() < 3 || !r.data[0].is_list()) return std::nullopt;
  ListEntry e;
  for (const auto& a : r.data[0].list) {
    if (a.type != Value::Type::Atom) return std::nullopt;
    e.attributes.push_back(a.text);
  }
  if (r.data[1].is_nil()) {
    e.delimiter = std::nullopt;
  } else if (r.data[1].type == Value::Type::String || r.data[1].type == Value::Type::Atom) {
    e.delimiter = r.data[1].text;
  } else {
    return std::nullopt;
  }
  auto name = textual(r.data[2]);
  if (!name) return std::nullopt;
  e.name = *name;
  return e;
}

std::optional<uint64_t> StatusEntry::item(std::string_view name) const {
  for (const auto& [k, v] : items) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::optional<StatusEntry> decode_status(const Response& r) {
  if (r.type != ResponseType::Untagged || r.name != "STATUS" || r.data.size() != 2) return std::nullopt;
  auto mailbox = textual(r.data[0]);
  if (!mailbox || !r.data[1].is_list()) return std::nullopt;
  StatusEntry e;
  e.mailbox = *mailbox;
  const auto& l = r.data[1].list;
  // A last name without a value is ignored, but a name that is not an atom or a value that is not
  // a number rejects the reply.
  for (size_t i = 0; i + 1 < l.size(); i += 2) {
    if (l[i].type != Value::Type::Atom || !l[i + 1].is_number()) return std::nullopt;
    e.items.emplace_back(ascii_upper(l[i].text), l[i + 1].number);
  }
  return e;
}

// A SEARCH without hits gives an empty vector, which is different from the none of a malformed or
// other response.
std::optional<std::vector<uint32_t>> decode_search(const Response& r) {
  if (r.type != ResponseType::Untagged || r.name != "SEARCH") return std::nullopt;
  std::vector<uint32_t> out;
  for (const auto& v : r.data) {
    if (v.is_list()) continue;  // (MODSEQ n) from servers that add it
    auto n = v.as_u32();
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  out.insert(out.end(), r.numbers.begin(), r.numbers.end());
  return out;
}

std::optional<std::string> BodyPart::param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::optional<BodyPart> decode_body_structure(const Value& v) { return body(v, 0); }

namespace {

// Shared by both decode_fetch() overloads. All checks run before a value is taken, so the overload
// that moves leaves r untouched when it returns none. The even length guarantees a value after
// each name, which keeps l[i + 1] in range in the callers.
bool fetch_shaped(const Response& r) {
  if (r.type != ResponseType::Untagged || r.name != "FETCH" || !r.number) return false;
  if (r.data.size() != 1 || !r.data[0].is_list()) return false;
  const auto& l = r.data[0].list;
  if (l.size() % 2 != 0) return false;
  for (size_t i = 0; i < l.size(); i += 2) {
    if (l[i].type != Value::Type::Atom) return false;
  }
  return true;
}

}  // namespace

std::optional<FetchEntry> decode_fetch(const Response& r) {
  if (!fetch_shaped(r)) return std::nullopt;
  const auto& l = r.data[0].list;
  FetchEntry e;
  e.seq = *r.number;
  for (size_t i = 0; i < l.size(); i += 2) e.items.emplace_back(ascii_upper(l[i].text), l[i + 1]);
  return e;
}

std::optional<FetchEntry> decode_fetch(Response&& r) {
  if (!fetch_shaped(r)) return std::nullopt;
  auto& l = r.data[0].list;
  FetchEntry e;
  e.seq = *r.number;
  for (size_t i = 0; i < l.size(); i += 2) e.items.emplace_back(ascii_upper(l[i].text), std::move(l[i + 1]));
  return e;
}

// Names can be compared exactly because decode_fetch() has put them in upper case. A replaced item
// keeps its place in the list.
void merge_fetch(FetchEntry& entry, FetchEntry&& later) {
  for (auto& [name, value] : later.items) {
    auto it = std::find_if(entry.items.begin(), entry.items.end(), [&name = name](const auto& item) {
      return item.first == name;
    });
    if (it != entry.items.end()) it->second = std::move(value);
    else entry.items.emplace_back(std::move(name), std::move(value));
  }
}

const Value* FetchEntry::find(std::string_view name) const {
  for (const auto& [k, v] : items) {
    if (k == name) return &v;
  }
  return nullptr;
}

std::optional<uint32_t> FetchEntry::uid() const {
  const Value* v = find("UID");
  return v ? v->as_u32() : std::nullopt;
}

// None means that FLAGS is absent or not a list; an empty vector means a message without flags.
std::optional<std::vector<std::string>> FetchEntry::flags() const {
  const Value* v = find("FLAGS");
  if (!v || !v->is_list()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& f : v->list) {
    if (f.type == Value::Type::Atom) out.push_back(f.text);
  }
  return out;
}

std::optional<uint32_t> FetchEntry::rfc822_size() const {
  const Value* v = find("RFC822.SIZE");
  return v ? v->as_u32() : std::nullopt;
}

std::optional<std::string> FetchEntry::internal_date() const {
  const Value* v = find("INTERNALDATE");
  if (!v || v->type != Value::Type::String) return std::nullopt;
  return v->text;
}

std::optional<BodyPart> FetchEntry::body_structure() const {
  const Value* v = find("BODYSTRUCTURE");
  if (!v) v = find("BODY");
  return v ? decode_body_structure(*v) : std::nullopt;
}

// An exact match comes first. The fallback covers only three whole sections, so a partial name
// such as BODY[TEXT]<0> has none.
std::optional<std::string> FetchEntry::section(std::string_view name) const {
  const Value* v = find(name);
  if (!v) {
    // The older names of the same sections.
    if (name == "BODY[]") v = find("RFC822");
    else if (name == "BODY[HEADER]") v = find("RFC822.HEADER");
    else if (name == "BODY[TEXT]") v = find("RFC822.TEXT");
  }
  if (!v) return std::nullopt;
  if (v->type == Value::Type::String) return v->text;
  // NIL counts as an empty section, while an absent one gives none.
  if (v->is_nil()) return std::string();
  return std::nullopt;
}

// Looks at both ends, since a range may be written high to low, as in 320:319. An empty set gives
// 0, which parse_uid_set() does not accept as a UID.
uint32_t UidSet::highest() const {
  uint32_t h = 0;
  for (const auto& [lo, hi] : ranges) h = std::max(h, std::max(lo, hi));
  return h;
}

std::vector<uint32_t> UidSet::values() const {
  std::vector<uint32_t> out;
  for (const auto& [lo, hi] : ranges) {
    const uint32_t a = std::min(lo, hi), b = std::max(lo, hi);
    // A set from a server is bounded only by what it sends: cap the expansion.
    for (uint64_t u = a; u <= b && out.size() < (1u << 20); ++u) out.push_back(static_cast<uint32_t>(u));
  }
  return out;
}

std::optional<UidSet> parse_uid_set(std::string_view text) {
  UidSet set;
  size_t i = 0;
  // After a trailing comma i equals size(), and the <= lets that empty item be parsed and refused,
  // as for an empty text. "304,319:320" gives 304..304 and 319..320, and i then ends at 12, past
  // the size of 11.
  while (i <= text.size()) {
    size_t comma = text.find(',', i);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view item = text.substr(i, comma - i);
    const size_t colon = item.find(':');
    uint32_t lo = 0, hi = 0;
    if (colon == std::string_view::npos) {
      if (!parse_u32(item, lo) || lo == 0) return std::nullopt;
      hi = lo;
    } else {
      if (!parse_u32(item.substr(0, colon), lo) || !parse_u32(item.substr(colon + 1), hi) || lo == 0 || hi == 0) {
        return std::nullopt;
      }
    }
    set.ranges.emplace_back(lo, hi);
    i = comma + 1;
  }
  return set;
}

std::optional<AppendUid> decode_appenduid(const ResponseCode& code) {
  if (code.name != "APPENDUID" || code.args.size() != 2) return std::nullopt;
  auto validity = code.args[0].as_u32();
  auto set = textual(code.args[1]);
  if (!validity || !set) return std::nullopt;
  auto uids = parse_uid_set(*set);
  if (!uids) return std::nullopt;
  return AppendUid{*validity, std::move(*uids)};
}

std::optional<CopyUid> decode_copyuid(const ResponseCode& code) {
  if (code.name != "COPYUID" || code.args.size() != 3) return std::nullopt;
  auto validity = code.args[0].as_u32();
  auto src = textual(code.args[1]);
  auto dst = textual(code.args[2]);
  if (!validity || !src || !dst) return std::nullopt;
  auto source = parse_uid_set(*src);
  auto destination = parse_uid_set(*dst);
  if (!source || !destination) return std::nullopt;
  return CopyUid{*validity, std::move(*source), std::move(*destination)};
}

std::vector<std::string> capability_names(const Response& r) {
  std::vector<std::string> out;
  const std::vector<Value>* values = nullptr;
  // An untagged CAPABILITY is read from its data; otherwise the response code is used, whatever
  // the response type. With neither, the result is empty.
  if (r.type == ResponseType::Untagged && r.name == "CAPABILITY") values = &r.data;
  else if (r.code && r.code->name == "CAPABILITY") values = &r.code->args;
  if (!values) return out;
  for (const auto& v : *values) {
    if (v.type == Value::Type::Atom || v.type == Value::Type::Number) out.push_back(v.text);
  }
  return out;
}

std::set<std::string> capability_set(const std::vector<std::string>& names) {
  std::set<std::string> out;
  for (const auto& n : names) {
    std::string upper = ascii_upper(n);
    // rfind at position 0 tests the prefix only. It needs the upper-case copy so that auth=plain
    // is left out too.
    if (upper.rfind("AUTH=", 0) == 0) continue;
    out.insert(std::move(upper));
  }
  return out;
}

}  // namespace pelora::mail::imap
