/*
 * Cuts a byte stream into complete IMAP responses. next() scans the buffer for line ends and steps
 * over announced literals, so a line end inside one does not end the response, and returns
 * NeedMore until enough bytes are there. begin_ marks the current response, line_start_ its
 * current line and scan_ the place where the next call goes on. An overlong SEARCH line is handed
 * out in pieces instead of being refused.
 */
#include "mail/imap/framer.h"

#include <string_view>

namespace pelora::mail::imap {

// Tells whether the line ends in {n} or {n+}. n is set only when this returns true with too_large
// false.
bool literal_marker(std::string_view line, uint64_t& n, bool& too_large) {
  too_large = false;
  if (line.empty() || line.back() != '}') return false;
  size_t i = line.size() - 1;
  if (i > 0 && line[i - 1] == '+') --i;
  size_t digits_end = i;
  while (i > 0 && line[i - 1] >= '0' && line[i - 1] <= '9') --i;
  if (i == digits_end || i == 0 || line[i - 1] != '{') return false;
  const std::string_view digits = line.substr(i, digits_end - i);
  uint64_t value = 0;
  for (char c : digits) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because value * 10 + d would wrap silently past 64 bits.
    if (value > (UINT64_MAX - d) / 10) {
      too_large = true;
      return true;
    }
    value = value * 10 + d;
  }
  n = value;
  return true;
}

void ResponseFramer::reset_scan() {
  line_start_ = begin_;
  scan_ = begin_;
  literal_left_ = 0;
}

bool ResponseFramer::at_search_line() const {
  static constexpr std::string_view kStart = "* SEARCH ";
  if (line_start_ != begin_ || buf_.size() - begin_ < kStart.size()) return false;
  for (size_t i = 0; i < kStart.size(); ++i) {
    char c = buf_[begin_ + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kStart[i]) return false;
  }
  return true;
}

// The consumed front is erased only once it reaches 64 KiB, so that short responses do not each
// shift the buffer.
void ResponseFramer::consume(size_t end) {
  begin_ = end;
  if (begin_ == buf_.size()) {
    buf_.clear();
    begin_ = 0;
  } else if (begin_ >= (64u << 10)) {
    buf_.erase(0, begin_);
    begin_ = 0;
  }
  reset_scan();
}

ResponseFramer::State ResponseFramer::piece(std::string& out) {
  const size_t space = buf_.rfind(' ');
  // The first piece must reach past the nine characters of "* SEARCH " so that it holds a number.
  // Cutting at the last space keeps a half-received number in the buffer.
  if (space == std::string::npos || space < begin_ || (!pieces_ && space < begin_ + 9)) return State::TooLarge;
  out.assign(buf_, begin_, space + 1 - begin_);
  pieces_ = true;
  consume(space + 1);
  return State::Piece;
}

ResponseFramer::State ResponseFramer::next(std::string& out) {
  for (;;) {
    // After {3} CR LF and abc) the three bytes are skipped, and the rest is then tested as a line
    // of its own, since it may announce another literal.
    if (literal_left_ > 0) {
      const uint64_t available = buf_.size() - scan_;
      const uint64_t take = available < literal_left_ ? available : literal_left_;
      scan_ += static_cast<size_t>(take);
      literal_left_ -= take;
      if (literal_left_ > 0) return State::NeedMore;
      line_start_ = scan_;
    }
    const size_t lf = buf_.find('\n', scan_);
    if (lf == std::string::npos) {
      if (buf_.size() - line_start_ > limits_.max_line) {
        return pieces_ || at_search_line() ? piece(out) : State::TooLarge;
      }
      scan_ = buf_.size();
      return State::NeedMore;
    }
    size_t line_end = lf;
    if (line_end > line_start_ && buf_[line_end - 1] == '\r') --line_end;
    if (pieces_) {
      // The end of a long SEARCH line.
      out.assign(buf_, begin_, lf + 1 - begin_);
      pieces_ = false;
      consume(lf + 1);
      return State::LastPiece;
    }
    if (line_end - line_start_ > limits_.max_line && !at_search_line()) return State::TooLarge;
    const std::string_view line(buf_.data() + line_start_, line_end - line_start_);
    // A continuation request ("+ ...") carries no literals.
    const bool continuation = buf_[begin_] == '+';
    uint64_t n = 0;
    bool too_large = false;
    if (!continuation && literal_marker(line, n, too_large)) {
      if (too_large || n > limits_.max_literal) return State::TooLarge;
      const uint64_t so_far = lf + 1 - begin_;
      // Checked before reserving, so that an announced size cannot ask for more memory than the
      // limits allow.
      if (so_far + n > limits_.max_response) return State::TooLarge;
      literal_left_ = n;
      // Room for the whole literal at once: a large message is not copied again at every doubling.
      if (buf_.capacity() < lf + 1 + n) buf_.reserve(lf + 1 + static_cast<size_t>(n) + 256);
      scan_ = lf + 1;
      line_start_ = scan_;
      continue;
    }
    if (lf + 1 - begin_ > limits_.max_response) return State::TooLarge;
    // A complete response: [begin_, lf]. A large one (a whole message) is handed on in the
    // buffer's own memory; what follows it, a line or two, starts a new buffer.
    const size_t length = lf + 1 - begin_;
    if (length >= (1u << 20) || (begin_ == 0 && lf + 1 == buf_.size())) {
      // The tail has to be copied out before buf_ is moved from.
      std::string rest(buf_, lf + 1);
      out = std::move(buf_);
      out.erase(0, begin_);
      out.resize(length);
      buf_ = std::move(rest);
      begin_ = 0;
      reset_scan();
    } else {
      out.assign(buf_, begin_, lf + 1 - begin_);
      consume(lf + 1);
    }
    return State::Complete;
  }
}

}  // namespace pelora::mail::imap
