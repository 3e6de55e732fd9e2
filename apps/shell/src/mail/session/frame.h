#pragma once
#include <chrono>
#include <functional>

#include <asio/awaitable.hpp>

#include "mail/commands/records.h"
#include "mail/error.h"
#include "mail/expected.h"
#include "mail/mod.h"

// The frame every IMAP command of an account runs in: take the account's session slot and hold
// its lock for the whole run, make the session usable, run the work under the command's time
// cap, close the session on a time-out or a lost connection, and run once more on a new
// connection when a reused session turns out to be lost.
namespace pelora::mail {

struct FrameOptions {
  std::chrono::milliseconds cap;  // of the work alone; connecting does not count
  // Whether a lost reused session is replaced and the work run again (never for work that
  // stores a message: the first run may have stored it already).
  bool retry_when_lost = true;
};

// What one run of the work gets: the usable session and the end of its cap.
class FrameSession {
 public:
  FrameSession(Connection& connection, Clock::time_point deadline) : connection_(connection), deadline_(deadline) {}

  Connection& connection() { return connection_; }
  imap::Client& client() { return connection_.client(); }
  Clock::time_point deadline() const { return deadline_; }

  // Called by the work right before it sends a command whose change would be made twice if the
  // work ran again (a copy, an append; a flag change, a move or an expunge by UID comes out the
  // same when repeated). A run that fails after that is never repeated: the server may have done
  // the change before the connection broke.
  void changes_ahead() { changes_sent_ = true; }
  bool changes_sent() const { return changes_sent_; }

 private:
  Connection& connection_;
  Clock::time_point deadline_;
  bool changes_sent_ = false;
};

// The work of a command: talks to the server through `session` and keeps its result itself.
using FrameWork = std::function<asio::awaitable<Expected<Done, MailError>>(FrameSession& session)>;

// Runs `work` for `account` in the frame. The answer is the work's, or the error of making the
// session usable, or TimedOut naming the account's IMAP host as the account holds it.
asio::awaitable<Expected<Done, MailError>> run_in_frame(Engine& engine, const Account& account, FrameOptions options,
                                                        FrameWork work);

}  // namespace pelora::mail
