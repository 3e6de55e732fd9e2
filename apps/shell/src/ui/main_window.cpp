#include "ui/main_window.h"

#include "app/paths.h"
#include "app/private_files.h"
#include "assets/page_server.h"
#include "ui/page_scheme.h"
#include "ui/render_mode.h"
#include "ui/system_handler.h"
#include "ui/web_sandbox.h"
#include "ui/web_view_policy.h"

namespace pelora {
namespace {

// The page's storage (local storage, cookies) lives in directories of its own that stay the same
// between runs; they hold the user's saved sign-ins, so only the user may enter them.
WebKitWebContext* make_context() {
  auto env = process_environment();
  auto data = webview_data_dir(env);
  auto cache = webview_cache_dir(env);
  if (data) make_private_dirs(*data);
  if (cache) make_private_dirs(*cache);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data ? data->c_str() : nullptr, "base-cache-directory", cache ? cache->c_str() : nullptr,
      nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  use_web_sandbox(context);
  return context;
}

// The web view's own connections ahead of a click: a link followed to a new window (every link of a
// message) or in the window would have its host connected to before the click is decided, and a
// page's <link rel=preconnect> or <link rel=dns-prefetch> would do the same. The program never
// shows such an address itself (the desktop's handler opens it), so it contacts no link's host.
void no_connections_ahead(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    if (id == "LinkPreconnect" || id == "LinkDNSPrefetch" || id == "LinkPrefetch")
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

void set_window_icon(GtkWindow* window, const AppConfig& config) {
  constexpr int n = AppConfig::kWindowIconSize;
  if (config.window_icon_rgba.size() != static_cast<size_t>(n * n * 4)) return;
  GBytes* bytes = g_bytes_new_static(config.window_icon_rgba.data(), config.window_icon_rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, n, n, n * 4);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
  g_bytes_unref(bytes);
}

#ifdef PELORA_AUTOMATION
// Test builds: WebDriver drives the window's own web view.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Pelora Mail");
  webkit_application_info_set_version(info, 1, 1, 7);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer v) { return static_cast<WebKitWebView*>(v); }),
                   view);
}
#endif

}  // namespace

MainWindow::MainWindow(const AppConfig& config, const AssetTable& assets, MainWindowOptions options)
    : config_(config), policy_(config.security.content_security_policy) {
  const WindowConfig& wc = main_window_config(config);
  context_ = make_context();
  register_page_scheme(context_, assets, policy_, std::move(options.channel));

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "is-controlled-by-automation",
                                       options.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, options.automation || wc.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.automation);
  no_connections_ahead(settings);
  choose_render_mode(settings);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, wc.title.c_str());
  gtk_window_set_default_size(window_, static_cast<gint>(wc.width), static_cast<gint>(wc.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<gint>(wc.min_width);
  hints.min_height = static_cast<gint>(wc.min_height);
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window_, wc.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_decorated(window_, wc.decorated);
  set_window_icon(window_, config);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  LinkOpener open_link = std::move(options.open_link);
  if (!open_link) open_link = [window = window_](const std::string& uri) { open_with_system_handler(window, uri.c_str()); };
  install_web_view_policies(view_, context_, std::move(open_link));

#ifdef PELORA_AUTOMATION
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), view_);
    // Ending a WebDriver session closes the view; that closes the window the way the user does.
    g_signal_connect(view_, "close",
                     G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_window_close(static_cast<GtkWindow*>(w)); }),
                     window_);
  }
#endif
}

void MainWindow::show_and_load() {
  const WindowConfig& wc = main_window_config(config_);
  std::string url = std::string(kPageOrigin) + "/" + wc.url;
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_show(GTK_WIDGET(window_));
}

void MainWindow::bring_forward(const std::string& startup_id) {
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  if (!startup_id.empty()) gtk_window_set_startup_id(window_, startup_id.c_str());
  gtk_window_present(window_);
}

}  // namespace pelora
