/*
 * Turns the mail records into the JSON text that answers a command. Most records go through a
 * to_json overload, which builds an ordered tree, and then through answer_text, which prints it. A
 * message page also has a direct writer that appends the text piece by piece, with its own string
 * escaping and UTF-8 repair. The two ways must give the same text, so keys, their order and the
 * escapes have to be changed in both together.
 */
#include "mail/commands/answers.h"

namespace pelora::mail {

namespace {
// Writes an explicit null, so the key stays in the object when the value is missing.
AnswerJson text_or_null(const std::optional<std::string>& v) { return v ? AnswerJson(*v) : AnswerJson(nullptr); }

AnswerJson addresses(const std::vector<Address>& list) {
  // Starting from an array and not from a default value matters: an empty list is written as []
  // and not as null.
  AnswerJson out = AnswerJson::array();
  for (const auto& a : list) out.push_back(to_json(a));
  return out;
}

AnswerJson texts(const std::vector<std::string>& list) {
  AnswerJson out = AnswerJson::array();
  for (const auto& t : list) out.push_back(t);
  return out;
}
}  // namespace

AnswerJson to_json(const Address& a) {
  // The ordered JSON type keeps keys in the order they are first assigned, so the order of these
  // statements is the order in the text. The same holds for the other records.
  AnswerJson j = AnswerJson::object();
  j["name"] = a.name;
  j["email"] = a.email;
  return j;
}

AnswerJson to_json(const Folder& f) {
  AnswerJson j = AnswerJson::object();
  j["path"] = f.path;
  j["name"] = f.name;
  j["fullName"] = f.full_name;
  j["delimiter"] = text_or_null(f.delimiter);
  j["role"] = text_or_null(f.role);
  j["total"] = f.total;
  j["unread"] = f.unread;
  j["selectable"] = f.selectable;
  return j;
}

AnswerJson to_json(const std::vector<Folder>& folders) {
  AnswerJson out = AnswerJson::array();
  for (const auto& f : folders) out.push_back(to_json(f));
  return out;
}

// The page writer in answer_text repeats these keys by hand. A key added, renamed or moved here
// must be changed there too.
AnswerJson to_json(const MessageSummary& m) {
  AnswerJson j = AnswerJson::object();
  j["uid"] = m.uid;
  j["subject"] = m.subject;
  j["from"] = addresses(m.from);
  j["to"] = addresses(m.to);
  j["date"] = text_or_null(m.date);
  j["seen"] = m.seen;
  j["flagged"] = m.flagged;
  j["answered"] = m.answered;
  j["draft"] = m.draft;
  j["hasAttachment"] = m.has_attachment;
  j["size"] = m.size;
  j["preview"] = m.preview;
  return j;
}

AnswerJson to_json(const MessagePage& p) {
  AnswerJson j = AnswerJson::object();
  j["total"] = p.total;
  AnswerJson items = AnswerJson::array();
  for (const auto& m : p.items) items.push_back(to_json(m));
  // Moved, since a copy would duplicate the tree of the whole list.
  j["items"] = std::move(items);
  return j;
}

AnswerJson to_json(const AttachmentInfo& a) {
  AnswerJson j = AnswerJson::object();
  j["partId"] = a.part_id;
  j["name"] = a.name;
  j["type"] = a.type;
  j["size"] = a.size;
  j["cid"] = text_or_null(a.cid);
  j["inline"] = a.is_inline;
  return j;
}

AnswerJson to_json(const MessageDetail& m) {
  AnswerJson j = AnswerJson::object();
  j["uid"] = m.uid;
  j["subject"] = m.subject;
  j["from"] = addresses(m.from);
  j["to"] = addresses(m.to);
  j["cc"] = addresses(m.cc);
  j["bcc"] = addresses(m.bcc);
  j["replyTo"] = addresses(m.reply_to);
  j["date"] = text_or_null(m.date);
  j["messageId"] = texts(m.message_id);
  j["inReplyTo"] = texts(m.in_reply_to);
  j["references"] = texts(m.references);
  j["html"] = text_or_null(m.html);
  j["text"] = text_or_null(m.text);
  // Each attachment is described by its own record with its part id, name, type and size; the
  // content itself is not part of this answer.
  AnswerJson attachments = AnswerJson::array();
  for (const auto& a : m.attachments) attachments.push_back(to_json(a));
  j["attachments"] = std::move(attachments);
  j["seen"] = m.seen;
  j["flagged"] = m.flagged;
  j["answered"] = m.answered;
  j["draft"] = m.draft;
  j["size"] = m.size;
  return j;
}

AnswerJson to_json(const UnseenInbox& u) {
  AnswerJson j = AnswerJson::object();
  j["unread"] = u.unread;
  AnswerJson uids = AnswerJson::array();
  for (uint32_t uid : u.uids) uids.push_back(uid);
  j["uids"] = std::move(uids);
  return j;
}

AnswerJson to_json(const TestResult& t) {
  AnswerJson j = AnswerJson::object();
  j["folders"] = t.folders;
  return j;
}

std::string answer_text(const AnswerJson& answer) {
  // Indent -1 prints on one line. The false leaves characters beyond ASCII as plain UTF-8, unlike
  // the page event script, which escapes them. The replace handler keeps dump from throwing on
  // broken UTF-8.
  return answer.dump(-1, ' ', false, AnswerJson::error_handler_t::replace);
}

namespace {

// The length of the longest start of a UTF-8 sequence at s[i] that is still valid (the bytes
// allowed after each lead byte as Unicode's table of well-formed sequences gives them), and
// through `whole` whether it is a complete character.
size_t valid_prefix(std::string_view s, size_t i, bool& whole) {
  // char may be signed, so bytes are compared as unsigned values.
  const auto b = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = b(i);
  whole = false;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead < 0x80) {
    whole = true;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F a
    // surrogate. F0 and F4 below are narrowed likewise, against overlong forms and values past
    // U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or F5 and above can start nothing. The caller must step
    // over such a byte itself.
    return 0;
  }
  size_t accepted = 1;
  // Also stops at the end of the text. Example: E2 82 at the very end gives 2 with whole false; E2
  // followed by "A" gives 1, so the "A" is read again as its own character.
  for (size_t k = 1; k < length && i + k < s.size(); ++k) {
    const unsigned char c = b(i + k);
    const bool fits = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    if (!fits) break;
    ++accepted;
  }
  whole = accepted == length;
  return accepted;
}

// A JSON string as the answers write it: the short escapes, other controls as \u00XX, everything
// else as it is; each broken UTF-8 sequence becomes one U+FFFD.
void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      bool whole = false;
      const size_t n = valid_prefix(s, i, whole);
      if (whole) {
        out.append(s, i, n);
      } else {
        out += "\xEF\xBF\xBD";
      }
      // Steps past just the bytes the replacement stands for. With n at 0 it must still move by
      // one, or the loop would never end.
      i += n == 0 ? 1 : n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

// The text counterpart of addresses() above: name before email, and [] for an empty list.
void append_addresses(std::string& out, const std::vector<Address>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"name\":";
    append_json_string(out, list[i].name);
    out += ",\"email\":";
    append_json_string(out, list[i].email);
    out += '}';
  }
  out += ']';
}

