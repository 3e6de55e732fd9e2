/*
 * Runs tagged commands over a byte stream and sorts what the server sends back. run writes a
 * command piece by piece, reads responses through read_framed, and passes tagged and untagged ones
 * to route, which collects them in the Completion or sets them aside. What outlives a command is
 * the abandoned and stale tags, the notices, and usable_, which is never set back to true once it
 * is false. A single framer, read buffer and byte count serve all reads, so commands must not
 * overlap.
 */
#include "mail/imap/client.h"

#include "mail/imap/parser.h"

#include <algorithm>

namespace pelora::mail::imap {

std::string ClientError::describe() const {
  switch (kind) {
    case Kind::Io: return "input/output failure: " + (text.empty() ? ec.message() : text);
    case Kind::Closed: return "connection closed";
    case Kind::TimedOut: return "timed out";
    case Kind::Protocol: return "protocol error: " + text;
    case Kind::InvalidInput: return text;
    case Kind::Refused: return text;
  }
  return text;
}

// The timer is built from the transport's socket, so the transport must not be null and transport_
// must stay declared before deadline_timer_.
Client::Client(std::unique_ptr<Transport> transport, Limits limits)
    : transport_(std::move(transport)),
      deadline_timer_(transport_->socket()),
      limits_(limits),
      framer_(limits),
      read_buf_(64 * 1024),
      command_budget_(limits.max_command) {}

Client::~Client() = default;

// The time is kept twice: deadline_ stops a read or write from starting too late, and the timer is
// consulted about the result of one already started.
void Client::set_deadline(Clock::time_point at) {
  deadline_ = at;
  deadline_timer_.arm(at);
}

void Client::clear_deadline() {
  deadline_.reset();
  deadline_timer_.disarm();
}

void Client::close() {
  // From here on, write and run answer Closed without touching the socket.
  usable_ = false;
  std::error_code ignored;
  transport_->socket().close(ignored);
}

std::string Client::next_tag() const { return "a" + std::to_string(next_tag_); }

// Errors from writing do not pass through here, because after a failed write even a time-out makes
// the connection unusable.
ClientError Client::fail(ClientError e) {
  // A time-out leaves the stream in order; every other failure ends it.
  if (e.kind != ClientError::Kind::TimedOut) usable_ = false;
  return e;
}

asio::awaitable<ClientResult<ResponseFramer::State>> Client::read_framed(std::string& out) {
  for (;;) {
    // The framer is asked before the socket, so several responses that arrived in one read are
    // handed out one by one. Neither usable_ nor the deadline is looked at until it needs more
    // bytes.
    const auto state = framer_.next(out);
    switch (state) {
      case ResponseFramer::State::Complete:
      case ResponseFramer::State::Piece:
      case ResponseFramer::State::LastPiece:
        // Pieces of a long line count too, so splitting a response does not get it past the
        // budget. Only run sets the count back to zero.
        command_bytes_ += out.size();
        if (command_bytes_ > command_budget_) {
          co_return unexpected(fail({ClientError::Kind::Protocol, {}, "responses over the size limits"}));
        }
        co_return state;
      case ResponseFramer::State::TooLarge:
        co_return unexpected(fail({ClientError::Kind::Protocol, {}, "a response over the size limits"}));
      case ResponseFramer::State::NeedMore:
        break;
    }
    if (!usable_) co_return unexpected(ClientError{ClientError::Kind::Closed, {}, ""});
    if (deadline_ && Clock::now() >= *deadline_) co_return unexpected(fail({ClientError::Kind::TimedOut, {}, ""}));
    // The rest of a literal is sure to come: it is read in as large pieces as the buffer holds.
    const uint64_t pending = framer_.literal_pending();
    // The minimum is never more than the literal still owes, so the wait cannot hang on bytes the
    // server did not announce. With 1000 bytes pending it is 1000; with 200000 it is the buffer's
    // 65536.
    IoResult r = pending > 0 ? co_await transport_->read_at_least(asio::buffer(read_buf_),
                                                                   static_cast<size_t>(std::min<uint64_t>(pending, read_buf_.size())))
                             : co_await transport_->read_some(asio::buffer(read_buf_));
    // This may replace the error, so it has to come before the tests that tell a time-out from a
    // closed or failed stream.
    if (deadline_) r.ec = deadline_timer_.judge(r.ec);
    if (r.ec) {
      if (r.ec == asio::error::timed_out) co_return unexpected(fail({ClientError::Kind::TimedOut, r.ec, ""}));
      if (is_end_of_stream(r.ec)) co_return unexpected(fail({ClientError::Kind::Closed, r.ec, ""}));
      co_return unexpected(fail({ClientError::Kind::Io, r.ec, ""}));
    }
    framer_.feed(read_buf_.data(), r.bytes);
  }
}

asio::awaitable<ClientResult<std::string>> Client::read_raw_response() {
  std::string raw;
  auto state = co_await read_framed(raw);
  if (!state) co_return unexpected(std::move(state).error());
  // A caller of this method expects one whole response, so a line the framer hands out in pieces
  // is treated as too large.
  if (*state != ResponseFramer::State::Complete) {
    co_return unexpected(fail({ClientError::Kind::Protocol, {}, "a response over the size limits"}));
  }
  co_return raw;
}

namespace {

// Adds the numbers of one piece of a long SEARCH line to `out`. A "(MODSEQ n)" that servers may
// add is passed over. False for anything else.
bool read_search_piece(std::string_view piece, bool first, std::vector<uint32_t>& out, bool& in_list) {
  // Precondition: the first piece holds at least these nine characters.
  if (first) piece.remove_prefix(9);  // "* SEARCH "
  while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r')) piece.remove_suffix(1);
  while (!piece.empty()) {
    const size_t space = piece.find(' ');
    const std::string_view token = piece.substr(0, space);
    piece.remove_prefix(space == std::string_view::npos ? piece.size() : space + 1);
    if (token.empty()) continue;
    // "(MODSEQ 917)" arrives as two tokens: "(MODSEQ" opens the list and "917)" closes it. The
    // caller keeps in_list between pieces, so the list may be split across them. A number may not:
    // its halves would be read as two numbers.
    if (in_list || token.front() == '(') {
      in_list = token.back() != ')';
      continue;
    }
    uint64_t n = 0;
    for (char c : token) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + static_cast<uint64_t>(c - '0');
      // Checking after each digit keeps n small enough that the next multiplication cannot
      // overflow 64 bits. "4294967296" is refused at its last digit.
      if (n > UINT32_MAX) return false;
    }
    out.push_back(static_cast<uint32_t>(n));
  }
  return true;
}

}  // namespace

