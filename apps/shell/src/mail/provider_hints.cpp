#include "mail/provider_hints.h"

#include "mail/error.h"
#include "mail/text.h"

namespace pelora::mail {

namespace {
// Where users create app passwords (host and path, no scheme), and the names written in the hints.
constexpr char kGoogleAppPasswords[] = "myaccount.google.com/apppasswords";
constexpr char kAppleAccountSite[] = "account.apple.com";
constexpr char kZohoAccountsSite[] = "accounts.zoho.com";
constexpr char kMicrosoftConsumerMail[] = "Outlook.com";
}  // namespace

const std::vector<ProviderHint>& provider_hints() {
  static const std::vector<ProviderHint> hints = {
      {"Gmail",
       {"gmail.com", "googlemail.com", "google.com"},
       "",
       std::string("Gmail refused the password. Use an app password: turn on 2-Step Verification, then "
                   "create one at ") +
           kGoogleAppPasswords + " and enter it here instead of your normal password."},
      {"Yahoo",
       {"yahoo.com", "yahoo.co.uk", "ymail.com"},
       "",
       "Yahoo refused the password. Use an app password: open Yahoo Account Security, choose \"Generate "
       "app password\" and enter it here instead of your normal password."},
      {"iCloud",
       {"icloud.com", "me.com", "mac.com"},
       "",
       std::string("iCloud refused the password. Use an app-specific password: sign in at ") +
           kAppleAccountSite +
           ", open Sign-In and Security > App-Specific Passwords, create one and enter it here."},
      {"Zoho",
       {},
       "zoho",
       std::string("Zoho refused the password. Check that IMAP access is on in Zoho Mail settings; with "
                   "two-factor sign-in, create an app password at ") +
           kZohoAccountsSite + " > Security > App Passwords and enter it here."},
      {"Outlook",
       {"office365.com", "outlook.com", "hotmail.com", "live.com"},
       "",
       std::string("Outlook refused the password. Microsoft has turned off password sign-in for most ") +
           kMicrosoftConsumerMail +
           " and Microsoft 365 mailboxes; an app password only works if your account or admin still "
           "allows it."},
      {"AOL",
       {"aol.com"},
       "",
       "AOL refused the password. Use an app password: open AOL Account Security, choose \"Generate app "
       "password\" and enter it here."},
  };
  return hints;
}

std::optional<std::string> provider_hint_for(std::string_view host) {
  const std::string lower = ascii_lower(host);
  for (const auto& hint : provider_hints()) {
    if (!hint.host_contains.empty()) {
      if (lower.find(hint.host_contains) != std::string::npos) return hint.text;
      continue;
    }
    for (const auto& domain : hint.domains) {
      if (host_matches(lower, domain)) return hint.text;
    }
  }
  return std::nullopt;
}

}  // namespace pelora::mail
