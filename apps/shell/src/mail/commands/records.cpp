/*
 * Checks the JSON arguments of the mail commands and turns them into typed records. Small readers
 * each take a value and its path and give either the typed value or an error naming that path;
 * helpers for required, optional and defaulted keys combine them into servers, accounts, messages
 * and finally one record per command. Reading stops at the first problem, in the order the keys
 * are read, and no partly filled record gets out. Keys that no reader asks for are ignored.
 */
#include "mail/commands/records.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace pelora::mail {

using nlohmann::json;

// With just two outcomes, a value added to the enum would show as "Starttls" until this is
// extended; the function below has the same limit.
const char* display_name(Security s) { return s == Security::Tls ? "Tls" : "Starttls"; }
const char* display_name(Auth a) { return a == Auth::Password ? "Password" : "Xoauth2"; }

std::string rejection_text(const std::string& command, const ArgError& error) {
  // With no key the problem is a whole phrase of its own, as in "ext_list: the arguments must be
  // an object." With a key it completes a sentence: ext_list: the argument "config.imap.port" is
  // missing.
  if (error.key.empty()) return command + ": " + error.problem + ".";
  return command + ": the argument \"" + error.key + "\" " + error.problem + ".";
}

uint32_t ListArgs::page_size() const {
  // value_or covers only an absent limit, so a limit of 0 needs the check below to become 50 as
  // well. Example: 20 stays 20 and 501 becomes 500.
  const uint32_t n = limit.value_or(50);
  if (n == 0) return 50;
  return n > 500 ? 500 : n;
}

namespace {

// Unwraps a result into a new local variable or returns its error from the enclosing function. It
// expands to several statements, so it cannot be the body of an if without braces, and each name
// can be used once per scope.
#define PELORA_TRY(var, expr)                                   \
  auto var##_result = (expr);                                   \
  if (!var##_result) return unexpected(std::move(var##_result).error()); \
  auto var = std::move(*var##_result)

// For results whose value is not needed. The do/while makes it one statement and keeps
// check_result in its own scope, so it can be repeated in a function.
#define PELORA_CHECK(expr)                                                  \
  do {                                                                      \
    auto check_result = (expr);                                             \
    if (!check_result) return unexpected(std::move(check_result).error()); \
  } while (0)

ArgError problem(const std::string& path, std::string what) { return {path, std::move(what)}; }

std::string join(const std::string& path, const std::string& key) {
  // The empty path stands for the top level, so "config" comes out without a leading dot; "config"
  // and "imap" then give "config.imap".
  return path.empty() ? key : path + "." + key;
}

// --- Values ---------------------------------------------------------------------------------

ArgResult<std::string> as_text(const json& v, const std::string& path) {
  // Nothing is converted: a number or null is refused and not turned into text. Empty text passes.
  if (!v.is_string()) return unexpected(problem(path, "must be text"));
  return v.get<std::string>();
}

template <class N>
ArgResult<N> as_unsigned(const json& v, const std::string& path) {
  // The limit comes from the target type, so a port of 65535 fits uint16_t and 65536 is refused
  // instead of wrapping to 0.
  const uint64_t max = std::numeric_limits<N>::max();
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    if (n <= max) return static_cast<N>(n);
  } else if (v.is_number_integer() && v.get<int64_t>() >= 0) {
    const uint64_t n = static_cast<uint64_t>(v.get<int64_t>());
    if (n <= max) return static_cast<N>(n);
  }
  return unexpected(problem(path, "must be a whole number from 0 to " + std::to_string(max)));
}
ArgResult<uint32_t> as_u32(const json& v, const std::string& path) { return as_unsigned<uint32_t>(v, path); }
ArgResult<uint16_t> as_u16(const json& v, const std::string& path) { return as_unsigned<uint16_t>(v, path); }

ArgResult<bool> as_bool(const json& v, const std::string& path) {
  if (!v.is_boolean()) return unexpected(problem(path, "must be true or false"));
  return v.get<bool>();
}

// Reads a JSON array whose every element reads with `element`.
template <class T, class F>
ArgResult<std::vector<T>> list_of(const json& v, const std::string& path, F element) {
  if (!v.is_array()) return unexpected(problem(path, "must be a list"));
  std::vector<T> out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // The index goes into the path, so a bad second recipient is reported as "msg.to[1].email".
    // The first bad element ends the whole list.
    auto item = element(v[i], path + "[" + std::to_string(i) + "]");
    if (!item) return unexpected(std::move(item).error());
    out.push_back(std::move(*item));
  }
  return out;
}

// The words are matched exactly, so "TLS" is refused. A value that is not text gets the same
// message as an unknown word, since the message already lists what is accepted.
ArgResult<Security> as_security(const json& v, const std::string& path) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "tls") return Security::Tls;
    if (s == "starttls") return Security::Starttls;
  }
  return unexpected(problem(path, "must be \"tls\" or \"starttls\""));
}

