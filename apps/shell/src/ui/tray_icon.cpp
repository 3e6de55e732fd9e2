/*
 * Builds the tray icon through a library opened at run time, so the program also starts where it
 * isn't installed. `build` resolves the functions, makes a menu whose items lead back to
 * `on_item_`, then creates the indicator and hands it the menu. Any failure on the way gives null.
 */
#include "ui/tray_icon.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

namespace pelora {
namespace {

// The indicator library's entry points (libayatana-appindicator3 and libappindicator3 share them).
// The values of its enumerations: category "application status", status "active".
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;
using IndicatorNew = void* (*)(const char* id, const char* icon_name, int category);
using IndicatorSetStatus = void (*)(void* indicator, int status);
using IndicatorSetMenu = void (*)(void* indicator, GtkMenu* menu);
using IndicatorSetTitle = void (*)(void* indicator, const char* title);
using IndicatorSetSecondaryTarget = void (*)(void* indicator, GtkWidget* item);

template <typename F>
F symbol(void* library, const char* name) {
  return reinterpret_cast<F>(dlsym(library, name));
}

}  // namespace

std::unique_ptr<TrayIcon> TrayIcon::build(const std::filesystem::path& library, const TrayIconOptions& options,
                                          std::function<void(std::string_view id)> on_item) {
  // Kept loaded for the rest of the run: the icon's objects come from it.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  auto make = symbol<IndicatorNew>(handle, "app_indicator_new");
  auto set_status = symbol<IndicatorSetStatus>(handle, "app_indicator_set_status");
  auto set_menu = symbol<IndicatorSetMenu>(handle, "app_indicator_set_menu");
  auto set_title = symbol<IndicatorSetTitle>(handle, "app_indicator_set_title");
  if (!make || !set_status || !set_menu || !set_title) return nullptr;
  // Looked up after the check because it is optional: without it the icon still works, only the
  // middle click does nothing.
  auto set_secondary = symbol<IndicatorSetSecondaryTarget>(handle, "app_indicator_set_secondary_activate_target");

  std::unique_ptr<TrayIcon> tray(new TrayIcon());
  tray->on_item_ = std::move(on_item);
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* secondary = nullptr;
  for (const TrayMenuItem& entry : options.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    // The signal below keeps a bare pointer to this Item, so each one has its own allocation:
    // adding a second entry may move the vector's pointers, but the first Item stays put. `owner`
    // is likewise the heap object, which doesn't move when `tray` is returned.
    auto& data = tray->items_.emplace_back(std::make_unique<Item>(Item{tray.get(), entry.id}));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                       auto* it = static_cast<Item*>(p);
                       it->owner->on_item_(it->id);
                     }),
                     data.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    // When no id matches, `secondary` stays null and no target is set; with duplicate ids the last
    // one wins.
    if (entry.id == options.secondary_activate) secondary = item;
  }
  gtk_widget_show_all(menu);

  void* indicator = make(options.id.c_str(), options.icon_file.c_str(), kCategoryApplicationStatus);
  if (!indicator) {
    // The menu has no indicator to belong to yet, and its items point into `tray`, which is freed
    // on return.
    gtk_widget_destroy(menu);
    return nullptr;
  }
  set_title(indicator, options.title.c_str());
  set_menu(indicator, GTK_MENU(menu));
  if (secondary && set_secondary) set_secondary(indicator, secondary);
  // Activated last, so that the icon has its title and menu by the time hosts are told to show it.
  set_status(indicator, kStatusActive);
  tray->indicator_ = indicator;
  return tray;
}

}  // namespace pelora
