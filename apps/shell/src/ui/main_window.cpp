#include "ui/main_window.h"

#include "app/paths.h"
#include "assets/page_server.h"
#include "ui/page_scheme.h"

namespace pelora {
namespace {

WebKitWebContext* make_context(const AppConfig& config) {
  auto env = process_environment();
  auto data = webview_data_dir(env);
  auto cache = webview_cache_dir(env);
  (void)config;
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data ? data->c_str() : nullptr, "base-cache-directory", cache ? cache->c_str() : nullptr,
      nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

}  // namespace

MainWindow::MainWindow(const AppConfig& config, const AssetTable& assets, MainWindowOptions options)
    : config_(config), policy_(config.security.content_security_policy) {
  const WindowConfig& wc = main_window_config(config);
  context_ = make_context(config);
  register_page_scheme(context_, assets, policy_);
  if (options.automation) webkit_web_context_set_automation_allowed(context_, TRUE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "is-controlled-by-automation",
                                       options.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, options.automation || wc.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.automation);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, wc.title.c_str());
  gtk_window_set_default_size(window_, static_cast<gint>(wc.width), static_cast<gint>(wc.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<gint>(wc.min_width);
  hints.min_height = static_cast<gint>(wc.min_height);
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (wc.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

void MainWindow::load_start_page() {
  std::string url = std::string(kPageOrigin) + "/";
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
}

}  // namespace pelora
