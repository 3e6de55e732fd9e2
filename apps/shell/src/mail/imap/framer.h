#pragma once
#include <cstddef>
#include <string>

#include "mail/imap/limits.h"

namespace pelora::mail::imap {

// Cuts the bytes a server sends into complete responses: a response is one line, or several
// lines joined by literals ("{n}" at a line's end followed by n bytes). Bytes are appended with
// feed(); next() hands out one complete raw response at a time.
//
// The one response whose single line may rightly pass the line limit is an untagged SEARCH (the
// UIDs of a large folder): it is handed out in pieces instead, each ending after a space, the
// first beginning with "* SEARCH ", the last with the line end.
class ResponseFramer {
 public:
  enum class State { Complete, NeedMore, TooLarge, Piece, LastPiece };

  explicit ResponseFramer(Limits limits = {}) : limits_(limits) {}

  void feed(const char* data, size_t size) { buf_.append(data, size); }
  // Takes the next complete response (CR LF included) into `out`.
  State next(std::string& out);

  // Bytes of a literal announced but not yet received (0 outside a literal).
  uint64_t literal_pending() const { return literal_left_; }
  // Bytes received but not yet handed out.
  size_t buffered() const { return buf_.size() - begin_; }
  // The literal limit may be tightened for one exchange (for example to a message's known size).
  void set_max_literal(uint64_t n) { limits_.max_literal = n; }
  const Limits& limits() const { return limits_; }

 private:
  void reset_scan();
  bool at_search_line() const;
  // Hands out the response's bytes up to and including the last space received.
  State piece(std::string& out);
  void consume(size_t end);

  Limits limits_;
  std::string buf_;
  size_t begin_ = 0;        // start of the response being framed
  size_t line_start_ = 0;   // start of the current line segment
  size_t scan_ = 0;         // where the search for the line end goes on
  uint64_t literal_left_ = 0;
  bool pieces_ = false;  // a long SEARCH line is being handed out in pieces
};

// When `line` (without its line end) ends with a literal marker {n}, {n+} or ~{n}, its length n.
// Sets `too_large` for a marker whose number does not fit.
bool literal_marker(std::string_view line, uint64_t& n, bool& too_large);

}  // namespace pelora::mail::imap
