/*
 * Broadcasts the launcher badge as one session-bus signal that expects no reply, so a true result
 * doesn't show that anything displayed it.
 */
#include "ui/launcher_badge.h"

#include <gio/gio.h>

namespace pelora {

bool set_launcher_count(const std::string& product_name, std::optional<uint64_t> count) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  std::string app_uri = "application://" + product_name + ".desktop";
  std::string path = "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(app_uri.c_str()));
  // Zero and none both give count 0 with `count-visible` false; 3 gives count 3 and true.
  bool visible = count && *count > 0;
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(visible ? static_cast<gint64>(*count) : 0));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(visible));
  // `g_variant_new` consumes the builder and the emit call takes the floating result, so neither
  // is released here.
  gboolean sent = g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry",
                                                "Update", g_variant_new("(sa{sv})", app_uri.c_str(), &props), nullptr);
  g_object_unref(bus);
  return sent;
}

}  // namespace pelora
