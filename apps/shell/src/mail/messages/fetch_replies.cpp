/*
 * Folds a command's untagged FETCH replies into one entry per sequence number, using a map from
 * number to output slot.
 */
#include "mail/messages/fetch_replies.h"

#include <unordered_map>

namespace pelora::mail {

std::vector<imap::FetchEntry> fetch_replies(std::vector<imap::Response>& untagged) {
  std::vector<imap::FetchEntry> out;
  std::unordered_map<uint32_t, size_t> index_of;
  for (auto& r : untagged) {
    if (r.name != "FETCH") continue;
    auto entry = imap::decode_fetch(std::move(r));
    if (!entry) continue;
    // For numbers 5, 7, 5 the third emplace adds nothing and yields slot 0, where the reply is
    // merged.
    auto [it, added] = index_of.emplace(entry->seq, out.size());
    if (added) out.push_back(std::move(*entry));
    else imap::merge_fetch(out[it->second], std::move(*entry));
  }
  return out;
}

}  // namespace pelora::mail