const char* boolean(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string answer_text(const MessagePage& page) {
  std::string out;
  // Only a starting guess, about 400 bytes a summary, so 500 summaries reserve 200064 bytes.
  // Longer text simply makes the string grow.
  out.reserve(64 + page.items.size() * 400);
  out += "{\"total\":" + std::to_string(page.total) + ",\"items\":[";
  for (size_t i = 0; i < page.items.size(); ++i) {
    const MessageSummary& m = page.items[i];
    if (i > 0) out += ',';
    out += "{\"uid\":" + std::to_string(m.uid) + ",\"subject\":";
    append_json_string(out, m.subject);
    out += ",\"from\":";
    append_addresses(out, m.from);
    out += ",\"to\":";
    append_addresses(out, m.to);
    out += ",\"date\":";
    if (m.date) append_json_string(out, *m.date);
    else out += "null";
    // The first piece has to be a std::string: two plain character pointers cannot be added with
    // +.
    out += std::string(",\"seen\":") + boolean(m.seen) + ",\"flagged\":" + boolean(m.flagged) +
           ",\"answered\":" + boolean(m.answered) + ",\"draft\":" + boolean(m.draft) +
           ",\"hasAttachment\":" + boolean(m.has_attachment) + ",\"size\":" + std::to_string(m.size) +
           ",\"preview\":";
    append_json_string(out, m.preview);
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace pelora::mail
