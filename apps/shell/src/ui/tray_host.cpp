/*
 * GLib reports the name's current state once, then each change; the callbacks hold a bare `this`,
 * so the object must outlive the watch.
 */
#include "ui/tray_host.h"

#include <gio/gio.h>

namespace pelora {

TrayHostWatch::TrayHostWatch() {
  g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<TrayHostWatch*>(self)->present_ = true;
      },
      +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<TrayHostWatch*>(self)->present_ = false; },
      this, nullptr);
}

}  // namespace pelora
