/*
 * Reads SMTP replies from a receive buffer and picks the client's extensions out of an EHLO reply.
 * parse_reply keeps no state: after NeedMore it must be given the same bytes again with more
 * appended, and after a reply the caller drops `consumed` bytes before reading the next.
 */
#include "mail/smtp/reply.h"

#include "mail/text.h"

namespace pelora::mail::smtp {

std::string Reply::text() const {
  std::string out;
  for (const auto& line : lines) {
    // Skipping empty lines avoids double spaces: "a", "", "b" give "a b".
    if (line.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out += line;
  }
  return out;
}

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

Parsed parse_reply(std::string_view buffer) {
  Reply reply;
  size_t pos = 0;
  for (;;) {
    const size_t lf = buffer.find('\n', pos);
    if (lf == std::string_view::npos) {
      // Checks the unfinished line too, so a server that never sends LF cannot make the buffer
      // grow without end.
      if (buffer.size() - pos > kMaxReplyLine) return {BrokenReply{"a reply line that is too long"}, 0};
      if (buffer.size() > kMaxReplyBytes) return {BrokenReply{"a reply that is too long"}, 0};
      return {NeedMore{}, 0};
    }
    // The offset counts from the start of the buffer, so this limits the whole reply and ignores
    // bytes after it.
    if (lf >= kMaxReplyBytes) return {BrokenReply{"a reply that is too long"}, 0};
    std::string_view line = buffer.substr(pos, lf - pos);
    pos = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxReplyLine) return {BrokenReply{"a reply line that is too long"}, 0};
    // The length test comes first because the digits are indexed. The first digit must be 2 to 5
    // and the second 0 to 5: 250 passes, 199 and 260 do not.
    if (line.size() < 3 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2]) || line[0] < '2' ||
        line[0] > '5' || line[1] > '5') {
      return {BrokenReply{"a reply without a valid code"}, 0};
    }
    const auto code = static_cast<uint16_t>((line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'));
    if (reply.lines.empty()) {
      reply.code = code;
    } else if (code != reply.code) {
      return {BrokenReply{"a reply whose lines carry different codes"}, 0};
    }
    // A bare "250" is treated as "250 ", which makes it the last line.
    const char separator = line.size() > 3 ? line[3] : ' ';
    if (separator != ' ' && separator != '-') return {BrokenReply{"a reply without a valid code"}, 0};
    reply.lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view());
    if (reply.lines.size() > kMaxReplyLines) return {BrokenReply{"a reply with too many lines"}, 0};
    if (separator == ' ') return {std::move(reply), pos};
  }
}

Extensions parse_ehlo(const Reply& reply) {
  Extensions out;
  // The first line names the server; each later one is a keyword and its parameters.
  for (size_t i = 1; i < reply.lines.size(); ++i) {
    const std::string line = ascii_upper(reply.lines[i]);
    std::vector<std::string> words;
    size_t start = 0;
    while (start < line.size()) {
      // Splitting at "=" as well makes "AUTH=LOGIN PLAIN" read like "AUTH LOGIN PLAIN".
      const size_t end = line.find_first_of(" =", start);
      const std::string word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!word.empty()) words.push_back(word);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (words.empty()) continue;
    if (words[0] == "STARTTLS") out.starttls = true;
    // Several AUTH lines merge into one set without duplicates; an AUTH with no mechanisms adds
    // nothing.
    if (words[0] == "AUTH") out.auth.insert(words.begin() + 1, words.end());
  }
  return out;
}

}  // namespace pelora::mail::smtp
