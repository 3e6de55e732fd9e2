#include "ui/colour_scheme.h"

#include <gtk/gtk.h>

#include <optional>

namespace pelora {
namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kSettings[] = "org.freedesktop.portal.Settings";
constexpr char kNamespace[] = "org.freedesktop.appearance";
constexpr char kKey[] = "color-scheme";
// The first read holds up the window's creation at most this long; a slower portal's answer is
// taken when it comes.
constexpr int kFirstReadTimeoutMs = 300;

bool g_toolkit_default_dark = false;

// The setting's value: `Read` wraps it in a second variant, the change signal does not.
std::optional<uint32_t> scheme_value(GVariant* value) {
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<uint32_t> out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
  g_variant_unref(v);
  return out;
}

// 1: the user prefers dark, 2: light, anything else: no preference.
void apply(std::optional<uint32_t> scheme) {
  if (!scheme) return;
  bool dark = *scheme == 1 ? true : *scheme == 2 ? false : g_toolkit_default_dark;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  if (static_cast<bool>(current) != dark)
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

void apply_read_answer(GVariant* answer) {
  if (!answer) return;
  GVariant* value = nullptr;
  g_variant_get(answer, "(v)", &value);
  apply(scheme_value(value));
  g_variant_unref(value);
  g_variant_unref(answer);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        gpointer) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(params, "(&s&sv)", &name_space, &key, &value);
  if (g_strcmp0(name_space, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) apply(scheme_value(value));
  g_variant_unref(value);
}

}  // namespace

void follow_desktop_colour_scheme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  g_toolkit_default_dark = dark;

  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // Subscribed first, so that a change between the read and its answer is not missed.
  g_dbus_connection_signal_subscribe(bus, kPortal, kSettings, "SettingChanged", kPortalPath, kNamespace,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(bus, kPortal, kPortalPath, kSettings, "Read",
                                                 g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                                                 G_DBUS_CALL_FLAGS_NONE, kFirstReadTimeoutMs, nullptr, &error);
  if (answer) {
    apply_read_answer(answer);
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    g_dbus_connection_call(
        bus, kPortal, kPortalPath, kSettings, "Read", g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
          apply_read_answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        },
        nullptr);
  }
  g_clear_error(&error);
  // The connection stays referenced: the subscription lives as long as the program.
}

}  // namespace pelora
