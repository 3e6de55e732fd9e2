/*
 * Shows notices through the desktop's notification service on the session bus. Notices of the page
 * and of the program meet in `send_notice`, which bounds the texts and asks the service for its
 * capabilities. The answer decides whether the body is escaped, and `Notify` is sent from that
 * callback. In between, the notice lives on the heap and belongs to the pending call. The page is
 * answered as soon as the notice is handed over, so its answer does not tell whether anything was
 * shown.
 */
#include "plugins/notification.h"

#include <gio/gio.h>

#include "bridge/arguments.h"
#include "bridge/page_scripts.h"
#include "security/shell_rights.h"
#include "shell/shell.h"

namespace pelora {
namespace {

// Owns its texts because it outlives the call that made it. The icon is a borrowed view, so its
// pixels must stay in place until the capabilities answer has been handled.
struct Notice {
  std::string app_name;
  std::string title;
  std::string body;
  std::optional<std::string> group;
  std::span<const uint8_t> icon_rgba;  // 32 x 32 RGBA, static
};

// Builds the parameters of `Notify` as a floating variant, which the D-Bus call takes over.
// Strings and pixels are copied into it, so the notice may be freed right after the call is
// started.
GVariant* notify_arguments(const Notice& n, bool body_is_markup) {
  // Texts of the page are plain text: where the notification service reads markup in the body,
  // it is escaped so that it shows as written.
  std::string body = n.body;
  if (body_is_markup) {
    char* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    body = escaped;
    g_free(escaped);
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(n.app_name.c_str()));
  // A notice without a group compares unequal here and gets no category.
  if (n.group == "new-mail") g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("email.arrived"));
  constexpr int size = AppConfig::kWindowIconSize;
  // The pixel count must match the size announced below: at 32 pixels a side that is 32 * 32 * 4 =
  // 4096 bytes. With any other length the notice goes out without an icon.
  if (n.icon_rgba.size() == static_cast<size_t>(size * size * 4)) {
    GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, n.icon_rgba.data(), n.icon_rgba.size(), 1);
    // In order: width, height, bytes per row, alpha present, bits per sample, channels, pixels.
    g_variant_builder_add(&hints, "{sv}", "image-data",
                          g_variant_new("(iiibii@ay)", size, size, size * 4, TRUE, 8, 4, pixels));
  }
  const char* no_actions[] = {nullptr};
  // The 0 replaces no earlier notice, and -1 leaves the display time to the service.
  return g_variant_new("(susss^as@a{sv}i)", n.app_name.c_str(), 0u, "", n.title.c_str(), body.c_str(), no_actions,
                       g_variant_builder_end(&hints), -1);
}

// What a notification shows is short: longer texts are cut (at a character, with "…"), so that
// no page can send the desktop's service megabytes.
constexpr size_t kTitleLimit = 256;   // characters
constexpr size_t kBodyLimit = 4096;

// Counts characters, not bytes, and the ellipsis is part of the limit: a title of 300 characters
// with limit 256 keeps 255 and gains "…". The limit must be at least 1.
std::string bounded(std::string text, size_t limit) {
  // Repair comes first: the counting and offset functions below expect valid UTF-8, and so do
  // D-Bus strings.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = valid;
    g_free(valid);
  }
  if (static_cast<size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size()))) <= limit) return text;
  const char* end = g_utf8_offset_to_pointer(text.data(), static_cast<glong>(limit - 1));
  text.resize(static_cast<size_t>(end - text.data()));
  return text + "\u2026";
}

// Sends one notice to the desktop's notification service; failures are silent.
void send_notice(Notice notice) {
  notice.title = bounded(std::move(notice.title), kTitleLimit);
  notice.body = bounded(std::move(notice.body), kBodyLimit);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  // By default GLib ends the process when the shared session connection closes; a lost bus should
  // cost no more than the notices.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // Ownership passes to the callback, which takes the notice into a unique_ptr first, so the early
  // return without a service frees it too.
  auto* pending = new Notice(std::move(notice));
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Notice> n(static_cast<Notice*>(data));
        auto* bus = G_DBUS_CONNECTION(source);
        GVariant* caps = g_dbus_connection_call_finish(bus, result, nullptr);
        if (!caps) return;  // no notification service
        bool markup = false;
        GVariantIter* iter = nullptr;
        const char* cap = nullptr;
        g_variant_get(caps, "(as)", &iter);
        while (g_variant_iter_next(iter, "&s", &cap))
          if (g_strcmp0(cap, "body-markup") == 0) markup = true;
        g_variant_iter_free(iter);
        g_variant_unref(caps);
        // No callback is given, so a refused or timed-out `Notify` goes unnoticed.
        g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", "Notify", notify_arguments(*n, markup),
                               G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr, nullptr);
      },
      pending);
  // The pending call keeps its own reference to the connection.
  g_object_unref(bus);
}

// Desktop notifications for the page. The permission is always granted on this desktop, without
// asking the user.
class NotificationPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  PluginRights rights() const override { return notification_rights(); }
  std::string_view page_script() const override { return embedded::notification_shim_script(); }

  bool dispatch(Shell& shell, bridge::CommandCall& call) override {
    if (call.command == "is_permission_granted") {
      call.reply.resolve(true);
      return true;
    }
    if (call.command == "request_permission") {
      call.reply.resolve("granted");
      return true;
    }
    if (call.command != "notify") return false;
    static constexpr bridge::ArgSpec kSpec[] = {{"title", bridge::ArgKind::Text},
                                                {"body", bridge::ArgKind::OptionalText},
                                                {"group", bridge::ArgKind::OptionalText}};
    if (auto error = bridge::check_arguments(call.name, call.args, kSpec)) {
      call.reply.reject(*error);
      return true;
    }
    // Treats a missing key and an explicit null alike. The value must already be text, which is
    // why the argument check runs first.
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = call.args.find(key);
      if (it == call.args.end() || it->is_null()) return std::nullopt;
      return it->get<std::string>();
    };
    // Dereferencing the title relies on the check above, where it is the one argument not marked
    // optional.
    send_notice(Notice{shell.config().product_name, *text("title"), text("body").value_or(""), text("group"),
                       shell.config().window_icon_rgba});
    call.reply.send(bridge::CommandAnswer::null());
    return true;
  }
};

}  // namespace

void send_desktop_notice(const AppConfig& config, std::string title, std::string body) {
  send_notice(Notice{config.product_name, std::move(title), std::move(body), std::nullopt, config.window_icon_rgba});
}

std::unique_ptr<Plugin> make_notification_plugin() { return std::make_unique<NotificationPlugin>(); }

}  // namespace pelora
