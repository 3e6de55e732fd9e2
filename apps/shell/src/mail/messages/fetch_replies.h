#pragma once
#include <vector>

#include "mail/imap/decode.h"
#include "mail/imap/response.h"

// The FETCH replies of one command, as the engine reads them.
namespace pelora::mail {

// One entry per message sequence number among the FETCH replies in `untagged`, in the order the
// numbers first appear. A server may answer about one message in several replies (and may add
// replies of its own, such as flag changes made by other clients): replies with the same number
// are merged, a later value of an item replacing an earlier one. The replies' values are moved
// out of `untagged`.
std::vector<imap::FetchEntry> fetch_replies(std::vector<imap::Response>& untagged);

}  // namespace pelora::mail
