#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "app/config.h"
#include "assets/asset_table.h"
#include "ui/web_view_policy.h"

namespace pelora {

struct MainWindowOptions {
  bool automation = false;  // test builds: the web view may be driven by WebDriver
  // The command channel's first look at every request of the page scheme (see register_page_scheme).
  std::function<bool(WebKitURISchemeRequest*)> channel;
  // Where the web, mail and telephone addresses go that the window is asked to show but never does
  // (links followed in the page or in a message frame); the desktop's handler when not given.
  LinkOpener open_link;
};

// The window `main` with its web view showing the embedded pages. Created hidden; the window-state
// plugin places it before show_and_load() shows it.
class MainWindow {
 public:
  MainWindow(const AppConfig& config, const AssetTable& assets, MainWindowOptions options);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  WebKitWebContext* context() const { return context_; }

  // Starts loading the window's page from the asset table and shows the window.
  void show_and_load();

  // Brings the window back and gives it the focus: unminimizes, shows, then focuses it (with the
  // desktop's start-up token when the request carried one).
  void bring_forward(const std::string& startup_id);

 private:
  const AppConfig& config_;
  std::string policy_;
  GtkWindow* window_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace pelora
