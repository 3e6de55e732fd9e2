#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

// Every failure of the engine for other providers' accounts, and the text the user reads for it.
namespace pelora::mail {

// Failures are kept apart by kind; other code acts on the kind, never on the text.
enum class MailErrorKind {
  Unreachable,     // the server could not be reached
  TimedOut,        // a step ran out of its time cap
  TlsFailed,       // the secure connection could not be opened
  AuthRejected,    // the server refused the sign-in
  ConnectionLost,  // the connection broke or the server's answer could not be understood
  Refused,         // the server refused a command; the text is the server's own
  NoPassword,      // no password or token is stored for the account
  Message,         // a finished user message
  Invalid,         // a finished user message about input that cannot be used
};

class MailError {
 public:
  static MailError unreachable(std::string host);
  static MailError timed_out(std::string host);
  static MailError tls_failed(std::string host, uint16_t port, std::string detail);
  static MailError auth_rejected(std::string host, bool token);
  static MailError connection_lost(std::string detail);
  static MailError refused(std::string server_text);
  static MailError no_password();
  static MailError message(std::string text);
  static MailError invalid(std::string text);

  MailErrorKind kind() const { return kind_; }
  // The host of Unreachable, TimedOut, TlsFailed and AuthRejected; empty for the others.
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  bool token() const { return token_; }
  // The detail of TlsFailed and ConnectionLost (never shown to the user), the server's text of
  // Refused, the finished text of Message and Invalid.
  const std::string& text() const { return text_; }

  bool operator==(const MailError&) const = default;

 private:
  MailError(MailErrorKind kind) : kind_(kind) {}
  MailErrorKind kind_;
  std::string host_;
  uint16_t port_ = 0;
  bool token_ = false;
  std::string text_;
};

// The finished user messages (Message and Invalid), each in one place.
namespace user_messages {
MailError invalid_server_and_port();                                 // server name or port unusable
MailError invalid_server_name(std::string_view host);                // not a name TLS can check
MailError invalid_folder_or_search_text(std::string_view character); // a character IMAP cannot carry
MailError no_messages_selected();
MailError no_recipients();
MailError invalid_email_address(std::string_view address);
MailError sender_missing();
MailError attachment_unreadable();
MailError message_not_prepared();
MailError folder_missing(std::string_view decoded_name);
MailError message_gone();
MailError attachment_not_found();
MailError no_drafts_folder();
MailError no_role_folder(std::string_view role);  // reaches only the diagnostic line
}  // namespace user_messages

// What the connection test puts before the text of a failure of each side.
inline constexpr char kIncomingTestPrefix[] = "Incoming mail (IMAP): ";
inline constexpr char kOutgoingTestPrefix[] = "Outgoing mail (SMTP): ";

// The text written for the user. Never fails.
std::string mail_error_text(const MailError& error);
// The error string a command answers with.
std::string error_to_string(const MailError& error);

// True when `host` equals `domain` or ends with a dot followed by `domain` (byte for byte).
bool host_matches(std::string_view host, std::string_view domain);

// The server's own words out of a description of a refusal written as
//   code: <code>, info: Some("<text with \" escaped>")
// The whole description when it has no such text.
std::string clean_server_text(std::string_view description);

// The description of a NO or BAD answer in the form clean_server_text reads.
// `status_word` is "No" or "Bad"; without a text the description ends in "info: None".
std::string describe_refusal(std::string_view status_word, std::string_view text, bool has_text);

}  // namespace pelora::mail
