#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What to tell a user whose provider refused the password: most big providers want an app
// password (or have turned password sign-in off). These are settings of the program.
namespace pelora::mail {

struct ProviderHint {
  std::string provider;
  // Domains of the provider, lower case; a host matches one with host_matches. Empty when the
  // provider is recognised by `host_contains` instead.
  std::vector<std::string> domains;
  std::string host_contains;
  std::string text;  // the whole message shown
};

// In the order they are tried: Gmail, Yahoo, iCloud, Zoho, Outlook, AOL.
const std::vector<ProviderHint>& provider_hints();

// The hint for a server host, if any provider applies (the host's ASCII letters are lowered first).
std::optional<std::string> provider_hint_for(std::string_view host);

}  // namespace pelora::mail
