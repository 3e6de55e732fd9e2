/*
 * Decides from the address text alone what the web view may show. decide_navigation tries the
 * program's own pages first, then the blank documents and own blobs, then links for the desktop,
 * and refuses what is left.
 */
#include "app/navigation.h"

#include <cctype>

#include "assets/page_server.h"

namespace pelora {
namespace {

bool scheme_char(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<std::string> uri_scheme(std::string_view uri) {
  size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i)
    if (!scheme_char(uri[i], i == 0)) return std::nullopt;
  return lower(uri.substr(0, colon));
}

bool is_own_page(std::string_view uri) {
  auto scheme = uri_scheme(uri);
  if (!scheme || *scheme != kPageScheme) return false;
  // Lowering keeps the length, so the scheme's size plus one for the colon also fits the original
  // text.
  std::string_view rest = uri.substr(scheme->size() + 1);
  constexpr std::string_view kAuthority = "//localhost";
  if (rest.size() < kAuthority.size() || lower(rest.substr(0, kAuthority.size())) != kAuthority) return false;
  rest.remove_prefix(kAuthority.size());
  // The host must end right there: no port, no user part, no longer host name.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool opens_with_system(std::string_view uri) {
  auto scheme = uri_scheme(uri);
  if (!scheme) return false;
  // Web links need the two slashes, so "http:x" is refused.
  if (*scheme == "http" || *scheme == "https") return uri.substr(scheme->size() + 1).starts_with("//");
  return *scheme == "mailto" || *scheme == "tel";
}

NavigationVerdict decide_navigation(std::string_view uri) {
  if (is_own_page(uri)) return NavigationVerdict::Allow;
  if (uri == "about:blank" || uri == "about:srcdoc") return NavigationVerdict::Allow;
  // The 5 skips "blob:", leaving the inner address to pass the same own-page test.
  if (auto scheme = uri_scheme(uri); scheme && *scheme == "blob" && is_own_page(uri.substr(5)))
    return NavigationVerdict::Allow;
  if (opens_with_system(uri)) return NavigationVerdict::OpenWithSystem;
  return NavigationVerdict::Refuse;
}

}  // namespace pelora
