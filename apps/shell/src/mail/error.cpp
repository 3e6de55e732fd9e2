/*
 * Builds the engine's errors and turns them into the sentences a user reads. Factories fill in
 * only the fields their kind needs, user_messages supplies finished sentences, and mail_error_text
 * picks the wording by kind. Two further functions form a pair around a refusal's description:
 * describe_refusal writes the server's words into it and clean_server_text takes them out again,
 * so their markers and escaping must change together.
 */
#include "mail/error.h"

#include "mail/provider_hints.h"
#include "mail/text.h"

namespace pelora::mail {

// The constructor is private, so errors are made through these factories. Fields a factory doesn't
// set keep their defaults, which matters because equality compares every field.
MailError MailError::unreachable(std::string host) {
  MailError e(MailErrorKind::Unreachable);
  e.host_ = std::move(host);
  return e;
}
MailError MailError::timed_out(std::string host) {
  MailError e(MailErrorKind::TimedOut);
  e.host_ = std::move(host);
  return e;
}
// The detail isn't shown to the user, but mail_error_text searches it to choose between the
// certificate text and the general one.
MailError MailError::tls_failed(std::string host, uint16_t port, std::string detail) {
  MailError e(MailErrorKind::TlsFailed);
  e.host_ = std::move(host);
  e.port_ = port;
  e.text_ = std::move(detail);
  return e;
}
// `token` tells which kind of credential was refused and so decides which advice the user gets.
MailError MailError::auth_rejected(std::string host, bool token) {
  MailError e(MailErrorKind::AuthRejected);
  e.host_ = std::move(host);
  e.token_ = token;
  return e;
}
MailError MailError::connection_lost(std::string detail) {
  MailError e(MailErrorKind::ConnectionLost);
  e.text_ = std::move(detail);
  return e;
}
MailError MailError::refused(std::string server_text) {
  MailError e(MailErrorKind::Refused);
  e.text_ = std::move(server_text);
  return e;
}
MailError MailError::no_password() { return MailError(MailErrorKind::NoPassword); }
MailError MailError::message(std::string text) {
  MailError e(MailErrorKind::Message);
  e.text_ = std::move(text);
  return e;
}
MailError MailError::invalid(std::string text) {
  MailError e(MailErrorKind::Invalid);
  e.text_ = std::move(text);
  return e;
}

namespace user_messages {
MailError invalid_server_and_port() { return MailError::invalid("Enter a valid server name and port."); }
MailError invalid_server_name(std::string_view host) {
  return MailError::invalid("\"" + std::string(host) + "\" isn't a valid server name.");
}
MailError invalid_folder_or_search_text(std::string_view character) {
  return MailError::invalid("Invalid folder or search text (" + std::string(character) + ").");
}
MailError no_messages_selected() { return MailError::invalid("No messages were selected."); }
MailError no_recipients() { return MailError::invalid("Add at least one recipient."); }
MailError invalid_email_address(std::string_view address) {
  return MailError::invalid("\"" + std::string(address) + "\" isn't a valid email address.");
}
MailError sender_missing() { return MailError::invalid("The sender address is missing."); }
MailError attachment_unreadable() {
  return MailError::invalid("An attachment couldn't be read. Remove it and attach it again.");
}
MailError message_not_prepared() { return MailError::invalid("The message couldn't be prepared."); }
// Takes the name in readable form; select_folder decodes the mailbox path before calling this.
MailError folder_missing(std::string_view decoded_name) {
  return MailError::message("The folder \"" + std::string(decoded_name) + "\" doesn't exist on the server.");
}
MailError message_gone() {
  return MailError::message("This message is no longer there. It may have been moved or deleted.");
}
MailError attachment_not_found() { return MailError::message("That attachment wasn't found."); }
MailError no_drafts_folder() {
  return MailError::message("This account has no Drafts folder, so the draft couldn't be saved.");
}
MailError no_role_folder(std::string_view role) {
  return MailError::message("This account has no " + std::string(role) + " folder.");
}
}  // namespace user_messages

// Chooses by kind and quotes only the host, the port, a refusal's server text or a finished
// message. The details of TlsFailed and ConnectionLost stay out of the result.
std::string mail_error_text(const MailError& error) {
  const std::string& host = error.host();
  switch (error.kind()) {
    case MailErrorKind::Unreachable:
      return "Couldn't reach " + host + ". Check the server name and your connection.";
    case MailErrorKind::TimedOut:
      return host +
             " took too long to answer. Check your connection, the port and the security setting "
             "(SSL/TLS or STARTTLS).";
    case MailErrorKind::TlsFailed:
      // Lower-cased first so that "Certificate has expired" matches as well. Any other detail, an
      // empty one included, gets the port and security advice.
      if (ascii_lower(error.text()).find("certificate") != std::string::npos) {
        return "The security certificate of " + host +
               " isn't valid, so the connection was stopped. Check the server name.";
      }
      return "Couldn't open a secure connection to " + host + " on port " + std::to_string(error.port()) +
             ". Check the port and the security setting (SSL/TLS or STARTTLS).";
    case MailErrorKind::AuthRejected:
      // Tokens are handled before the provider hints, so a hint can only replace the general text
      // about a user name or password.
      if (error.token()) return host + " didn't accept the sign-in token. Sign in to the account again.";
      if (auto hint = provider_hint_for(host)) return *hint;
      return host + " refused the user name or password. Check them and try again.";
    case MailErrorKind::ConnectionLost:
      return "The connection to the mail server was lost. Try again.";
    case MailErrorKind::Refused: {
      // Trimmed before the test, so an answer of nothing but white space gets the plain sentence
      // instead of one ending in a bare colon.
      const std::string_view text = trim_white_space(error.text());
      if (text.empty()) return "The mail server refused the request.";
      return "The mail server refused the request: " + std::string(text);
    }
    case MailErrorKind::NoPassword:
      return "The password for this account isn't saved on this device. Enter it again in the account "
             "settings.";
    case MailErrorKind::Message:
    case MailErrorKind::Invalid:
      return error.text();
  }
  // Every enumerator returns inside the switch; this covers a value outside them, so that the
  // function still returns a text.
  return "The connection to the mail server was lost. Try again.";
}

std::string error_to_string(const MailError& error) { return mail_error_text(error); }

// The size test comes first because the subtractions after it would wrap for a shorter host. For
// "imap.example.com" (16) and "example.com" (11), the character at 16 - 11 - 1 = 4 is the dot, so
// they match; "badexample.com" has a 'd' in that place and doesn't. Letter case counts.
bool host_matches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.substr(host.size() - domain.size()) == domain &&
         host[host.size() - domain.size() - 1] == '.';
}

