#pragma once
#include <cstddef>
#include <string>

#include "mail/imap/limits.h"

namespace pelora::mail::imap {

// Cuts the bytes a server sends into complete responses: a response is one line, or several
// lines joined by literals ("{n}" at a line's end followed by n bytes). Bytes are appended with
// feed(); next() hands out one complete raw response at a time.
class ResponseFramer {
 public:
  enum class State { Complete, NeedMore, TooLarge };

  explicit ResponseFramer(Limits limits = {}) : limits_(limits) {}

  void feed(const char* data, size_t size) { buf_.append(data, size); }
  // Takes the next complete response (CR LF included) into `out`.
  State next(std::string& out);

  // Bytes received but not yet handed out.
  size_t buffered() const { return buf_.size() - begin_; }
  // The literal limit may be tightened for one exchange (for example to a message's known size).
  void set_max_literal(uint64_t n) { limits_.max_literal = n; }
  const Limits& limits() const { return limits_; }

 private:
  void reset_scan();

  Limits limits_;
  std::string buf_;
  size_t begin_ = 0;        // start of the response being framed
  size_t line_start_ = 0;   // start of the current line segment
  size_t scan_ = 0;         // where the search for the line end goes on
  uint64_t literal_left_ = 0;
};

// When `line` (without its line end) ends with a literal marker {n}, {n+} or ~{n}, its length n.
// Sets `too_large` for a marker whose number does not fit.
bool literal_marker(std::string_view line, uint64_t& n, bool& too_large);

}  // namespace pelora::mail::imap
