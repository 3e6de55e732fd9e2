#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pelora {

struct TrayMenuItem {
  std::string id;
  std::string label;
};

struct TrayIconOptions {
  std::string id;
  std::string title;         // the tooltip hosts show
  std::string icon_file;     // a picture file; empty: no icon
  std::vector<TrayMenuItem> menu;
  // The menu item a middle click on the icon activates (the library delivers no plain click).
  std::string secondary_activate;
};

// An icon in the desktop's notification area with a menu, through the indicator library (loaded at
// run time). The icon publishes itself on the session bus; a tray host shows it and its menu. Lives
// until the process ends.
class TrayIcon {
 public:
  // Loads the library at `library` and builds the icon with its menu, each item enabled and without
  // an accelerator; `on_item` gets the id of the item the user picks (on the main thread). Nothing
  // when the library cannot be loaded or lacks what the icon needs.
  static std::unique_ptr<TrayIcon> build(const std::filesystem::path& library, const TrayIconOptions& options,
                                         std::function<void(std::string_view id)> on_item);

  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

 private:
  TrayIcon() = default;
  struct Item {
    TrayIcon* owner;
    std::string id;
  };
  std::function<void(std::string_view)> on_item_;
  std::vector<std::unique_ptr<Item>> items_;
  void* indicator_ = nullptr;  // the library's AppIndicator (a GObject), never released
};

}  // namespace pelora