asio::awaitable<ClientResult<Response>> Client::read_response() {
  std::string raw;
  Response pieced;
  bool first = true, in_list = false;
  for (;;) {
    auto state = co_await read_framed(raw);
    if (!state) co_return unexpected(std::move(state).error());
    if (*state == ResponseFramer::State::Complete) break;
    // Only the numbers of a pieced line are kept, so its full text is never held at once or given
    // to the parser.
    if (!read_search_piece(raw, first, pieced.numbers, in_list)) {
      co_return unexpected(fail({ClientError::Kind::Protocol, {}, "a SEARCH response that holds more than numbers"}));
    }
    first = false;
    if (*state == ResponseFramer::State::LastPiece) {
      pieced.type = ResponseType::Untagged;
      pieced.name = "SEARCH";
      co_return std::move(pieced);
    }
  }
  auto parsed = parse_response_in_place(std::move(raw), limits_);
  if (!parsed) co_return unexpected(fail({ClientError::Kind::Protocol, {}, std::move(parsed).error()}));
  co_return std::move(*parsed);
}

asio::awaitable<ClientResult<Done>> Client::write(std::string_view bytes) {
  if (!usable_) co_return unexpected(ClientError{ClientError::Kind::Closed, {}, ""});
  // Unlike in read_framed, a deadline already past ends the connection here: run may have sent
  // earlier pieces of the same command.
  if (deadline_ && Clock::now() >= *deadline_) {
    usable_ = false;
    co_return unexpected(ClientError{ClientError::Kind::TimedOut, {}, ""});
  }
  IoResult r = co_await transport_->write_all(asio::buffer(bytes.data(), bytes.size()));
  if (deadline_) r.ec = deadline_timer_.judge(r.ec);
  if (r.ec) {
    // A command cut off while being written leaves the server reading garbage: never reuse.
    usable_ = false;
    if (r.ec == asio::error::timed_out) co_return unexpected(ClientError{ClientError::Kind::TimedOut, r.ec, ""});
    if (is_end_of_stream(r.ec)) co_return unexpected(ClientError{ClientError::Kind::Closed, r.ec, ""});
    co_return unexpected(ClientError{ClientError::Kind::Io, r.ec, ""});
  }
  co_return Done{};
}