std::string clean_server_text(std::string_view description) {
  constexpr std::string_view start_marker = "info: Some(\"";
  constexpr std::string_view end_marker = "\")";
  const size_t start = description.find(start_marker);
  if (start == std::string_view::npos) return std::string(description);
  const std::string_view rest = description.substr(start + start_marker.size());
  // Searched from the back, so a `")` within the server's own text doesn't cut it short, and only
  // after the start marker, so the two can't overlap.
  const size_t end = rest.rfind(end_marker);
  if (end == std::string_view::npos) return std::string(description);
  const std::string_view inner = rest.substr(0, end);
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    // Only a backslash directly before a quote is dropped; other backslashes stay. This exactly
    // undoes describe_refusal, which escapes quotes but not backslashes: the text a\" is written
    // as a\\" and read back as a\".
    if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '"') {
      out.push_back('"');
      ++i;
    } else {
      out.push_back(inner[i]);
    }
  }
  return out;
}

// For "No" and the text Mailbox "A" gone, the result is: code: No, info: Some("Mailbox \"A\"
// gone"). `has_text` keeps an empty text apart from none: the first gives Some(""), which reads
// back as empty, the second None, which clean_server_text returns as the whole description.
std::string describe_refusal(std::string_view status_word, std::string_view text, bool has_text) {
  std::string out = "code: ";
  out += status_word;
  out += ", info: ";
  if (!has_text) return out + "None";
  out += "Some(\"";
  for (char c : text) {
    if (c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out += "\")";
  return out;
}

}  // namespace pelora::mail
