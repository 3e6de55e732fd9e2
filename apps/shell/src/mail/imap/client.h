#pragma once
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <asio/awaitable.hpp>

#include "mail/expected.h"
#include "mail/imap/command.h"
#include "mail/imap/framer.h"
#include "mail/imap/response.h"
#include "mail/net/io.h"

// The IMAP client: tagged commands over any byte stream, with their untagged responses.
//
// Runs on one strand. Commands run one after another; a command whose wait for its completion
// ran out of time stays known by its tag, and its late responses are set aside as notices
// instead of being read as the answer of the next command.
namespace pelora::mail::imap {

struct ClientError {
  enum class Kind {
    Io,            // the stream failed (ec)
    Closed,        // the server closed the connection
    TimedOut,      // the deadline passed
    Protocol,      // a response that breaks the protocol or the size limits
    InvalidInput,  // a string that cannot be sent (text: the invalid character's description)
    Refused,       // NO or BAD where OK was required (text: the refusal's description)
  };
  Kind kind = Kind::Protocol;
  std::error_code ec;
  std::string text;

  std::string describe() const;
};

// A tagged command's end: its status (OK, NO or BAD), response code and text, and the untagged
// responses that came while it ran.
struct Completion {
  Status status = Status::Ok;
  std::optional<ResponseCode> code;
  std::string text;
  std::vector<Response> untagged;

  bool ok() const { return status == Status::Ok; }
};

template <class T>
using ClientResult = Expected<T, ClientError>;

class Client {
 public:
  explicit Client(std::unique_ptr<Transport> transport, Limits limits = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Every read and write fails with TimedOut once `at` has passed, until the deadline is cleared.
  void set_deadline(Clock::time_point at);
  void clear_deadline();

  // One complete response, parsed (a greeting, for example). While a command runs, its bytes
  // count against the command's budget.
  asio::awaitable<ClientResult<Response>> read_response();
  // One complete response as received, not parsed.
  asio::awaitable<ClientResult<std::string>> read_raw_response();

  // Answers a continuation request ("+ ...") that the command itself did not cause; returns the
  // line to send (without CR LF). An error ends the command.
  using ContinuationHandler = std::function<ClientResult<std::string>(const Response&)>;

  // Runs one tagged command to its tagged completion. NO and BAD are completions, not errors.
  asio::awaitable<ClientResult<Completion>> run(Command command, ContinuationHandler on_continuation = {});
  // Sends a command text as it is (after its tag) and runs it.
  asio::awaitable<ClientResult<Completion>> run_raw(std::string text);

  // Tightens the largest literal accepted (for example to a message's known size and some slack)
  // until reset; never above the client's own limit.
  void limit_literals(uint64_t max) { framer_.set_max_literal(std::min(max, limits_.max_literal)); }
  void reset_literal_limit() { framer_.set_max_literal(limits_.max_literal); }

  // Untagged responses that belonged to no running command (those of an abandoned command).
  std::deque<Response>& notices() { return notices_; }
  void discard_notices() { notices_.clear(); }

  // False once the connection cannot carry another command (closed, failed, a command cut off
  // while it was being written).
  bool usable() const { return usable_; }
  Transport& transport() { return *transport_; }
  void close();

  // The tag the next command will carry.
  std::string next_tag() const;

  // Called with each command as it is sent: its name, and its whole text after the tag without
  // the final CR LF (literals included as sent). The text of LOGIN and AUTHENTICATE is their name
  // alone: their arguments may hold a password. For tests that check what an operation sends.
  using CommandObserver = std::function<void(const std::string& name, const std::string& text)>;
  void set_command_observer(CommandObserver observer) { observer_ = std::move(observer); }

  // Caps the bytes of all responses one command may receive (its untagged responses and its
  // completion together) until reset; never above the client's own limit. Going past it ends the
  // connection like any response over the limits.
  void limit_command_bytes(uint64_t max) { command_budget_ = std::min(max, limits_.max_command); }
  void reset_command_bytes() { command_budget_ = limits_.max_command; }

 private:
  asio::awaitable<ClientResult<Done>> write(std::string_view bytes);
  // The framer's next output: a complete response, or a piece of a long SEARCH line.
  asio::awaitable<ClientResult<ResponseFramer::State>> read_framed(std::string& out);
  ClientError fail(ClientError e);
  // Routes a response read while command `tag` runs. Returns true when it is that command's
  // tagged completion. `diverted` counts the untagged responses set aside as notices meanwhile.
  ClientResult<bool> route(Response& r, const std::string& tag, Completion& out, size_t& diverted);

  std::unique_ptr<Transport> transport_;
  StandingDeadline deadline_timer_;  // armed while deadline_ is set
  Limits limits_;
  ResponseFramer framer_;
  std::vector<char> read_buf_;
  std::optional<Clock::time_point> deadline_;
  uint64_t next_tag_ = 1;
  // Commands given up on after a time-out, whose completion is still awaited: what arrives before
  // it is theirs.
  std::set<std::string> abandoned_;
  // Commands given up on whose completion never came before a later command's: skipped if it
  // still comes.
  std::set<std::string> stale_;
  std::deque<Response> notices_;
  bool usable_ = true;
  CommandObserver observer_;
  uint64_t command_budget_;
  uint64_t command_bytes_ = 0;  // received by the running command so far
};

}  // namespace pelora::mail::imap
