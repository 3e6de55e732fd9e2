#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/config.h"
#include "assets/asset_table.h"

namespace pelora {

struct MainWindowOptions {
  bool automation = false;  // test builds: the web view may be driven by WebDriver
};

// The window `main` with its web view showing the embedded pages.
class MainWindow {
 public:
  MainWindow(const AppConfig& config, const AssetTable& assets, MainWindowOptions options);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  WebKitWebContext* context() const { return context_; }

  void load_start_page();

 private:
  const AppConfig& config_;
  std::string policy_;
  GtkWindow* window_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace pelora
