#include "mail/commands/answers.h"

namespace pelora::mail {

namespace {
AnswerJson text_or_null(const std::optional<std::string>& v) { return v ? AnswerJson(*v) : AnswerJson(nullptr); }

AnswerJson addresses(const std::vector<Address>& list) {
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
  return answer.dump(-1, ' ', false, AnswerJson::error_handler_t::replace);
}

}  // namespace pelora::mail
