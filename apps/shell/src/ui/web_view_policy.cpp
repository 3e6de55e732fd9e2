#include "ui/web_view_policy.h"

#include <vector>

#include "app/navigation.h"
#include "app/page_restarts.h"

namespace pelora {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer open_link) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(request);
      NavigationVerdict verdict = decide_navigation(uri ? uri : "");
      if (verdict == NavigationVerdict::Allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      webkit_policy_decision_ignore(decision);
      if (verdict == NavigationVerdict::OpenWithSystem) (*static_cast<LinkOpener*>(open_link))(uri);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // What the view cannot show it would otherwise save as a download.
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// The main view stays on the program's own pages. A frame may show about:blank, about:srcdoc or
// one of the page's blob: addresses, and the navigation policy cannot tell a frame's load from the
// view's, so the view's own loads are watched: when the view itself leaves the program's pages,
// that load is stopped and the program's page comes back (from the back-forward cache, with its
// state, where the engine kept it; loaded anew otherwise).
constexpr const char* kLastOwnPage = "pelora-last-own-page";

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return;
  if (is_own_page(uri)) {
    if (event == WEBKIT_LOAD_COMMITTED) g_object_set_data_full(G_OBJECT(view), kLastOwnPage, g_strdup(uri), g_free);
    return;
  }
  webkit_web_view_stop_loading(view);
  WebKitBackForwardListItem* back = webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view));
  if (back && is_own_page(webkit_back_forward_list_item_get_uri(back))) {
    webkit_web_view_go_back(view);
    return;
  }
  const auto* last = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLastOwnPage));
  if (last) webkit_web_view_load_uri(view, last);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

// A web process that ended unasked (a crash, its memory limit) leaves an empty window: the page is
// loaded again, within the budget of PageRestarts. What the user was writing is kept by the page
// itself and offered back on its next load.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer restarts) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used too much memory" : "it crashed";
  if (!static_cast<PageRestarts*>(restarts)->allow(PageRestarts::Clock::now())) {
    g_printerr("Pelora Mail: the page stopped again (%s); it is not loaded again.\n", why);
    return;
  }
  g_printerr("Pelora Mail: the page stopped (%s); loading it again.\n", why);
  const auto* last = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLastOwnPage));
  if (last) webkit_web_view_load_uri(view, last);
  else webkit_web_view_reload(view);
}

bool leaves_out(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return true;
    default:
      return false;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> kept, dropped;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    bool separator = webkit_context_menu_item_is_separator(item);
    // No separators at the start or next to each other once entries are gone.
    if (leaves_out(webkit_context_menu_item_get_stock_action(item)) ||
        (separator && (kept.empty() || webkit_context_menu_item_is_separator(kept.back()))))
      dropped.push_back(item);
    else
      kept.push_back(item);
  }
  while (!kept.empty() && webkit_context_menu_item_is_separator(kept.back())) {
    dropped.push_back(kept.back());
    kept.pop_back();
  }
  for (auto* item : dropped) webkit_context_menu_remove(menu, item);
  // An empty menu is not shown at all.
  return kept.empty();
}

}  // namespace

void install_web_view_policies(WebKitWebView* view, WebKitWebContext* context, LinkOpener open_link) {
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), new LinkOpener(std::move(open_link)),
                        +[](gpointer opener, GClosure*) { delete static_cast<LinkOpener*>(opener); }, GConnectFlags{});
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), new PageRestarts(),
                        +[](gpointer restarts, GClosure*) { delete static_cast<PageRestarts*>(restarts); },
                        GConnectFlags{});
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace pelora
