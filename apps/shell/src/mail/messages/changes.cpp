/*
 * Carries out the short mailbox commands: changing a flag, moving, deleting and listing unread
 * Inbox mail. Each command wraps its IMAP steps in a FrameWork closure, and short_frame() runs it
 * in a session frame under the short work cap. Inside a closure the steps run in order and the
 * first error ends it, so a later step can rely on the earlier ones.
 */
#include "mail/messages/changes.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "mail/folders/folders.h"
#include "mail/imap/decode.h"
#include "mail/messages/operations.h"
#include "mail/session/frame.h"

namespace pelora::mail {

namespace {

using Work = asio::awaitable<Expected<Done, MailError>>;

asio::awaitable<Expected<Done, MailError>> short_frame(Engine& engine, const Account& account, FrameWork work) {
  co_return co_await run_in_frame(engine, account, {engine.caps.short_work, true}, std::move(work));
}

}  // namespace

asio::awaitable<Expected<Done, MailError>> flags_command(Engine& engine, const FlagsArgs& args) {
  // The closure holds `args` by reference. That works because the command awaits the frame before
  // it returns, but the caller must keep `args` alive until the command has finished.
  FrameWork work = [&args](FrameSession& session) -> Work {
    auto sets = uid_sets(args.uids);
    if (!sets) co_return unexpected(std::move(sets).error());
    auto selected = co_await select_folder(session.client(), args.folder);
    if (!selected) co_return unexpected(std::move(selected).error());
    co_return co_await store_flags(session.client(), *sets, flag_query(args.on, imap_flag(args.flag)));
  };
  co_return co_await short_frame(engine, args.config, std::move(work));
}

asio::awaitable<Expected<Done, MailError>> move_command(Engine& engine, const MoveArgs& args) {
  FrameWork work = [&args](FrameSession& session) -> Work {
    co_return co_await move_messages(session, args.folder, args.uids, args.target);
  };
  co_return co_await short_frame(engine, args.config, std::move(work));
}

asio::awaitable<Expected<Done, MailError>> delete_command(Engine& engine, const DeleteArgs& args) {
  FrameWork work = [&args](FrameSession& session) -> Work {
    // The UIDs are checked before the trash folder is looked up, so a bad list fails before any of
    // this closure's server requests, even when the messages would only be moved.
    auto sets = uid_sets(args.uids);
    if (!sets) co_return unexpected(std::move(sets).error());
    auto trash = co_await folder_for_role(session.connection(), "trash");
    if (!trash) co_return unexpected(std::move(trash).error());
    // A path differing only in letter case is another folder.
    if (*trash && **trash != args.folder) co_return co_await move_messages(session, args.folder, args.uids, **trash);

    // Reached when there is no trash folder or the messages are already in it, so they are removed
    // for good. They must carry the deleted flag before the expunge; if flagging fails, the
    // expunge is not attempted.
    auto selected = co_await select_folder(session.client(), args.folder);
    if (!selected) co_return unexpected(std::move(selected).error());
    auto flagged = co_await store_flags(session.client(), *sets, kDeletedQuery);
    if (!flagged) co_return unexpected(std::move(flagged).error());
    co_return co_await expunge_messages(session.connection(), *sets);
  };
  co_return co_await short_frame(engine, args.config, std::move(work));
}

// Sorting puts the highest UIDs first and brings duplicates together, as unique() needs. The count
// is taken before the list is cut: hits 7, 9, 7, 3 give unread 3 and UIDs 9, 7, 3, and a
// kUnseenUidsShown of 2 would leave 9, 7 with unread still 3.
UnseenInbox unseen_inbox(std::vector<uint32_t> hits) {
  std::sort(hits.begin(), hits.end(), std::greater<>());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  UnseenInbox out;
  out.unread = static_cast<uint32_t>(std::min<size_t>(hits.size(), std::numeric_limits<uint32_t>::max()));
  if (hits.size() > kUnseenUidsShown) hits.resize(kUnseenUidsShown);
  out.uids = std::move(hits);
  return out;
}

asio::awaitable<Expected<UnseenInbox, MailError>> unseen_command(Engine& engine, const Account& account) {
  UnseenInbox answer;
  FrameWork work = [&answer](FrameSession& session) -> Work {
    // The Inbox by IMAP's own name, whatever folder the listing gave the inbox role.
    auto selected = co_await select_folder(session.client(), "INBOX");
    if (!selected) co_return unexpected(std::move(selected).error());
    auto hits = co_await search_uids(session.client(), imap::Command("UID SEARCH").raw("UNSEEN UNDELETED"));
    if (!hits) co_return unexpected(std::move(hits).error());
    // Written only after both the selection and the search succeeded; the command reads it once
    // the frame has reported success.
    answer = unseen_inbox(std::move(*hits));
    co_return Done{};
  };
  auto done = co_await short_frame(engine, account, std::move(work));
  if (!done) co_return unexpected(std::move(done).error());
  co_return std::move(answer);
}

}  // namespace pelora::mail
