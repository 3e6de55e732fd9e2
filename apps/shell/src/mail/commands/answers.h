#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The answer records of the ext_ commands. Each is written as one JSON object with every key
// present, in a fixed order; null appears only where a field may be missing.
namespace pelora::mail {

struct Address {
  std::string name;
  std::string email;
};

struct Folder {
  std::string path;       // the IMAP path as listed
  std::string name;       // last level of the decoded name
  std::string full_name;  // the whole decoded name
  std::optional<std::string> delimiter;
  std::optional<std::string> role;
  uint32_t total = 0;
  uint32_t unread = 0;
  bool selectable = true;
};

struct MessageSummary {
  uint32_t uid = 0;
  std::string subject;
  std::vector<Address> from;
  std::vector<Address> to;
  std::optional<std::string> date;  // RFC 3339
  bool seen = false, flagged = false, answered = false, draft = false;
  bool has_attachment = false;
  uint32_t size = 0;
  std::string preview;
};

struct MessagePage {
  uint32_t total = 0;
  std::vector<MessageSummary> items;
};

struct AttachmentInfo {
  std::string part_id;
  std::string name;
  std::string type;
  uint64_t size = 0;
  std::optional<std::string> cid;
  bool is_inline = false;
};

struct MessageDetail {
  uint32_t uid = 0;
  std::string subject;
  std::vector<Address> from, to, cc, bcc, reply_to;
  std::optional<std::string> date;
  std::vector<std::string> message_id;
  std::vector<std::string> in_reply_to;
  std::vector<std::string> references;
  std::optional<std::string> html;
  std::optional<std::string> text;
  std::vector<AttachmentInfo> attachments;
  bool seen = false, flagged = false, answered = false, draft = false;
  uint32_t size = 0;
};

struct UnseenInbox {
  uint32_t unread = 0;
  std::vector<uint32_t> uids;
};

struct TestResult {
  uint64_t folders = 0;
};

using AnswerJson = nlohmann::ordered_json;

AnswerJson to_json(const Address& a);
AnswerJson to_json(const Folder& f);
AnswerJson to_json(const std::vector<Folder>& folders);
AnswerJson to_json(const MessageSummary& m);
AnswerJson to_json(const MessagePage& p);
AnswerJson to_json(const AttachmentInfo& a);
AnswerJson to_json(const MessageDetail& m);
AnswerJson to_json(const UnseenInbox& u);
AnswerJson to_json(const TestResult& t);

// The JSON text of an answer. Text that is not valid UTF-8 (a server may send anything) has its
// bad bytes replaced with U+FFFD rather than failing the answer.
std::string answer_text(const AnswerJson& answer);

// The same text as answer_text(to_json(page)), written directly: a page may hold 500 summaries,
// and building the JSON tree first costs more than the rest of the page's work on the engine.
std::string answer_text(const MessagePage& page);

}  // namespace pelora::mail
