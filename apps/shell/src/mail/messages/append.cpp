/*
 * Stores one message with a single APPEND command and works out its UID from the completion. The
 * folder name is cleaned first, then sent with the flags and the message as a literal. A missing
 * UID is still a success.
 */
#include "mail/messages/append.h"

#include <algorithm>

#include "mail/imap/decode.h"
#include "mail/imap/errors.h"

namespace pelora::mail {

std::string append_folder(std::string_view folder) {
  std::string out;
  out.reserve(folder.size());
  for (char c : folder) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

asio::awaitable<Expected<std::optional<uint32_t>, MailError>> append_message(imap::Client& client,
                                                                             std::string_view folder,
                                                                             std::string_view flags,
                                                                             std::string_view message) {
  imap::Command command("APPEND");
  command.string(append_folder(folder)).raw("(" + std::string(flags) + ")").literal(message);
  auto done = imap::expect_ok(co_await client.run(std::move(command)));
  if (!done) {
    if (done.error().kind == imap::ClientError::Kind::Closed) {
      co_return unexpected(MailError::connection_lost("connection closed during APPEND"));
    }
    co_return unexpected(imap::from_imap_error(done.error()));
  }
  std::optional<uint32_t> uid;
  if (done->code) {
    if (auto appended = imap::decode_appenduid(*done->code); appended && !appended->uids.ranges.empty()) {
      // Only the last range counts, and its ends may come in either order: for 3,12:10 the last
      // range is 12:10 and the answer is 12.
      const auto [low, high] = appended->uids.ranges.back();
      uid = std::max(low, high);
    }
  }
  co_return uid;
}

}  // namespace pelora::mail
