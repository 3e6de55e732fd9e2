/*
 * Fetches one whole message by UID and derives from it either the detail view or the content of
 * one attachment. Both commands go through fetch_message, which keeps the raw bytes in the
 * connection's cache, so an attachment opened after its message can often be served without a
 * second download. Flags are not cached with the bytes and are asked for separately when the
 * caller wants them. The parsing happens inside the frame, on bytes held by a shared pointer.
 */
#include "mail/messages/read.h"

#include "mail/folders/folders.h"
#include "mail/messages/fetch_replies.h"
#include "mail/messages/operations.h"
#include "mail/mime/detail.h"
#include "mail/mime/message.h"
#include "mail/session/frame.h"

namespace pelora::mail {

namespace {

// The first reply about `uid` (split replies merged); with `with_body`, the first that also
// carries the whole message.
std::optional<imap::FetchEntry> reply_about(std::vector<imap::Response>& untagged, uint32_t uid, bool with_body) {
  // fetch_replies moves the values out of `untagged`, so a completion can be asked only once.
  for (auto& reply : fetch_replies(untagged)) {
    if (reply.uid() != uid) continue;
    if (with_body) {
      // Servers may label the same content either way. A body that is not a string, such as NIL,
      // does not count, and the search goes on to the next reply.
      const imap::Value* body = reply.find("BODY[]");
      if (!body) body = reply.find("RFC822");
      if (!body || body->type != imap::Value::Type::String) continue;
    }
    return std::move(reply);
  }
  return std::nullopt;
}

// Takes the whole message out of a reply, leaving its other items.
std::string take_body(imap::FetchEntry& reply) {
  for (auto it = reply.items.begin(); it != reply.items.end(); ++it) {
    if (it->first == "BODY[]" || it->first == "RFC822") {
      std::string bytes = std::move(it->second.text);
      // Erasing invalidates the iterator, which is fine only because the function returns at once.
      reply.items.erase(it);
      return bytes;
    }
  }
  return {};
}

}  // namespace

asio::awaitable<Expected<FetchedMessage, MailError>> fetch_message(Connection& connection, const std::string& folder,
                                                                   uint32_t uid, bool with_flags) {
  imap::Client& client = connection.client();
  // Needed even when the bytes are cached: the SELECT supplies the UIDVALIDITY that is part of the
  // cache key, and the UID FETCH below works on the selected folder. A changed UIDVALIDITY means
  // the old UIDs may name other messages, so entries under the old value no longer match.
  auto selected = co_await select_folder(client, folder);
  if (!selected) co_return unexpected(std::move(selected).error());
  const uint32_t uid_validity = selected->uid_validity.value_or(0);
  const std::string uid_text = std::to_string(uid);

  if (const CachedMessage* cached = connection.message_cache.find(folder, uid_validity, uid)) {
    // The shared pointer is copied before the next co_await, so `cached` is not used again after a
    // suspension in which the cache might change.
    FetchedMessage out{cached->bytes, std::nullopt};
    // Without flags nothing more is asked: a message deleted meanwhile is still answered.
    if (!with_flags) co_return out;
    auto fetched = co_await run_ok(client, imap::Command("UID FETCH").raw(uid_text).raw(kFlagsItems));
    if (!fetched) co_return unexpected(std::move(fetched).error());
    out.attributes = reply_about(fetched->untagged, uid, false);
    if (!out.attributes) co_return unexpected(user_messages::message_gone());
    co_return out;
  }

  // On a miss the attributes are filled in whatever with_flags says; that argument matters only
  // for a cached message.
  auto fetched = co_await run_ok(client, imap::Command("UID FETCH").raw(uid_text).raw(kMessageItems));
  if (!fetched) co_return unexpected(std::move(fetched).error());
  auto reply = reply_about(fetched->untagged, uid, true);
  if (!reply) co_return unexpected(user_messages::message_gone());
  // The body leaves the reply here, so the attributes returned do not carry a second copy of it.
  // reply_about has already made sure there is a body to take.
  auto bytes = std::make_shared<const std::string>(take_body(*reply));
  connection.message_cache.put({folder, uid_validity, uid, bytes});
  co_return FetchedMessage{std::move(bytes), std::move(*reply)};
}

asio::awaitable<Expected<MessageDetail, MailError>> get_command(Engine& engine, const GetArgs& args) {
  // Stays empty until the work succeeds. The dereference at the end relies on this: the work
  // answers Done only after setting it, and a repeated run simply overwrites it.
  std::optional<MessageDetail> detail;
  FrameWork work = [&args, &detail](FrameSession& session) -> asio::awaitable<Expected<Done, MailError>> {
    auto fetched = co_await fetch_message(session.connection(), args.folder, args.uid, true);
    if (!fetched) co_return unexpected(std::move(fetched).error());
    const imap::FetchEntry* attributes = fetched->attributes ? &*fetched->attributes : nullptr;
    auto built = mime::build_message_detail(args.uid, *fetched->bytes, attributes);
    if (!built) co_return unexpected(std::move(built).error());
    detail = std::move(*built);
    co_return Done{};
  };
  auto done = co_await run_in_frame(engine, args.config, {engine.caps.long_work, true}, std::move(work));
  if (!done) co_return unexpected(std::move(done).error());
  co_return std::move(*detail);
}

asio::awaitable<Expected<std::string, MailError>> attachment_command(Engine& engine, const AttachmentArgs& args) {
  std::string content;
  FrameWork work = [&args, &content](FrameSession& session) -> asio::awaitable<Expected<Done, MailError>> {
    // A partId that names no attachment fails before anything is fetched.
    const auto index = mime::parse_part_id(args.part_id);
    if (!index) co_return unexpected(user_messages::attachment_not_found());
    // No flags are asked for, so a cached message needs only the SELECT.
    auto fetched = co_await fetch_message(session.connection(), args.folder, args.uid, false);
    if (!fetched) co_return unexpected(std::move(fetched).error());
    // `fetched` shares ownership of the bytes and outlives `message`, so they stay valid while the
    // attachment is taken out, whatever the cache holds.
    auto message = mime::ParsedMessage::parse_borrowed(*fetched->bytes);
    if (!message) co_return unexpected(mime::unreadable_message());
    auto found = mime::attachment_content(*message, *index);
    if (!found) co_return unexpected(std::move(found).error());
    content = std::move(*found);
    co_return Done{};
  };
  auto done = co_await run_in_frame(engine, args.config, {engine.caps.long_work, true}, std::move(work));
  if (!done) co_return unexpected(std::move(done).error());
  co_return std::move(content);
}

}  // namespace pelora::mail
