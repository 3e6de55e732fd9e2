#include "shell/tray.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/close_notice.h"
#include "app/paths.h"
#include "app/private_files.h"
#include "app/tray_library.h"
#include "plugins/notification.h"
#include "shell/shell.h"
#include "ui/main_window.h"
#include "ui/tray_host.h"
#include "ui/tray_icon.h"

namespace pelora {
namespace {

std::vector<std::string> tray_library_dirs() {
#ifdef PELORA_TEST_BUILD
  // Test builds only: the program tests point the search elsewhere (an empty directory: no library).
  if (const char* dirs = std::getenv("PELORA_TEST_TRAY_LIBRARY_DIRS")) {
    std::vector<std::string> out;
    std::string all = dirs;
    for (size_t start = 0; start <= all.size();) {
      size_t end = all.find(':', start);
      if (end == std::string::npos) end = all.size();
      if (end > start) out.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
#endif
  return {kTrayLibraryDirs.begin(), kTrayLibraryDirs.end()};
}

// The indicator library shows a picture file, so the window icon is written out as a PNG; the
// answer is its path, or empty (no icon) when there is no icon or it cannot be written.
std::string write_tray_picture(const AppConfig& config) {
  constexpr int n = AppConfig::kWindowIconSize;
  if (config.window_icon_rgba.size() != static_cast<size_t>(n * n * 4)) return {};
  GBytes* bytes = g_bytes_new_static(config.window_icon_rgba.data(), config.window_icon_rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, n, n, n * 4);
  g_bytes_unref(bytes);
  gchar* png = nullptr;
  gsize size = 0;
  bool encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  // An unusable runtime directory (set, but not writable or not there) counts as none.
  std::string written;
  for (const auto& file : tray_icon_files(process_environment())) {
    if (encoded && make_private_dirs(file.parent_path()) && replace_file(file, std::string_view(png, size))) {
      written = file.string();
      break;
    }
  }
  g_free(png);
  return written;
}

// What the close handler of the window `main` holds; kept until the process ends.
struct CloseToTray {
  Shell* shell;
  std::optional<std::filesystem::path> marker;
  TrayHostWatch host;
};

gboolean on_main_window_event(GtkWidget* window, GdkEvent*, gpointer data) {
  auto* self = static_cast<CloseToTray*>(data);
  // With nowhere to show the icon, a hidden window could not be found again: close as usual.
  if (!self->host.present()) return FALSE;
  gtk_widget_hide(window);
  if (close_notice_due(self->marker)) {
    const AppConfig& config = self->shell->config();
    send_desktop_notice(config, close_notice_title(config.product_name), close_notice_body());
  }
  return TRUE;  // the window stays; the program keeps running
}

}  // namespace

void show_main_window(Shell& shell) {
  if (MainWindow* window = shell.main_window()) window->bring_forward({});
}

void on_tray_menu_event(Shell& shell, std::string_view id) {
  if (id == "open") show_main_window(shell);
  else if (id == "quit") shell.quit(0);
}

bool set_up_tray(Shell& shell) {
  std::vector<std::string> dir_texts = tray_library_dirs();
  std::vector<std::string_view> dirs(dir_texts.begin(), dir_texts.end());
  auto library = find_tray_library(dirs, kTrayLibraryNames);
  if (!library) return false;
  const AppConfig& config = shell.config();
  TrayIconOptions options{"main", config.product_name, write_tray_picture(config),
                    {{"open", "Open " + config.product_name}, {"quit", "Quit"}}, "open"};
  std::shared_ptr<TrayIcon> tray =
      TrayIcon::build(*library, options, [&shell](std::string_view id) { on_tray_menu_event(shell, id); });
  return tray && shell.state().manage(std::move(tray));
}

void register_close_handler(Shell& shell, std::optional<std::filesystem::path> marker) {
  MainWindow* window = shell.main_window();
  if (!window) return;
  auto handler = std::make_shared<CloseToTray>(&shell, std::move(marker));
  g_signal_connect(window->window(), "delete-event", G_CALLBACK(on_main_window_event), handler.get());
  shell.state().manage(std::move(handler));
}

}  // namespace pelora
