#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mail/expected.h"

// The argument records of the ext_ commands and how each is read from the page's JSON.
//
// Reading rules: text is a JSON string taken unchanged; u32 and u16 are JSON integers in range;
// an optional value may be absent or null; a value with a default may be absent but not null;
// enumerations are exact lower-case strings; records ignore keys they do not list, and so does
// the top-level argument object.
namespace pelora::mail {

enum class Security { Tls, Starttls };
enum class Auth { Password, Xoauth2 };
enum class Flag { Seen, Flagged, Answered };

// The engine's display names: "Tls", "Starttls", "Password", "Xoauth2".
const char* display_name(Security s);
const char* display_name(Auth a);

struct Server {
  std::string host;
  uint16_t port = 0;
  Security security = Security::Tls;
};

struct Account {
  std::string id;
  std::string email;
  std::string name;  // default ""
  std::string username;
  Server imap;
  Server smtp;
  std::optional<Auth> auth;  // none means password

  Auth auth_kind() const { return auth.value_or(Auth::Password); }
};

struct EmailAddr {
  std::string name;  // default ""
  std::string email;
};

struct OutAttachment {
  std::string name;
  std::string type;  // default ""
  std::string data;  // base64 text or a data: URL
  std::optional<std::string> cid;
};

struct OutMessage {
  EmailAddr from;
  std::vector<EmailAddr> to, cc, bcc, reply_to;
  std::string subject;
  std::optional<std::string> html;
  std::optional<std::string> text;
  std::vector<std::string> in_reply_to;
  std::vector<std::string> references;
  std::vector<OutAttachment> attachments;
};

// Why a call's arguments could not be read: the key (a path such as "config.imap.port" or
// "msg.to[1].email") and what was wrong with it.
struct ArgError {
  std::string key;
  std::string problem;
  bool operator==(const ArgError&) const = default;
};

// The text a malformed call is rejected with, naming the command and the key.
std::string rejection_text(const std::string& command, const ArgError& error);

template <class T>
using ArgResult = Expected<T, ArgError>;

// --- The arguments of each command, read in the order listed ------------------------------------

struct SetSecretArgs {
  std::string id;
  std::string secret;
};
struct ForgetArgs {
  std::string id;
};
struct TestArgs {
  Account config;
  std::string secret;
};
struct FoldersArgs {
  Account config;
};
struct ListArgs {
  Account config;
  std::string folder;
  std::optional<uint32_t> position;
  std::optional<uint32_t> limit;
  std::optional<std::string> search;

  // The index of the page's first message: none means 0.
  uint32_t page_position() const { return position.value_or(0); }
  // The page size, always 1 to 500: none or 0 means 50, more than 500 means 500.
  uint32_t page_size() const;
};
struct GetArgs {
  Account config;
  std::string folder;
  uint32_t uid = 0;
};
struct AttachmentArgs {
  Account config;
  std::string folder;
  uint32_t uid = 0;
  std::string part_id;
};
struct FlagsArgs {
  Account config;
  std::string folder;
  std::vector<uint32_t> uids;
  Flag flag = Flag::Seen;
  bool on = false;
};
struct MoveArgs {
  Account config;
  std::string folder;
  std::vector<uint32_t> uids;
  std::string target;
};
struct DeleteArgs {
  Account config;
  std::string folder;
  std::vector<uint32_t> uids;
};
struct SendArgs {
  Account config;
  OutMessage msg;
};
struct SaveDraftArgs {
  Account config;
  OutMessage msg;
  std::optional<uint32_t> replace_uid;
};
struct UnseenArgs {
  Account config;
};

ArgResult<SetSecretArgs> read_set_secret_args(const nlohmann::json& args);
ArgResult<ForgetArgs> read_forget_args(const nlohmann::json& args);
ArgResult<TestArgs> read_test_args(const nlohmann::json& args);
ArgResult<FoldersArgs> read_folders_args(const nlohmann::json& args);
ArgResult<ListArgs> read_list_args(const nlohmann::json& args);
ArgResult<GetArgs> read_get_args(const nlohmann::json& args);
ArgResult<AttachmentArgs> read_attachment_args(const nlohmann::json& args);
ArgResult<FlagsArgs> read_flags_args(const nlohmann::json& args);
ArgResult<MoveArgs> read_move_args(const nlohmann::json& args);
ArgResult<DeleteArgs> read_delete_args(const nlohmann::json& args);
ArgResult<SendArgs> read_send_args(const nlohmann::json& args);
ArgResult<SaveDraftArgs> read_save_draft_args(const nlohmann::json& args);
ArgResult<UnseenArgs> read_unseen_args(const nlohmann::json& args);

// The records on their own (for callers that hold one already): `path` names the value in errors.
ArgResult<Account> read_account(const nlohmann::json& value, const std::string& path);
ArgResult<OutMessage> read_out_message(const nlohmann::json& value, const std::string& path);

}  // namespace pelora::mail
