#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace pelora {

// Takes a web, mail or telephone address that the window's web view will not show.
using LinkOpener = std::function<void(const std::string& uri)>;

// Keeps the window's web view on the program's own pages: navigations and new-window requests
// follow decide_navigation() (web, mail and telephone links go to `open_link`, anything else from
// outside is refused), responses the view cannot show are not downloaded, downloads are cancelled,
// and the context menu offers no entries that open new windows, download or inspect. A page whose
// web process ended unasked is loaded again (a few times a minute at most).
void install_web_view_policies(WebKitWebView* view, WebKitWebContext* context, LinkOpener open_link);

}  // namespace pelora