// Example: a4 timed out and a5 is running. Untagged responses go to the notices until a4's
// completion arrives, and after that to a5's Completion. If a5 completes first, a4 becomes stale
// and the responses set aside during a5 are handed to a5.
ClientResult<bool> Client::route(Response& r, const std::string& tag, Completion& out, size_t& diverted) {
  if (r.type == ResponseType::Untagged) {
    // Until an abandoned command has completed, what arrives is its output.
    if (!abandoned_.empty()) {
      notices_.push_back(std::move(r));
      ++diverted;
    } else {
      out.untagged.push_back(std::move(r));
    }
    return false;
  }
  if (r.type == ResponseType::Tagged) {
    if (r.tag == tag) {
      if (!abandoned_.empty()) {
        // The server finished this command without ever finishing the abandoned ones: what was
        // set aside since this command began was this command's.
        stale_.insert(abandoned_.begin(), abandoned_.end());
        abandoned_.clear();
        // With 5 notices and 2 diverted, first is 3 and the last two move over. The minimum
        // prevents a wrap below zero when notices were discarded while the command ran.
        const size_t first = notices_.size() - std::min(diverted, notices_.size());
        for (size_t i = first; i < notices_.size(); ++i) out.untagged.push_back(std::move(notices_[i]));
        notices_.erase(notices_.begin() + static_cast<std::ptrdiff_t>(first), notices_.end());
      }
      out.status = *r.status;
      out.code = std::move(r.code);
      out.text = std::move(r.text);
      return true;
    }
    // With a3 and a4 both abandoned, a3's completion leaves a4 in the set, so responses are still
    // set aside, now counted afresh.
    if (abandoned_.erase(r.tag) > 0) {
      // From here on, what arrives belongs to the running command.
      diverted = 0;
      return false;
    }
    if (stale_.erase(r.tag) > 0) return false;
    return unexpected(fail({ClientError::Kind::Protocol, {}, "a completion for a command never sent"}));
  }
  // run deals with continuation requests itself before calling route, so they do not get this far
  // from there.
  return unexpected(fail({ClientError::Kind::Protocol, {}, "an unexpected continuation request"}));
}

asio::awaitable<ClientResult<Completion>> Client::run(Command command, ContinuationHandler on_continuation) {
  if (!usable_) co_return unexpected(ClientError{ClientError::Kind::Closed, {}, "the connection is not usable"});
  const std::string tag = next_tag();
  auto pieces = command.wire(tag);
  if (!pieces) co_return unexpected(ClientError{ClientError::Kind::InvalidInput, {}, std::move(pieces).error()});
  // The tag is used up only once the command has proved sendable; invalid input leaves both the
  // counter and the connection as they were.
  ++next_tag_;
  command_bytes_ = 0;
  if (observer_) {
    std::string text = command.name();
    if (text != "LOGIN" && text != "AUTHENTICATE") {
      text.clear();
      for (const auto& piece : *pieces) text += piece;
      // Removes the tag and the space after it: for "a7" that is three characters.
      text.erase(0, tag.size() + 1);
      if (text.ends_with("\r\n")) text.resize(text.size() - 2);
    }
    observer_(command.name(), text);
  }

  Completion completion;
  size_t diverted = 0;
  // Every piece but the last ends with a literal's announcement: the server must answer "+"
  // before the literal's bytes may follow (or refuse the command with its completion).
  for (size_t i = 0; i < pieces->size(); ++i) {
    auto written = co_await write((*pieces)[i]);
    if (!written) co_return unexpected(std::move(written).error());
    if (i + 1 == pieces->size()) break;
    for (;;) {
      auto r = co_await read_response();
      if (!r) {
        // The server waits for the literal: the connection cannot be used again.
        usable_ = false;
        co_return unexpected(std::move(r).error());
      }
      if (r->type == ResponseType::Continuation) break;
      auto done = route(*r, tag, completion, diverted);
      if (!done) co_return unexpected(std::move(done).error());
      // A completion in place of "+" ends the command, and the remaining pieces are not sent.
      if (*done) co_return completion;
    }
  }

  for (;;) {
    auto r = co_await read_response();
    if (!r) {
      // The command was sent whole: after a time-out its completion may still come and is then
      // skipped.
      if (r.error().kind == ClientError::Kind::TimedOut && usable_) abandoned_.insert(tag);
      co_return unexpected(std::move(r).error());
    }
    if (r->type == ResponseType::Continuation) {
      if (!on_continuation) {
        co_return unexpected(fail({ClientError::Kind::Protocol, {}, "an unexpected continuation request"}));
      }
      auto line = on_continuation(*r);
      if (!line) {
        // The server waits for an answer we will not give.
        usable_ = false;
        co_return unexpected(std::move(line).error());
      }
      // write takes only a view, so the line needs a local that lives until the write has
      // finished.
      const std::string answer = *line + "\r\n";
      auto written = co_await write(answer);
      if (!written) co_return unexpected(std::move(written).error());
      // Each further "+" calls the handler again, which allows exchanges of several steps.
      continue;
    }
    auto done = route(*r, tag, completion, diverted);
    if (!done) co_return unexpected(std::move(done).error());
    if (*done) co_return completion;
  }
}

// No continuation handler is passed, so a text such as IDLE, which the server answers with "+",
// ends in a protocol error and an unusable connection.
asio::awaitable<ClientResult<Completion>> Client::run_raw(std::string text) {
  co_return co_await run(Command(text));
}

}  // namespace pelora::mail::imap
