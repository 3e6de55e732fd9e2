#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace pelora {

enum class NavigationVerdict {
  Allow,           // the web view goes there
  OpenWithSystem,  // refused here, handed to the desktop's handler for the address
  Refuse,          // refused, nothing else happens
};

// The address's scheme in lower case, or nothing when it has none.
std::optional<std::string> uri_scheme(std::string_view uri);

// Whether `uri` is one of the program's own pages (the page scheme at the host localhost).
bool is_own_page(std::string_view uri);

// Web, mail and telephone links: the addresses the desktop's handlers may open for the page.
bool opens_with_system(std::string_view uri);

// What happens when the window's web view is asked to show `uri`, in the window or in a frame of
// the page (the web view does not say which): the program's own pages, the page's own blob:
// addresses and the empty about:blank and about:srcdoc documents are shown; web, mail and
// telephone links go to the desktop's handlers; anything else (a dropped file's file: address, a
// data: address, other schemes) is refused, so nothing from outside ever replaces the program.
// A request for a new window gets the same verdict: the program never opens a second window.
NavigationVerdict decide_navigation(std::string_view uri);

}  // namespace pelora
