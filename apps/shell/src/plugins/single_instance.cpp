/*
 * Lets one process per session bus own a name and passes later starts on to it. Set-up connects,
 * registers an object with the `ExecuteCallback` method, then requests the name; the bus's answer
 * decides between carrying on and `hand_over`. In the owning process `on_method_call` unpacks what
 * the later start sent and runs the callback. `registration_` and `owns_name_` record how far
 * set-up got, and the exit step undoes just that much.
 */
#include "plugins/single_instance.h"

#include <gio/gio.h>

#include "app/instance_names.h"
#include "shell/shell.h"

namespace pelora {
namespace {

// With this flag a taken name is answered with `kExists` instead of putting this process in the
// queue for it.
constexpr guint32 kDoNotQueue = 4;   // RequestName flag
constexpr guint32 kPrimaryOwner = 1;  // RequestName replies
constexpr guint32 kExists = 3;
constexpr guint32 kAlreadyOwner = 4;
constexpr gint kHandOverTimeoutMs = 10000;

// The argument types here must stay in step with the tuple `hand_over` builds and the one
// `on_method_call` unpacks: a string array, a string and a dictionary.
std::string introspection_xml(const std::string& interface) {
  return "<node><interface name='" + interface +
         "'><method name='ExecuteCallback'><arg type='as' name='argv' direction='in'/>"
         "<arg type='s' name='cwd' direction='in'/><arg type='a{sv}' name='platform' direction='in'/>"
         "</method></interface></node>";
}

// Copies the message before freeing the error, and leaves the pointer null so that it can be
// passed to another GLib call.
std::string take_error(GError*& error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}

  std::string_view name() const override { return "single-instance"; }

  SetupOutcome setup(Shell& shell) override {
    shell_ = &shell;
    names_ = instance_bus_names(shell.config().identifier);
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
      g_clear_error(&error);  // no session bus: run without the guard
      return SetupOutcome::next();
    }
    // The session bus may drop the connection (a bus restarted, a message it found too large):
    // the program goes on without it; by default the toolkit would end the process.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);

    // The object is in place before the name is claimed, so a start that finds the name taken
    // always finds the method to call.
    node_ = g_dbus_node_info_new_for_xml(introspection_xml(names_.interface).c_str(), &error);
    if (!node_) return SetupOutcome::fail(take_error(error));
    static const GDBusInterfaceVTable vtable = {&SingleInstancePlugin::on_method_call, nullptr, nullptr, {}};
    // The object keeps a bare `this`, so the plugin must stay alive until `unregister` has run.
    registration_ = g_dbus_connection_register_object(bus_, names_.object_path.c_str(), node_->interfaces[0], &vtable,
                                                      this, nullptr, &error);
    if (registration_ == 0) return SetupOutcome::fail(take_error(error));

    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", names_.bus_name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &error);
    if (!reply) {
      // The bus is there but will not give names out: as good as no bus.
      g_clear_error(&error);
      // Without the name no later start can find this object, so it is taken down again.
      unregister();
      return SetupOutcome::next();
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // The second answer means this connection held the name already, which serves just as well.
    if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
      owns_name_ = true;
      return SetupOutcome::next();
    }
    // From here this process will not own the name, so its object goes before the owner is called.
    unregister();
    if (answer != kExists) return SetupOutcome::fail("unexpected answer " + std::to_string(answer) + " to RequestName");
    return hand_over(shell);
  }

  // `unregister` does nothing if no object is registered. The name is released only if set-up
  // obtained it, and the wait is capped at 2 seconds so that a stuck bus cannot hold up the exit
  // for long.
  void exit(Shell&) override {
    unregister();
    if (!bus_ || !owns_name_) return;
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName",
                                                  g_variant_new("(s)", names_.bus_name.c_str()), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    owns_name_ = false;
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  // Blocks until the running instance answers or 10 seconds pass. An answer ends this process with
  // status 0; an error or timeout fails the set-up, so the program does not go on as a second
  // instance.
  SetupOutcome hand_over(Shell& shell) {
    GVariantBuilder argv;
    g_variant_builder_init(&argv, G_VARIANT_TYPE("as"));
    for (const auto& arg : shell.args()) g_variant_builder_add(&argv, "s", arg.c_str());
    GVariantBuilder platform;
    g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
    // The desktop's start-up token is what allows the running instance to take the focus.
    if (const char* id = g_getenv("DESKTOP_STARTUP_ID"); id && *id)
      g_variant_builder_add(&platform, "{sv}", "desktop-startup-id", g_variant_new_string(id));
    if (const char* token = g_getenv("XDG_ACTIVATION_TOKEN"); token && *token)
      g_variant_builder_add(&platform, "{sv}", "activation-token", g_variant_new_string(token));
    gchar* cwd = g_get_current_dir();

    GError* error = nullptr;
    // The call consumes both finished builders, so only `cwd` is freed by hand. Auto-start is off:
    // if the owner has gone in the meantime, the call fails rather than having the bus launch a
    // service.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, names_.bus_name.c_str(), names_.object_path.c_str(), names_.interface.c_str(), "ExecuteCallback",
        g_variant_new("(@ass@a{sv})", g_variant_builder_end(&argv), cwd, g_variant_builder_end(&platform)), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kHandOverTimeoutMs, nullptr, &error);
    g_free(cwd);
    if (!reply) return SetupOutcome::fail(take_error(error));
    g_variant_unref(reply);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    return SetupOutcome::end_process(0);
  }

  // Resetting the id makes repeated calls harmless, as when set-up has already unregistered and
  // the exit step runs later.
  void unregister() {
    if (bus_ && registration_) g_dbus_connection_unregister_object(bus_, registration_);
    registration_ = 0;
  }

  // Runs on the main thread (the context the object was registered from).
  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SingleInstancePlugin*>(data);
    if (g_strcmp0(method, "ExecuteCallback") != 0) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no such method");
      return;
    }
    std::vector<std::string> args;
    std::string cwd, startup_id;
    GVariantIter* argv = nullptr;
    GVariant* platform = nullptr;
    const gchar* dir = nullptr;
    // `argv` and `platform` are owned here and released below; `dir` points into `parameters` and
    // is copied into `cwd`.
    g_variant_get(parameters, "(as&s@a{sv})", &argv, &dir, &platform);
    const gchar* arg = nullptr;
    while (g_variant_iter_next(argv, "&s", &arg)) args.emplace_back(arg);
    g_variant_iter_free(argv);
    cwd = dir ? dir : "";
    const gchar* token = nullptr;
    // The activation token wins when both keys are present. The keys are those `hand_over` writes,
    // and with neither the id stays empty.
    if (g_variant_lookup(platform, "activation-token", "&s", &token) ||
        g_variant_lookup(platform, "desktop-startup-id", "&s", &token))
      startup_id = token;
    g_variant_unref(platform);
    // Answer first: the second start waits for nothing but the hand-over itself.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (self->callback_ && self->shell_) self->callback_(*self->shell_, args, cwd, startup_id);
  }

  SecondInstanceCallback callback_;
  Shell* shell_ = nullptr;
  InstanceBusNames names_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  // True once the bus has granted the name, until the exit step releases it.
  bool owns_name_ = false;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceCallback on_second_instance) {
  return std::make_unique<SingleInstancePlugin>(std::move(on_second_instance));
}

}  // namespace pelora
