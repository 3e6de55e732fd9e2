/*
 * Lists an account's folders, finds the folder for a role and selects folders, all over an open
 * IMAP session. list_folders is the centre: it sends LIST, assigns roles, stores path and role
 * pairs on the connection and, if asked, adds message counts with STATUS. folder_for_role answers
 * from that stored list and fills it first when there is none. select_folder turns the server's
 * replies into a MailboxState, and folders_command runs the full listing inside a session frame.
 */
#include "mail/folders/folders.h"

#include <limits>

#include "mail/folders/mailbox_name.h"
#include "mail/folders/roles.h"
#include "mail/imap/errors.h"
#include "mail/session/frame.h"
#include "mail/text.h"

namespace pelora::mail {
namespace {

// A missing number becomes 0, and one too large stops at the maximum: 4294967296 gives 4294967295,
// where a plain cast would give 0.
uint32_t clamp_u32(std::optional<uint64_t> v) {
  if (!v) return 0;
  return *v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                   : static_cast<uint32_t>(*v);
}

// The STATUS reply about `path` among a command's untagged responses; a lone STATUS reply when
// none names it exactly.
std::optional<imap::StatusEntry> status_for(const std::vector<imap::Response>& untagged, const std::string& path) {
  std::vector<imap::StatusEntry> found;
  for (const auto& r : untagged) {
    if (r.name != "STATUS") continue;
    if (auto s = imap::decode_status(r)) {
      if (s->mailbox == path) return s;
      found.push_back(std::move(*s));
    }
  }
  // One reply under another spelling of the name can still be taken as the answer. With two or
  // more, nothing shows which one belongs to `path`, so there is no result.
  if (found.size() == 1) return std::move(found.front());
  return std::nullopt;
}

// One item that isn't text voids the whole list rather than leaving a partial one. An empty list
// gives an empty vector, which is distinct from none.
std::optional<std::vector<std::string>> atom_list(const imap::Value& v) {
  if (!v.is_list()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : v.list) {
    if (!item.is_textual()) return std::nullopt;
    out.push_back(item.text);
  }
  return out;
}

// Keeps the full 64 bits, as HIGHESTMODSEQ needs; the other numeric codes go through code_u32.
std::optional<uint64_t> code_number(const imap::ResponseCode& code) {
  if (code.args.size() != 1 || !code.args[0].is_number()) return std::nullopt;
  return code.args[0].number;
}

std::optional<uint32_t> code_u32(const imap::ResponseCode& code) {
  if (code.args.size() != 1) return std::nullopt;
  return code.args[0].as_u32();
}

// Gathers the state from untagged responses in order, a later one replacing an earlier one of the
// same name. A numeric code whose argument can't be read sets its field back to none.
MailboxState mailbox_state(const imap::Completion& done) {
  MailboxState s;
  auto read_code = [&s](const imap::ResponseCode& code) {
    if (code.name == "UNSEEN") s.unseen = code_u32(code);
    else if (code.name == "UIDNEXT") s.uid_next = code_u32(code);
    else if (code.name == "UIDVALIDITY") s.uid_validity = code_u32(code);
    else if (code.name == "HIGHESTMODSEQ") s.highest_modseq = code_number(code);
    else if (code.name == "PERMANENTFLAGS" && code.args.size() == 1) s.permanent_flags = atom_list(code.args[0]);
  };
  for (const auto& r : done.untagged) {
    if (r.is_status()) {
      if (r.code) read_code(*r.code);
    } else if (r.number && r.name == "EXISTS") {
      s.exists = r.number;
    } else if (r.number && r.name == "RECENT") {
      s.recent = r.number;
    } else if (r.name == "FLAGS" && r.data.size() == 1) {
      s.flags = atom_list(r.data[0]);
    }
  }
  // Read last, so a code on the command's completion wins over the same code in an untagged
  // response.
  if (done.code) read_code(*done.code);
  return s;
}

}  // namespace

asio::awaitable<Expected<std::vector<Folder>, MailError>> list_folders(Connection& connection, bool with_counts) {
  imap::Client& client = connection.client();
  auto listed = imap::expect_ok(co_await client.run(imap::Command("LIST").string("").raw("*")));
  if (!listed) co_return unexpected(imap::from_imap_error(listed.error()));

  std::vector<ListedFolder> entries;
  for (const auto& r : listed->untagged) {
    if (r.name != "LIST") continue;
    // Entries that can't be decoded are left out; the rest of the listing goes on.
    if (auto e = imap::decode_list(r)) entries.push_back(listed_folder(*e));
  }
  // Works on the complete list and must come before the two loops below, since the cache and the
  // returned folders both copy their role from these entries.
  assign_roles(entries);

  std::vector<FolderRoleEntry> cache;
  cache.reserve(entries.size());
  for (const auto& e : entries) cache.push_back({e.path, e.role});
  // Replaced before any STATUS is sent, so the roles stay available even if counting then ends in
  // an error. A failed LIST returns earlier and leaves the previous cache as it was.
  connection.folders_cache = std::move(cache);

  std::vector<Folder> folders;
  folders.reserve(entries.size());
  for (const auto& e : entries) {
    Folder f;
    f.path = e.path;
    f.name = e.name;
    f.full_name = e.full_name;
    f.delimiter = e.delimiter;
    f.role = e.role;
    f.selectable = e.selectable;
    // Counting costs one STATUS exchange per selectable folder, each awaited before the next. A
    // refused STATUS is no error: the folder is still listed, without counts from the server.
    if (with_counts && e.selectable) {
      auto status = co_await client.run(imap::Command("STATUS").string(e.path).raw("(MESSAGES UNSEEN)"));
      if (!status) {
        // A broken connection ends the listing; a path that cannot be sent only loses its counts.
        MailError error = imap::from_imap_error(status.error());
        if (error.kind() == MailErrorKind::ConnectionLost) co_return unexpected(std::move(error));
      } else if (status->ok()) {
        if (auto s = status_for(status->untagged, e.path)) {
          f.total = clamp_u32(s->item("MESSAGES"));
          f.unread = clamp_u32(s->item("UNSEEN"));
        }
      }
    }
    folders.push_back(std::move(f));
  }
  co_return folders;
}

// An empty optional inside a success means that no folder has the role; an error means that the
// listing itself failed. If several folders share the role, the first in listing order is
// returned.
asio::awaitable<Expected<std::optional<std::string>, MailError>> folder_for_role(Connection& connection,
                                                                                 std::string role) {
  if (!connection.folders_cache) {
    // A successful listing sets folders_cache, which makes the dereference below valid. Counts are
    // skipped because only path and role are needed.
    auto listed = co_await list_folders(connection, false);
    if (!listed) co_return unexpected(std::move(listed).error());
  }
  for (const auto& e : *connection.folders_cache) {
    if (e.role == role) co_return std::optional<std::string>(e.path);
  }
  co_return std::optional<std::string>();
}

asio::awaitable<Expected<MailboxState, MailError>> select_folder(imap::Client& client, std::string path) {
  auto done = imap::expect_ok(co_await client.run(imap::Command("SELECT").string(path)));
  if (!done) {
    MailError error = imap::from_imap_error(done.error());
    // Any refusal of SELECT is reported as a missing folder, in place of the server's words. The
    // name is decoded because `path` is in the form sent to the server. Other kinds, such as
    // ConnectionLost, pass through unchanged.
    if (error.kind() == MailErrorKind::Refused) co_return unexpected(user_messages::folder_missing(decode_mailbox_name(path)));
    co_return unexpected(std::move(error));
  }
  co_return mailbox_state(*done);
}

asio::awaitable<Expected<std::vector<Folder>, MailError>> folders_command(Engine& engine, const Account& account) {
  // The work can return only Done or an error, so the list leaves it through this captured local,
  // which outlives the work because run_in_frame is awaited here. It is assigned only after a
  // successful listing.
  std::vector<Folder> folders;
  FrameWork work = [&folders](FrameSession& session) -> asio::awaitable<Expected<Done, MailError>> {
    auto listed = co_await list_folders(session.connection(), true);
    if (!listed) co_return unexpected(std::move(listed).error());
    folders = std::move(*listed);
    co_return Done{};
  };
  auto done = co_await run_in_frame(engine, account, {engine.caps.short_work, true}, std::move(work));
  if (!done) co_return unexpected(std::move(done).error());
  co_return std::move(folders);
}

}  // namespace pelora::mail
