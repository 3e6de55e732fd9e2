#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "mail/commands/records.h"
#include "mail/error.h"
#include "mail/expected.h"
#include "mail/imap/client.h"
#include "mail/session/frame.h"

// The IMAP operations that change messages, shared by the flag, move and delete commands and by
// the drafts. Each runs inside a command's frame on its open session.
namespace pelora::mail {

// The UIDs as IMAP's UID set: decimal, joined by commas in the caller's order, duplicates kept,
// no ranges (7, 3, 7 give "7,3,7"). An empty list fails with "No messages were selected.".
Expected<std::string, MailError> uid_set(const std::vector<uint32_t>& uids);

// The longest UID set one command carries. Servers refuse command lines past a limit of their
// own (often 64 KiB, fewer than 10,000 six-digit UIDs); a set of at most this many characters
// keeps a command under 8 KiB, which every server takes.
inline constexpr size_t kMaxUidSetLength = 8000;

// The same UIDs in the same order as UID sets of at most `max_length` characters each, one per
// command, each as uid_set writes it (a UID is never split across sets). An empty list fails as
// uid_set does.
Expected<std::vector<std::string>, MailError> uid_sets(const std::vector<uint32_t>& uids,
                                                      size_t max_length = kMaxUidSetLength);

// The IMAP system flag of a Flag: "\Seen", "\Flagged" or "\Answered".
const char* imap_flag(Flag flag);

// "+FLAGS.SILENT (<flag>)" when `on`, else "-FLAGS.SILENT (<flag>)".
std::string flag_query(bool on, std::string_view flag);

// The query that marks messages for removal.
inline constexpr char kDeletedQuery[] = "+FLAGS.SILENT (\\Deleted)";

// A command that must be answered OK: NO and BAD become Refused with the server's words, a
// string that cannot be sent Invalid, anything else ConnectionLost.
asio::awaitable<Expected<imap::Completion, MailError>> run_ok(imap::Client& client, imap::Command command);

// UID STORE <set> <query> on the selected folder; the FETCH replies it causes are discarded.
// Runs a UID SEARCH and answers the UIDs found, in the server's order. A large folder's answer
// is read in pieces (see imap::ResponseFramer); all of it together may take at most 64 MiB.
asio::awaitable<Expected<std::vector<uint32_t>, MailError>> search_uids(imap::Client& client, imap::Command command);

// Each set's STORE in turn; the first failure ends it.
asio::awaitable<Expected<Done, MailError>> store_flags(imap::Client& client, const std::vector<std::string>& sets,
                                                       const std::string& query);
asio::awaitable<Expected<Done, MailError>> store_flags(imap::Client& client, const std::string& set,
                                                       const std::string& query);

// Removes the messages of the selected folder that carry \Deleted: with UIDPLUS only those of
// `set` (UID EXPUNGE); without it every one (EXPUNGE), which is what \Deleted means in IMAP, also
// for messages another client marked.
asio::awaitable<Expected<Done, MailError>> expunge_messages(Connection& connection, const std::string& set);
// With UIDPLUS one UID EXPUNGE per set; without, one plain EXPUNGE.
asio::awaitable<Expected<Done, MailError>> expunge_messages(Connection& connection, const std::vector<std::string>& sets);

// Moves messages from `source` to `target`. Nothing happens (nothing is sent) when the two paths
// are the same bytes. With MOVE: SELECT and UID MOVE. Without it: SELECT, UID COPY, then the
// originals marked \Deleted and expunged; copies made before a later step failed stay in the
// target. A copy is announced to the frame first: a run that broke after it is not repeated,
// since a second copy would duplicate the messages.
asio::awaitable<Expected<Done, MailError>> move_messages(FrameSession& session, const std::string& source,
                                                         const std::vector<uint32_t>& uids, const std::string& target);

}  // namespace pelora::mail
