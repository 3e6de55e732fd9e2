#include "plugins/opener.h"

#include <gtk/gtk.h>

#include "bridge/page_scripts.h"
#include "security/shell_rights.h"
#include "shell/shell.h"
#include "ui/main_window.h"

namespace pelora {
namespace {

// Opens web, mail and telephone addresses with the desktop's handler for them. The capability has
// already checked the address against the opener's scope; it travels to the handler (or to the
// desktop portal) as data, never through a shell.
class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  PluginRights rights() const override { return opener_rights(); }
  std::string_view page_script() const override { return embedded::link_interception_script(); }

  bool dispatch(Shell& shell, bridge::CommandCall& call) override {
    if (call.command != "open_url") return false;
    std::string url = call.args["url"].get<std::string>();  // checked by the capability
    GAppLaunchContext* context = nullptr;
    if (MainWindow* w = shell.main_window())
      context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(w->window()))));
    auto* reply = new bridge::Reply(std::move(call.reply));
    g_app_info_launch_default_for_uri_async(
        url.c_str(), context, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<bridge::Reply> reply(static_cast<bridge::Reply*>(data));
          GError* error = nullptr;
          if (g_app_info_launch_default_for_uri_finish(result, &error)) {
            reply->send(bridge::CommandAnswer::null());
          } else {
            reply->reject(std::string("The address could not be opened: ") + (error ? error->message : "no handler"));
            g_clear_error(&error);
          }
        },
        reply);
    if (context) g_object_unref(context);
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace pelora
