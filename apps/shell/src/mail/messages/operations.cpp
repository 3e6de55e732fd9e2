#include "mail/messages/operations.h"

#include "mail/folders/folders.h"
#include "mail/imap/errors.h"

namespace pelora::mail {

Expected<std::string, MailError> uid_set(const std::vector<uint32_t>& uids) {
  if (uids.empty()) return unexpected(user_messages::no_messages_selected());
  std::string out;
  out.reserve(uids.size() * 6);
  for (size_t i = 0; i < uids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(uids[i]);
  }
  return out;
}

const char* imap_flag(Flag flag) {
  switch (flag) {
    case Flag::Seen: return "\\Seen";
    case Flag::Flagged: return "\\Flagged";
    case Flag::Answered: return "\\Answered";
  }
  return "\\Seen";
}

std::string flag_query(bool on, std::string_view flag) {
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

asio::awaitable<Expected<Done, MailError>> expunge_messages(Connection& connection, const std::string& set) {
  imap::Command command = connection.has_capability("UIDPLUS") ? imap::Command("UID EXPUNGE").raw(set)
                                                                : imap::Command("EXPUNGE");
  auto done = co_await run_ok(connection.client(), std::move(command));
  if (!done) co_return unexpected(std::move(done).error());
  co_return Done{};
}

asio::awaitable<Expected<Done, MailError>> move_messages(FrameSession& session, const std::string& source,
                                                         const std::vector<uint32_t>& uids, const std::string& target) {
  auto set = uid_set(uids);
  if (!set) co_return unexpected(std::move(set).error());
  if (source == target) co_return Done{};
  imap::Client& client = session.client();
  auto selected = co_await select_folder(client, source);
  if (!selected) co_return unexpected(std::move(selected).error());

  if (session.connection().has_capability("MOVE")) {
    auto moved = co_await run_ok(client, imap::Command("UID MOVE").raw(*set).string(target));
    if (!moved) co_return unexpected(std::move(moved).error());
    co_return Done{};
  }
  session.changes_ahead();
  auto copied = co_await run_ok(client, imap::Command("UID COPY").raw(*set).string(target));
  if (!copied) co_return unexpected(std::move(copied).error());
  auto flagged = co_await store_flags(client, *set, kDeletedQuery);
  if (!flagged) co_return unexpected(std::move(flagged).error());
  co_return co_await expunge_messages(session.connection(), *set);
}

}  // namespace pelora::mail