ArgResult<Auth> as_auth(const json& v, const std::string& path) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "password") return Auth::Password;
    if (s == "xoauth2") return Auth::Xoauth2;
  }
  return unexpected(problem(path, "must be \"password\" or \"xoauth2\""));
}

// These three are the only flags a page can name; a summary's draft state has no word here.
ArgResult<Flag> as_flag(const json& v, const std::string& path) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "seen") return Flag::Seen;
    if (s == "flagged") return Flag::Flagged;
    if (s == "answered") return Flag::Answered;
  }
  return unexpected(problem(path, "must be \"seen\", \"flagged\" or \"answered\""));
}

// --- Keys of an object ----------------------------------------------------------------------

const json* find_key(const json& obj, const char* key) {
  // The pointer refers into obj and is good only as long as obj is. On a value that is not an
  // object find gives end(), which would look like a missing key, so the readers call
  // expect_object first.
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

ArgResult<Done> expect_object(const json& v, const std::string& path) {
  if (v.is_object()) return Done{};
  // The empty key makes rejection_text use this phrase as the whole message.
  if (path.empty()) return unexpected(problem("", "the arguments must be an object"));
  return unexpected(problem(path, "must be an object"));
}

// A required key.
template <class F>
auto required(const json& obj, const std::string& path, const char* key, F read) -> decltype(read(obj, path)) {
  const std::string key_path = join(path, key);
  const json* v = find_key(obj, key);
  // Only an absent key is "missing". A null is present and goes on to the reader, which refuses it
  // with its own message, such as "must be text".
  if (v == nullptr) return unexpected(problem(key_path, "is missing"));
  return read(*v, key_path);
}

// An optional key: absent or null mean none.
template <class F>
auto optional_key(const json& obj, const std::string& path, const char* key, F read)
    -> ArgResult<std::optional<std::decay_t<decltype(*read(obj, path))>>> {
  using T = std::decay_t<decltype(*read(obj, path))>;
  const json* v = find_key(obj, key);
  // Null has to be caught here, before the reader, which would refuse it. Any other value must
  // read correctly: a wrong type is an error and does not count as none.
  if (v == nullptr || v->is_null()) return std::optional<T>{};
  auto r = read(*v, join(path, key));
  if (!r) return unexpected(std::move(r).error());
  return std::optional<T>(std::move(*r));
}

// A key with a default: absent means the default; a present value, null included, is read.
template <class T, class F>
ArgResult<T> with_default(const json& obj, const std::string& path, const char* key, T fallback, F read) {
  const json* v = find_key(obj, key);
  // The fallback is returned as given, without passing through the reader.
  if (v == nullptr) return fallback;
  return read(*v, join(path, key));
}

// --- Records --------------------------------------------------------------------------------

ArgResult<Server> as_server(const json& v, const std::string& path) {
  // Must come before the key lookups, so that text in place of a server is reported as "must be an
  // object" and not as a missing host.
  PELORA_CHECK(expect_object(v, path));
  Server s;
  PELORA_TRY(host, required(v, path, "host", as_text));
  PELORA_TRY(port, required(v, path, "port", as_u16));
  PELORA_TRY(security, required(v, path, "security", as_security));
  s.host = std::move(host);
  s.port = port;
  s.security = security;
  return s;
}

ArgResult<EmailAddr> as_email_addr(const json& v, const std::string& path) {
  PELORA_CHECK(expect_object(v, path));
  // An address without a name gets empty text, so later code sees no difference between the two.
  PELORA_TRY(name, with_default(v, path, "name", std::string(), as_text));
  PELORA_TRY(email, required(v, path, "email", as_text));
  return EmailAddr{std::move(name), std::move(email)};
}

ArgResult<OutAttachment> as_out_attachment(const json& v, const std::string& path) {
  PELORA_CHECK(expect_object(v, path));
  OutAttachment a;
  PELORA_TRY(name, required(v, path, "name", as_text));
  PELORA_TRY(type, with_default(v, path, "type", std::string(), as_text));
  // Kept as the text it arrived in; whether it decodes is not checked at this point.
  PELORA_TRY(data, required(v, path, "data", as_text));
  // Stays optional, so an attachment without a cid can be told from one whose cid is empty.
  PELORA_TRY(cid, optional_key(v, path, "cid", as_text));
  a.name = std::move(name);
  a.type = std::move(type);
  a.data = std::move(data);
  a.cid = std::move(cid);
  return a;
}

// Turns a reader for one element into a reader for a list of them, in the shape that required and
// with_default expect. The call inside decltype is never run and only yields the element type. The
// inner lambda copies element, so it may outlive this call.
auto list_reader = [](auto element) {
  using T = std::decay_t<decltype(*element(json(), std::string()))>;
  return [element](const json& v, const std::string& path) { return list_of<T>(v, path, element); };
};

ArgResult<Done> top_level(const json& args) { return expect_object(args, ""); }

}  // namespace

