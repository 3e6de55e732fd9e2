/*
 * Saves a draft by storing the new copy first and removing the old one afterwards, so a failure in
 * between leaves both drafts rather than neither. The message is built before the frame is
 * entered; inside it the Drafts folder is looked up, the bytes are appended, the new UID is
 * learned and the replaced message is cleared. The two UID searches read whichever folder is
 * selected, so they rely on the SELECT made ahead of them.
 */
#include "mail/messages/drafts.h"

#include <algorithm>
#include <string>

#include "mail/folders/folders.h"
#include "mail/imap/decode.h"
#include "mail/messages/append.h"
#include "mail/messages/operations.h"
#include "mail/mime/build_message.h"
#include "mail/session/frame.h"

namespace pelora::mail {

namespace {

using Work = asio::awaitable<Expected<Done, MailError>>;

// Every UID of the SEARCH replies of a completion.
std::vector<uint32_t> search_hits(const imap::Completion& done) {
  // Replies that decode_search turns down are passed over, so an empty result means no hit, not a
  // failure.
  std::vector<uint32_t> hits;
  for (const auto& r : done.untagged) {
    if (auto uids = imap::decode_search(r)) hits.insert(hits.end(), uids->begin(), uids->end());
  }
  return hits;
}

// Whether message `uid` of the selected folder is still a draft.
asio::awaitable<Expected<bool, MailError>> still_a_draft(imap::Client& client, uint32_t uid) {
  // IMAP joins search keys with AND: `UID 42 DRAFT` names 42 only if that message exists and
  // carries \Draft. A UID that is gone gives an empty answer, not an error.
  auto searched = co_await run_ok(client, imap::Command("UID SEARCH").raw("UID " + std::to_string(uid) + " DRAFT"));
  if (!searched) co_return unexpected(std::move(searched).error());
  const auto hits = search_hits(*searched);
  co_return std::find(hits.begin(), hits.end(), uid) != hits.end();
}

}  // namespace

asio::awaitable<Expected<std::optional<uint32_t>, MailError>> find_by_message_id(imap::Client& client,
                                                                                 const std::string& message_id) {
  auto searched = co_await run_ok(client, imap::Command("UID SEARCH").raw("HEADER Message-ID").string(message_id));
  if (!searched) co_return unexpected(std::move(searched).error());
  const auto hits = search_hits(*searched);
  if (hits.empty()) co_return std::optional<uint32_t>{};
  // UIDs rise as messages are added, so the maximum is the newest copy when several share a
  // Message-ID: hits 12, 40, 31 give 40.
  co_return std::optional<uint32_t>{*std::max_element(hits.begin(), hits.end())};
}

asio::awaitable<Expected<std::optional<uint32_t>, MailError>> save_draft_command(Engine& engine,
                                                                                 const SaveDraftArgs& args) {
  auto built = build_message(args.msg, true);
  if (!built) co_return unexpected(std::move(built).error());

  std::optional<uint32_t> new_uid;
  FrameWork work = [&](FrameSession& session) -> Work {
    imap::Client& client = session.client();
    auto drafts = co_await folder_for_role(session.connection(), "drafts");
    if (!drafts) co_return unexpected(std::move(drafts).error());
    if (!*drafts) co_return unexpected(user_messages::no_drafts_folder());
    const std::string& folder = **drafts;

    // Has to come before the append, since a repeat of the work after it would store a second
    // draft.
    session.changes_ahead();
    auto appended = co_await append_message(client, folder, kDraftFlags, built->bytes);
    if (!appended) co_return unexpected(std::move(appended).error());
    new_uid = *appended;

    // Lets the UID search and the removal share one SELECT. With a UID from the append and no
    // draft to replace, none is sent.
    bool selected = false;
    auto select_drafts = [&]() -> Work {
      if (selected) co_return Done{};
      auto opened = co_await select_folder(client, folder);
      if (!opened) co_return unexpected(std::move(opened).error());
      selected = true;
      co_return Done{};
    };

    if (!new_uid) {
      auto opened = co_await select_drafts();
      if (!opened) co_return unexpected(std::move(opened).error());
      auto found = co_await find_by_message_id(client, built->message_id);
      if (!found) co_return unexpected(std::move(found).error());
      new_uid = *found;
    }

    // Equal UIDs mean the message found is the one to replace, so removing it would lose the draft
    // just saved. An empty new_uid differs from any set replace_uid: the old draft still goes, as
    // the append has succeeded by then.
    if (args.replace_uid && new_uid != args.replace_uid) {
      const uint32_t old_uid = *args.replace_uid;
      auto opened = co_await select_drafts();
      if (!opened) co_return unexpected(std::move(opened).error());
      auto draft = co_await still_a_draft(client, old_uid);
      if (!draft) co_return unexpected(std::move(draft).error());
      if (*draft) {
        const std::string set = std::to_string(old_uid);
        // The flag must come first, because an expunge removes only messages marked \Deleted.
        auto flagged = co_await store_flags(client, set, kDeletedQuery);
        if (!flagged) co_return unexpected(std::move(flagged).error());
        auto expunged = co_await expunge_messages(session.connection(), set);
        if (!expunged) co_return unexpected(std::move(expunged).error());
      }
    }
    co_return Done{};
  };
  auto done = co_await run_in_frame(engine, args.config, {engine.caps.long_work, false}, std::move(work));
  if (!done) co_return unexpected(std::move(done).error());
  co_return new_uid;
}

}  // namespace pelora::mail
