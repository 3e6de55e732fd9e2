/*
 * Turns UID lists into IMAP sets and sends the commands that flag, search, copy, move and expunge
 * with them. The commands sent here go through run_ok, which makes one MailError of a refusal or a
 * broken connection, so callers just pass errors on. Apart from move_messages, which selects its
 * source itself, the functions act on the folder the caller has already selected. The overloads
 * taking several sets send them one at a time and stop at the first failure, leaving earlier sets
 * done.
 */
#include "mail/messages/operations.h"

#include "mail/folders/folders.h"
#include "mail/imap/decode.h"
#include "mail/imap/errors.h"

namespace pelora::mail {

Expected<std::string, MailError> uid_set(const std::vector<uint32_t>& uids) {
  if (uids.empty()) return unexpected(user_messages::no_messages_selected());
  std::string out;
  // Six characters per UID is only a first guess at the size; longer numbers make the string grow.
  out.reserve(uids.size() * 6);
  for (size_t i = 0; i < uids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(uids[i]);
  }
  return out;
}

Expected<std::vector<std::string>, MailError> uid_sets(const std::vector<uint32_t>& uids, size_t max_length) {
  if (uids.empty()) return unexpected(user_messages::no_messages_selected());
  std::vector<std::string> out(1);
  for (uint32_t uid : uids) {
    const std::string number = std::to_string(uid);
    // The 1 stands for the comma. With max_length 5, the UIDs 12, 34, 56 give "12,34" (2 + 1 + 2 =
    // 5 fits) and then "56". An empty set takes its first number whatever its length, so no empty
    // set is ever left behind.
    if (!out.back().empty() && out.back().size() + 1 + number.size() > max_length) out.emplace_back();
    if (!out.back().empty()) out.back() += ',';
    out.back() += number;
  }
  return out;
}

const char* imap_flag(Flag flag) {
  switch (flag) {
    case Flag::Seen: return "\\Seen";
    case Flag::Flagged: return "\\Flagged";
    case Flag::Answered: return "\\Answered";
  }
  // A value outside the three cases falls through to here and counts as \Seen.
  return "\\Seen";
}

std::string flag_query(bool on, std::string_view flag) {
  // SILENT asks the server not to send the changed flags back, which keeps the answer short for
  // large sets.
  return std::string(on ? "+" : "-") + "FLAGS.SILENT (" + std::string(flag) + ")";
}

asio::awaitable<Expected<imap::Completion, MailError>> run_ok(imap::Client& client, imap::Command command) {
  auto done = imap::expect_ok(co_await client.run(std::move(command)));
  if (!done) co_return unexpected(imap::from_imap_error(done.error()));
  co_return std::move(*done);
}

asio::awaitable<Expected<Done, MailError>> store_flags(imap::Client& client, const std::string& set,
                                                       const std::string& query) {
  auto done = co_await run_ok(client, imap::Command("UID STORE").raw(set).raw(query));
  if (!done) co_return unexpected(std::move(done).error());
  co_return Done{};
}

asio::awaitable<Expected<std::vector<uint32_t>, MailError>> search_uids(imap::Client& client, imap::Command command) {
  client.limit_command_bytes(64ull << 20);
  auto searched = co_await run_ok(client, std::move(command));
  // Reset before the error check, so a failed search does not leave the 64 MiB limit in force for
  // later commands.
  client.reset_command_bytes();
  if (!searched) co_return unexpected(std::move(searched).error());
  std::vector<uint32_t> hits;
  for (const auto& r : searched->untagged) {
    if (auto uids = imap::decode_search(r)) hits.insert(hits.end(), uids->begin(), uids->end());
  }
  co_return hits;
}

asio::awaitable<Expected<Done, MailError>> store_flags(imap::Client& client, const std::vector<std::string>& sets,
                                                       const std::string& query) {
  for (const auto& set : sets) {
    auto done = co_await store_flags(client, set, query);
    if (!done) co_return unexpected(std::move(done).error());
  }
  co_return Done{};
}

asio::awaitable<Expected<Done, MailError>> expunge_messages(Connection& connection, const std::vector<std::string>& sets) {
  // A plain EXPUNGE takes no set and clears the whole folder's marked messages, so one is enough
  // and the set passed is ignored. `sets` must not be empty, because front() is read.
  if (!connection.has_capability("UIDPLUS")) co_return co_await expunge_messages(connection, sets.front());
  for (const auto& set : sets) {
    auto done = co_await expunge_messages(connection, set);
    if (!done) co_return unexpected(std::move(done).error());
  }
  co_return Done{};
}

asio::awaitable<Expected<Done, MailError>> expunge_messages(Connection& connection, const std::string& set) {
  imap::Command command = connection.has_capability("UIDPLUS") ? imap::Command("UID EXPUNGE").raw(set)
                                                                : imap::Command("EXPUNGE");
  auto done = co_await run_ok(connection.client(), std::move(command));
  if (!done) co_return unexpected(std::move(done).error());
  co_return Done{};
}

asio::awaitable<Expected<Done, MailError>> move_messages(FrameSession& session, const std::string& source,
                                                         const std::vector<uint32_t>& uids, const std::string& target) {
  // Done before the comparison of the folders, so an empty list fails even when source and target
  // are the same.
  auto sets = uid_sets(uids);
  if (!sets) co_return unexpected(std::move(sets).error());
  if (source == target) co_return Done{};
  imap::Client& client = session.client();
  auto selected = co_await select_folder(client, source);
  if (!selected) co_return unexpected(std::move(selected).error());

  if (session.connection().has_capability("MOVE")) {
    // A repeated run does no harm here: UIDs already moved are gone from the source, and UID
    // commands pass over UIDs that do not exist.
    for (const auto& set : *sets) {
      auto moved = co_await run_ok(client, imap::Command("UID MOVE").raw(set).string(target));
      if (!moved) co_return unexpected(std::move(moved).error());
    }
    co_return Done{};
  }
  session.changes_ahead();
  // All sets are copied before any is flagged, so a COPY that fails halfway leaves every original
  // unmarked in the source.
  for (const auto& set : *sets) {
    auto copied = co_await run_ok(client, imap::Command("UID COPY").raw(set).string(target));
    if (!copied) co_return unexpected(std::move(copied).error());
  }
  auto flagged = co_await store_flags(client, *sets, kDeletedQuery);
  if (!flagged) co_return unexpected(std::move(flagged).error());
  co_return co_await expunge_messages(session.connection(), *sets);
}

}  // namespace pelora::mail