// The path is passed in by the caller, so errors inside read as "config.smtp.port". All the keys
// are read into locals first and the account is filled afterwards.
ArgResult<Account> read_account(const json& v, const std::string& path) {
  PELORA_CHECK(expect_object(v, path));
  Account a;
  PELORA_TRY(id, required(v, path, "id", as_text));
  PELORA_TRY(email, required(v, path, "email", as_text));
  PELORA_TRY(name, with_default(v, path, "name", std::string(), as_text));
  PELORA_TRY(username, required(v, path, "username", as_text));
  PELORA_TRY(imap, required(v, path, "imap", as_server));
  PELORA_TRY(smtp, required(v, path, "smtp", as_server));
  // Absent or null leaves auth empty; no default is chosen here.
  PELORA_TRY(auth, optional_key(v, path, "auth", as_auth));
  a.id = std::move(id);
  a.email = std::move(email);
  a.name = std::move(name);
  a.username = std::move(username);
  a.imap = std::move(imap);
  a.smtp = std::move(smtp);
  a.auth = auth;
  return a;
}

// Only from is required. Recipients, subject and bodies may all be left out, so a message that
// passes here can still have nobody to go to.
ArgResult<OutMessage> read_out_message(const json& v, const std::string& path) {
  PELORA_CHECK(expect_object(v, path));
  const auto addresses = list_reader(as_email_addr);
  const auto texts = list_reader(as_text);
  OutMessage m;
  PELORA_TRY(from, required(v, path, "from", as_email_addr));
  PELORA_TRY(to, with_default(v, path, "to", std::vector<EmailAddr>(), addresses));
  PELORA_TRY(cc, with_default(v, path, "cc", std::vector<EmailAddr>(), addresses));
  PELORA_TRY(bcc, with_default(v, path, "bcc", std::vector<EmailAddr>(), addresses));
  PELORA_TRY(reply_to, with_default(v, path, "replyTo", std::vector<EmailAddr>(), addresses));
  PELORA_TRY(subject, with_default(v, path, "subject", std::string(), as_text));
  // html and text stay optional, which keeps "no such body" apart from an empty one. The subject
  // has no such difference: left out, it is empty text.
  PELORA_TRY(html, optional_key(v, path, "html", as_text));
  PELORA_TRY(text, optional_key(v, path, "text", as_text));
  PELORA_TRY(in_reply_to, with_default(v, path, "inReplyTo", std::vector<std::string>(), texts));
  PELORA_TRY(references, with_default(v, path, "references", std::vector<std::string>(), texts));
  // The commas are allowed in the macro argument because they stand inside the parentheses of the
  // call.
  PELORA_TRY(attachments, with_default(v, path, "attachments", std::vector<OutAttachment>(),
                                       list_reader(as_out_attachment)));
  m.from = std::move(from);
  m.to = std::move(to);
  m.cc = std::move(cc);
  m.bcc = std::move(bcc);
  m.reply_to = std::move(reply_to);
  m.subject = std::move(subject);
  m.html = std::move(html);
  m.text = std::move(text);
  m.in_reply_to = std::move(in_reply_to);
  m.references = std::move(references);
  m.attachments = std::move(attachments);
  return m;
}

namespace {
// Shared by each command that works on an account, so that they all accept the same config and
// word its errors alike.
ArgResult<Account> config_of(const json& args) { return required(args, "", "config", read_account); }
// An empty list passes, and so does a uid of 0; only the type and the 32-bit range are checked.
auto uid_list = list_reader(as_u32);
}  // namespace

ArgResult<SetSecretArgs> read_set_secret_args(const json& args) {
  PELORA_CHECK(top_level(args));
  PELORA_TRY(id, required(args, "", "id", as_text));
  PELORA_TRY(secret, required(args, "", "secret", as_text));
  // The fields are filled by position. Both are text, so a swapped order would still compile; the
  // same care is needed in the records below.
  return SetSecretArgs{std::move(id), std::move(secret)};
}

ArgResult<ForgetArgs> read_forget_args(const json& args) {
  PELORA_CHECK(top_level(args));
  PELORA_TRY(id, required(args, "", "id", as_text));
  return ForgetArgs{std::move(id)};
}

ArgResult<TestArgs> read_test_args(const json& args) {
  PELORA_CHECK(top_level(args));
  PELORA_TRY(config, config_of(args));
  // The secret comes with the call itself, beside the account and not inside config.
  PELORA_TRY(secret, required(args, "", "secret", as_text));
  return TestArgs{std::move(config), std::move(secret)};
}

