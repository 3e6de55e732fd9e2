#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/imap/response.h"

// Typed readings of the responses the engine uses. Each returns none when the response does not
// have the expected shape, so a strange answer never turns into a wrong value.
namespace pelora::mail::imap {

// * LIST (\HasNoChildren \Sent) "/" "Sent Items"
struct ListEntry {
  std::vector<std::string> attributes;  // as sent, e.g. "\\HasNoChildren"
  std::optional<std::string> delimiter; // none for NIL
  std::string name;                     // the mailbox name exactly as sent (unescaped bytes)
};
std::optional<ListEntry> decode_list(const Response& r);

// * STATUS "INBOX" (MESSAGES 231 UNSEEN 7)
struct StatusEntry {
  std::string mailbox;
  std::vector<std::pair<std::string, uint64_t>> items;  // names upper case
  std::optional<uint64_t> item(std::string_view name) const;
};
std::optional<StatusEntry> decode_status(const Response& r);

// * SEARCH 2 84 882
std::optional<std::vector<uint32_t>> decode_search(const Response& r);

// One part of a BODYSTRUCTURE.
struct BodyPart {
  std::string type;     // lower case; "multipart" for a multipart
  std::string subtype;  // lower case
  std::vector<std::pair<std::string, std::string>> params;  // names lower case
  std::optional<std::string> id;
  std::optional<std::string> description;
  std::string encoding;  // lower case
  uint64_t size = 0;
  std::optional<uint64_t> lines;
  std::optional<Value> envelope;  // message/rfc822 only
  // The parts of a multipart, or the one body of an attached message.
  std::vector<BodyPart> parts;
  // Extension data.
  std::optional<std::string> md5;
  std::optional<std::string> disposition;  // lower case
  std::vector<std::pair<std::string, std::string>> disposition_params;
  std::vector<std::string> language;
  std::optional<std::string> location;

  bool is_multipart() const { return type == "multipart"; }
  std::optional<std::string> param(std::string_view name) const;  // name in lower case
};
std::optional<BodyPart> decode_body_structure(const Value& v);

// * 12 FETCH (UID 443 FLAGS (\Seen) RFC822.SIZE 4423 BODY[TEXT]<0> {120} ...)
struct FetchEntry {
  uint32_t seq = 0;
  std::vector<std::pair<std::string, Value>> items;  // item names upper case

  const Value* find(std::string_view name) const;
  std::optional<uint32_t> uid() const;
  std::optional<std::vector<std::string>> flags() const;
  std::optional<uint32_t> rfc822_size() const;
  std::optional<std::string> internal_date() const;
  std::optional<BodyPart> body_structure() const;
  // The content of a body section such as "BODY[]" or "BODY[TEXT]<0>" (name upper case); also
  // found when the server writes RFC822, RFC822.HEADER or RFC822.TEXT for it.
  std::optional<std::string> section(std::string_view name) const;
};
std::optional<FetchEntry> decode_fetch(const Response& r);
// The same, taking the values out of `r` (a whole message is not copied).
std::optional<FetchEntry> decode_fetch(Response&& r);

// Merges `later` (a second FETCH reply about the same message) into `entry`: its items are
// added, and an item both carry takes the later value.
void merge_fetch(FetchEntry& entry, FetchEntry&& later);

// A set of UIDs as in response codes: "304,319:320".
struct UidSet {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // each low..high
  uint32_t highest() const;
  std::vector<uint32_t> values() const;  // every UID, in the order written (ranges expanded)
};
std::optional<UidSet> parse_uid_set(std::string_view text);

// [APPENDUID 38505 3955]
struct AppendUid {
  uint32_t uid_validity = 0;
  UidSet uids;
};
std::optional<AppendUid> decode_appenduid(const ResponseCode& code);

// [COPYUID 38505 304,319:320 3956:3958]
struct CopyUid {
  uint32_t uid_validity = 0;
  UidSet source;
  UidSet destination;
};
std::optional<CopyUid> decode_copyuid(const ResponseCode& code);

// The capability names of an untagged CAPABILITY response or a [CAPABILITY ...] code.
std::vector<std::string> capability_names(const Response& r);

// The engine's capability set: names in ASCII upper case, AUTH= entries left out.
std::set<std::string> capability_set(const std::vector<std::string>& names);

}  // namespace pelora::mail::imap
