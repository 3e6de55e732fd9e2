/*
 * Pins down the exact wording users see for mail failures and the error kind behind it. Tables
 * pair a MailError with its full expected text, covering errors built directly, ready-made
 * messages and password refusals whose text depends on the host. The later tests take the steps
 * behind those texts one by one: matching a host to a domain, the order of the provider table,
 * getting the server's words out of a refusal description, and turning IMAP client errors into
 * MailErrors. The expected strings are written out here, so a change of wording has to be made in
 * this code as well.
 */
#include <gtest/gtest.h>

#include "mail/error.h"
#include "mail/imap/errors.h"
#include "mail/provider_hints.h"

namespace {

using pelora::mail::MailError;
using pelora::mail::mail_error_text;

// The provider texts are compared whole. A hint replaces the generic refusal completely, so the
// host the user entered does not appear in it.
const std::string kGmail =
    "Gmail refused the password. Use an app password: turn on 2-Step Verification, then create one at "
    "myaccount.google.com/apppasswords and enter it here instead of your normal password.";
const std::string kYahoo =
    "Yahoo refused the password. Use an app password: open Yahoo Account Security, choose \"Generate app "
    "password\" and enter it here instead of your normal password.";
const std::string kICloud =
    "iCloud refused the password. Use an app-specific password: sign in at account.apple.com, open "
    "Sign-In and Security > App-Specific Passwords, create one and enter it here.";
const std::string kZoho =
    "Zoho refused the password. Check that IMAP access is on in Zoho Mail settings; with two-factor "
    "sign-in, create an app password at accounts.zoho.com > Security > App Passwords and enter it here.";
// Expected for office365.com, hotmail.com and live.com hosts as well as outlook.com ones.
const std::string kOutlook =
    "Outlook refused the password. Microsoft has turned off password sign-in for most Outlook.com and "
    "Microsoft 365 mailboxes; an app password only works if your account or admin still allows it.";
const std::string kAol =
    "AOL refused the password. Use an app password: open AOL Account Security, choose \"Generate app "
    "password\" and enter it here.";

// One error and its complete text; what only labels the row in a failure message.
struct TextCase {
  const char* what;
  MailError error;
  std::string text;
};

TEST(MailErrorText, EveryVariantReadsAsWritten) {
  // The rows also fix how inputs are treated. A host is shown as given, even with spaces around
  // it, while a server's refusal text is trimmed and dropped when only blanks remain. A TLS detail
  // containing "certificate" in any letter case selects the certificate text, which leaves out the
  // port; other details select the text that names it. The detail of a lost connection is not
  // shown.
  const TextCase cases[] = {
      {"unreachable", MailError::unreachable("imap.example.com"),
       "Couldn't reach imap.example.com. Check the server name and your connection."},
      {"timed out", MailError::timed_out(" imap.example.com "),
       " imap.example.com  took too long to answer. Check your connection, the port and the security setting "
       "(SSL/TLS or STARTTLS)."},
      {"certificate detail", MailError::tls_failed("mx.example.com", 993, "certificate verify failed: expired"),
       "The security certificate of mx.example.com isn't valid, so the connection was stopped. Check the "
       "server name."},
      {"certificate in any case", MailError::tls_failed("mx.example.com", 993, "bad CeRtIfIcAtE"),
       "The security certificate of mx.example.com isn't valid, so the connection was stopped. Check the "
       "server name."},
      {"other TLS detail", MailError::tls_failed("mx.example.com", 143, "wrong version number"),
       "Couldn't open a secure connection to mx.example.com on port 143. Check the port and the security "
       "setting (SSL/TLS or STARTTLS)."},
      {"STARTTLS refused", MailError::tls_failed("mx.example.com", 993, "STARTTLS refused"),
       "Couldn't open a secure connection to mx.example.com on port 993. Check the port and the security "
       "setting (SSL/TLS or STARTTLS)."},
      {"token rejected", MailError::auth_rejected("imap.gmail.com", true),
       "imap.gmail.com didn't accept the sign-in token. Sign in to the account again."},
      {"password rejected", MailError::auth_rejected("mail.example.org", false),
       "mail.example.org refused the user name or password. Check them and try again."},
      {"connection lost", MailError::connection_lost("reset by peer while reading FETCH"),
       "The connection to the mail server was lost. Try again."},
      {"connection lost, no detail", MailError::connection_lost(""),
       "The connection to the mail server was lost. Try again."},
      {"refused, only spaces", MailError::refused("   \t "), "The mail server refused the request."},
      {"refused, empty", MailError::refused(""), "The mail server refused the request."},
      {"refused, trimmed", MailError::refused("  Mailbox is full  "),
       "The mail server refused the request: Mailbox is full"},
      {"no password", MailError::no_password(),
       "The password for this account isn't saved on this device. Enter it again in the account settings."},
      {"message", MailError::message("This message is no longer there. It may have been moved or deleted."),
       "This message is no longer there. It may have been moved or deleted."},
      {"invalid", MailError::invalid("Enter a valid server name and port."), "Enter a valid server name and port."},
  };
  // Both functions must give the same text for an error, so each row is checked through each of
  // them.
  for (const auto& c : cases) {
    EXPECT_EQ(mail_error_text(c.error), c.text) << c.what;
    EXPECT_EQ(pelora::mail::error_to_string(c.error), c.text) << c.what;
  }
}

// A host and the text expected when it refuses a password.
struct HintCase {
  const char* host;
  std::string text;  // empty: the generic text naming the host
};

TEST(MailErrorText, FinishedMessages) {
  namespace m = pelora::mail::user_messages;
  using pelora::mail::MailErrorKind;
  // Carries the kind next to the text, because two messages can read alike in style and still
  // differ in kind: Invalid for input that can't be used, Message for something the account or
  // server doesn't have.
  struct Case {
    MailError error;
    MailErrorKind kind;
    std::string text;
  };
  // Values put into a message appear unchanged: the newline in the search text stays a real
  // newline, and the two bytes \xC3\xA9 in the folder name come out as the same UTF-8 bytes.
  const Case cases[] = {
      {m::invalid_server_and_port(), MailErrorKind::Invalid, "Enter a valid server name and port."},
      {m::invalid_server_name("mail.42"), MailErrorKind::Invalid, "\"mail.42\" isn't a valid server name."},
      {m::invalid_folder_or_search_text("invalid character in input: '\n'"), MailErrorKind::Invalid,
       "Invalid folder or search text (invalid character in input: '\n')."},
      {m::no_messages_selected(), MailErrorKind::Invalid, "No messages were selected."},
      {m::no_recipients(), MailErrorKind::Invalid, "Add at least one recipient."},
      {m::invalid_email_address("bo@"), MailErrorKind::Invalid, "\"bo@\" isn't a valid email address."},
      {m::sender_missing(), MailErrorKind::Invalid, "The sender address is missing."},
      {m::attachment_unreadable(), MailErrorKind::Invalid,
       "An attachment couldn't be read. Remove it and attach it again."},
      {m::message_not_prepared(), MailErrorKind::Invalid, "The message couldn't be prepared."},
      {m::folder_missing("Caf\xC3\xA9"), MailErrorKind::Message,
       "The folder \"Caf\xC3\xA9\" doesn't exist on the server."},
      {m::message_gone(), MailErrorKind::Message, "This message is no longer there. It may have been moved or deleted."},
      {m::attachment_not_found(), MailErrorKind::Message, "That attachment wasn't found."},
      {m::no_drafts_folder(), MailErrorKind::Message,
       "This account has no Drafts folder, so the draft couldn't be saved."},
      {m::no_role_folder("sent"), MailErrorKind::Message, "This account has no sent folder."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(mail_error_text(c.error), c.text);
  }
}

TEST(MailErrorText, ProviderHintsFollowTheHost) {
  // A domain matches when the host equals it or ends in a dot followed by it, so gmail.com and
  // imap.gmail.com get the hint and imap.notgmail.com doesn't. Letter case is ignored at this
  // level. Zoho is looser, as the letters may stand anywhere in the host, which is why
  // zoho.yahoo.com fits two providers and depends on the order.
  const HintCase cases[] = {
      {"imap.gmail.com", kGmail},
      {"gmail.com", kGmail},
      {"IMAP.GMAIL.COM", kGmail},
      {"imap.googlemail.com", kGmail},
      {"imap.google.com", kGmail},
      {"imap.notgmail.com", ""},  // same letters at the end, no dot before them
      {"gmail.com.example.net", ""},
      {"imap.mail.yahoo.com", kYahoo},
      {"imap.mail.yahoo.co.uk", kYahoo},
      {"imap.ymail.com", kYahoo},
      {"imap.mail.me.com", kICloud},
      {"imap.icloud.com", kICloud},
      {"mac.com", kICloud},
      {"imap.zoho.eu", kZoho},
      {"mailzohobox.example", kZoho},  // "zoho" anywhere
      {"imapZOHO.example", kZoho},     // after lowering
      {"zoho.yahoo.com", kYahoo},      // Yahoo is tried first
      {"outlook.office365.com", kOutlook},
      {"imap-mail.outlook.com", kOutlook},
      {"hotmail.com", kOutlook},
      {"imap.live.com", kOutlook},
      {"imap.aol.com", kAol},
      {"imap.example.com", ""},
      {"aol.com.", ""},  // a trailing dot is not the domain
  };
  for (const auto& c : cases) {
    // An empty text stands for the generic refusal, which is built from the host exactly as the
    // row spells it.
    const std::string expected =
        c.text.empty() ? std::string(c.host) + " refused the user name or password. Check them and try again." : c.text;
    // The second argument tells a token sign-in (true) from a password one (false).
    EXPECT_EQ(mail_error_text(MailError::auth_rejected(c.host, false)), expected) << c.host;
    // A rejected token never gets a provider hint.
    EXPECT_EQ(mail_error_text(MailError::auth_rejected(c.host, true)),
              std::string(c.host) + " didn't accept the sign-in token. Sign in to the account again.")
        << c.host;
  }
}

// The matcher compares bytes and does no lowering itself. Since IMAP.GMAIL.COM still gets its hint
// in the test above, the host has to be lowered before it reaches this function.
TEST(MailErrorText, HostMatchesIsExactBytes) {
  using pelora::mail::host_matches;
  EXPECT_TRUE(host_matches("gmail.com", "gmail.com"));
  EXPECT_TRUE(host_matches("imap.gmail.com", "gmail.com"));
  EXPECT_TRUE(host_matches("a.b.gmail.com", "gmail.com"));
  // The domain is at the end, but the character before it is t and not a dot.
  EXPECT_FALSE(host_matches("notgmail.com", "gmail.com"));
  // The domain has its dot in front but is followed by an x, so it isn't at the end of the host.
  EXPECT_FALSE(host_matches(".gmail.comx", "gmail.com"));
  EXPECT_FALSE(host_matches("GMAIL.COM", "gmail.com"));
  // The host is one character shorter than the domain, so there is no room for a match.
  EXPECT_FALSE(host_matches("mail.com", "gmail.com"));
  // Nothing has to stand before the dot: an empty first label still matches.
  EXPECT_TRUE(host_matches(".gmail.com", "gmail.com"));
}

// Order is part of the behaviour, because the first matching entry supplies the hint. With Zoho
// ahead of Yahoo, zoho.yahoo.com would get the wrong text.
TEST(MailErrorText, ProviderTableIsInTheOrderTried) {
  std::vector<std::string> names;
  for (const auto& h : pelora::mail::provider_hints()) names.push_back(h.provider);
  // Compares the full list, so an added, removed or moved provider fails here and has to be placed
  // on purpose.
  EXPECT_EQ(names, (std::vector<std::string>{"Gmail", "Yahoo", "iCloud", "Zoho", "Outlook", "AOL"}));
}

// The server's words sit between Some(" and the closing ") of a description. Text without both
// markers comes back unchanged.
TEST(CleanServerText, TakesTheServerWordsOutOfTheDescription) {
  using pelora::mail::clean_server_text;
  // The apostrophe and the colon inside the quoted words are ordinary text and survive.
  EXPECT_EQ(clean_server_text(R"(code: No, info: Some("Mailbox doesn't exist: Foo"))"), "Mailbox doesn't exist: Foo");
  EXPECT_EQ(clean_server_text(R"(code: No, info: Some("say \"hi\" now"))"), R"(say "hi" now)");
  // Only escaped double quotes are restored.
  EXPECT_EQ(clean_server_text(R"(code: No, info: Some("a\\b \n"))"), R"(a\\b \n)");
  // The last end marker counts.
  EXPECT_EQ(clean_server_text(R"(code: Bad, info: Some("x") y"))"), R"(x") y)");
  // None means the server sent no words, so there is nothing to take out and the description is
  // kept whole.
  EXPECT_EQ(clean_server_text("code: No, info: None"), "code: No, info: None");
  // The raw literal ends at its first )", so the input stops right after the word unterminated,
  // with neither closing quote nor parenthesis. Lacking the end marker, it is returned as it is.
  EXPECT_EQ(clean_server_text(R"(code: No, info: Some("unterminated)"), R"(code: No, info: Some("unterminated)");
}

// Refusals keep the server's words, invalid input is quoted back to the user, and the four
// connection-level kinds share one text.
TEST(FromImapError, EachKindBecomesItsMailError) {
  using pelora::mail::imap::ClientError;
  using pelora::mail::imap::from_imap_error;
  using Kind = ClientError::Kind;

  // Builds a refusal with the description made by describe_refusal instead of a hand-written one,
  // so the tests below cover writing the description and reading it back together.
  auto refused = [](const char* status, std::string text) {
    // The last argument says whether the server sent text; for an empty one it is false and the
    // description reads info: None.
    return ClientError{Kind::Refused, {}, pelora::mail::describe_refusal(status, text, !text.empty())};
  };
  // The quotes around busy must survive the round trip through the description without gaining
  // backslashes.
  EXPECT_EQ(mail_error_text(from_imap_error(refused("No", "Mailbox is \"busy\""))),
            "The mail server refused the request: Mailbox is \"busy\"");
  // A refusal without text shows the whole description.
  EXPECT_EQ(mail_error_text(from_imap_error(refused("No", ""))),
            "The mail server refused the request: code: No, info: None");
  // The status passed in shows up in the description, so Bad and No stay distinguishable when
  // there is no text.
  EXPECT_EQ(mail_error_text(from_imap_error(refused("Bad", ""))),
            "The mail server refused the request: code: Bad, info: None");
  EXPECT_EQ(mail_error_text(from_imap_error({Kind::InvalidInput, {}, "invalid character in input: '\n'"})),
            "Invalid folder or search text (invalid character in input: '\n').");
  // The kind comes from the ClientError's kind and not from its wording, so a bare "x" is enough.
  EXPECT_EQ(from_imap_error({Kind::InvalidInput, {}, "x"}).kind(), pelora::mail::MailErrorKind::Invalid);
  // TimedOut belongs to this group too: it gives the lost-connection text and not the one
  // MailError::timed_out has, which names a host.
  for (Kind k : {Kind::Io, Kind::Closed, Kind::Protocol, Kind::TimedOut}) {
    // A real error code and a detail are supplied to show that neither reaches the user's text.
    const MailError e = from_imap_error({k, std::make_error_code(std::errc::connection_reset), "detail"});
    EXPECT_EQ(e.kind(), pelora::mail::MailErrorKind::ConnectionLost);
    EXPECT_EQ(mail_error_text(e), "The connection to the mail server was lost. Try again.");
  }
}

}  // namespace