ArgResult<FoldersArgs> read_folders_args(const json& args) {
  PELORA_CHECK(top_level(args));
  PELORA_TRY(config, config_of(args));
  return FoldersArgs{std::move(config)};
}

ArgResult<ListArgs> read_list_args(const json& args) {
  PELORA_CHECK(top_level(args));
  PELORA_TRY(config, config_of(args));
  PELORA_TRY(folder, required(args, "", "folder", as_text));
  // Left optional, so a missing position is not the same as position 0.
  PELORA_TRY(position, optional_key(args, "", "position", as_u32));
  // Kept as it was sent; page_size() applies the default and the upper bound when the value is
  // used.
  PELORA_TRY(limit, optional_key(args, "", "limit", as_u32));
  PELORA_TRY(search, optional_key(args, "", "search", as_text));
  return ListArgs{std::move(config), std::move(folder), position, limit, std::move(search)};
}

ArgResult<GetArgs> read_get_args(const json& args) {
  PELORA_CHECK(top_level(args));
  PELORA_TRY(config, config_of(args));
  PELORA_TRY(folder, required(args, "", "folder", as_text));
  PELORA_TRY(uid, required(args, "", "uid", as_u32));
  return GetArgs{std::move(config), std::move(folder), uid};
}

ArgResult<AttachmentArgs> read_attachment_args(const json& args) {
  PELORA_CHECK(top_level(args));
  PELORA_TRY(config, config_of(args));
  PELORA_TRY(folder, required(args, "", "folder", as_text));
  PELORA_TRY(uid, required(args, "", "uid", as_u32));
  // Part ids are text here, so a number is refused even where it would look the same.
  PELORA_TRY(part_id, required(args, "", "partId", as_text));
  return AttachmentArgs{std::move(config), std::move(folder), uid, std::move(part_id)};
}

ArgResult<FlagsArgs> read_flags_args(const json& args) {
  PELORA_CHECK(top_level(args));
  PELORA_TRY(config, config_of(args));
  PELORA_TRY(folder, required(args, "", "folder", as_text));
  PELORA_TRY(uids, required(args, "", "uids", uid_list));
  PELORA_TRY(flag, required(args, "", "flag", as_flag));
  // Required, with no default: a call that leaves out the direction is refused and not taken as
  // setting or clearing the flag.
  PELORA_TRY(on, required(args, "", "on", as_bool));
  return FlagsArgs{std::move(config), std::move(folder), std::move(uids), flag, on};
}

ArgResult<MoveArgs> read_move_args(const json& args) {
  PELORA_CHECK(top_level(args));
  PELORA_TRY(config, config_of(args));
  PELORA_TRY(folder, required(args, "", "folder", as_text));
  PELORA_TRY(uids, required(args, "", "uids", uid_list));
  PELORA_TRY(target, required(args, "", "target", as_text));
  // folder and target are both text, so their order here decides which way the messages go.
  return MoveArgs{std::move(config), std::move(folder), std::move(uids), std::move(target)};
}

ArgResult<DeleteArgs> read_delete_args(const json& args) {
  PELORA_CHECK(top_level(args));
  PELORA_TRY(config, config_of(args));
  PELORA_TRY(folder, required(args, "", "folder", as_text));
  PELORA_TRY(uids, required(args, "", "uids", uid_list));
  return DeleteArgs{std::move(config), std::move(folder), std::move(uids)};
}

ArgResult<SendArgs> read_send_args(const json& args) {
  PELORA_CHECK(top_level(args));
  PELORA_TRY(config, config_of(args));
  PELORA_TRY(msg, required(args, "", "msg", read_out_message));
  return SendArgs{std::move(config), std::move(msg)};
}

ArgResult<SaveDraftArgs> read_save_draft_args(const json& args) {
  PELORA_CHECK(top_level(args));
  PELORA_TRY(config, config_of(args));
  PELORA_TRY(msg, required(args, "", "msg", read_out_message));
  // Absent and null both mean that no uid was named for replacement. A present value must be a
  // whole number, so text such as "12" is refused.
  PELORA_TRY(replace_uid, optional_key(args, "", "replaceUid", as_u32));
  return SaveDraftArgs{std::move(config), std::move(msg), replace_uid};
}

// Reads the same single key as read_folders_args, but gives a record type of its own, so the two
// commands can grow apart.
ArgResult<UnseenArgs> read_unseen_args(const json& args) {
  PELORA_CHECK(top_level(args));
  PELORA_TRY(config, config_of(args));
  return UnseenArgs{std::move(config)};
}

}  // namespace pelora::mail
