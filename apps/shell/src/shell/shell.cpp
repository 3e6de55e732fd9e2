#include "shell/shell.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/fatal.h"
#include "app/main_thread.h"
#include "app/navigation.h"
#include "security/shell_rights.h"
#include "shell/command_bridge.h"
#include "ui/colour_scheme.h"
#include "ui/main_window.h"

namespace pelora {

Shell::Shell(const AppConfig& config, const AssetTable& assets, const PageCapability& capability,
             std::vector<std::string> args, bool automation)
    : config_(config), assets_(assets), capability_(capability), args_(std::move(args)), automation_(automation) {}

MainWindow* Shell::main_window() const { return main_window_alive_ ? main_window_.get() : nullptr; }

void Shell::request_exit(int status) {
  if (exit_requested_) return;
  exit_requested_ = true;
  exit_status_ = status;
  gtk_main_quit();
}

void Shell::quit(int status) {
  if (exit_requested_ || quitting_) return;
  MainWindow* window = main_window();
  const char* page = window ? webkit_web_view_get_uri(window->web_view()) : nullptr;
  if (!window || !config_.page_interface || !page || !is_own_page(page)) {
    request_exit(status);
    return;
  }
  quitting_ = true;
  quit_status_ = status;
  // The page's answer or the wait running out, whichever comes first, ends the loop; the other
  // then finds the exit requested already.
  webkit_web_view_call_async_javascript_function(
      window->web_view(), "await globalThis.__peloraBeforeQuit?.(); return true;", -1, nullptr, nullptr, nullptr,
      nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
          g_object_unref(value);
        if (error) g_error_free(error);
        auto* shell = static_cast<Shell*>(self);
        shell->request_exit(shell->quit_status_);
      },
      this);
  g_timeout_add(kPageSaveWaitMs, +[](gpointer self) -> gboolean {
    auto* shell = static_cast<Shell*>(self);
    shell->request_exit(shell->quit_status_);
    return G_SOURCE_REMOVE;
  }, this);
}

ShellBuilder& ShellBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.add(std::move(plugin));
  return *this;
}

ShellBuilder& ShellBuilder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

ShellBuilder& ShellBuilder::ext_commands(std::vector<bridge::ExtCommand> commands) {
  ext_commands_ = std::move(commands);
  return *this;
}

std::vector<PluginRights> ShellBuilder::rights() const {
  std::vector<PluginRights> all = shell_group_rights();
  for (auto& r : plugins_.rights()) all.push_back(std::move(r));
  return all;
}

namespace {

[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // No static destructors: the toolkit's and the web view's threads may still be running.
  _exit(status);
}

bool automation_switch(int argc, char** argv) {
#ifdef PELORA_AUTOMATION
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) return true;
#else
  (void)argc;
  (void)argv;
#endif
  return false;
}

}  // namespace

void ShellBuilder::first_turn(Shell& shell) {
  const WindowConfig& wc = main_window_config(shell.config());
  shell.bridge_ = std::make_unique<CommandBridge>(shell, plugins_, std::move(ext_commands_));
  MainWindowOptions options;
  options.automation = shell.automation();
  options.channel = [bridge = shell.bridge_.get()](WebKitURISchemeRequest* r) { return bridge->take_request(r); };
  if (shell.config().page_interface)
    options.open_link = [bridge = shell.bridge_.get()](const std::string& uri) { bridge->offer_link(uri); };
  shell.main_window_ = std::make_unique<MainWindow>(shell.config(), shell.assets(), std::move(options));
  shell.main_window_alive_ = true;
  if (shell.config().page_interface) shell.bridge_->attach(*shell.main_window_);
  // The window `main` is the only one: once it is destroyed (closed while nothing keeps the program
  // running in the tray) no window is left and the program ends.
  g_signal_connect(shell.main_window_->window(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer s) {
                     auto* self = static_cast<Shell*>(s);
                     self->main_window_alive_ = false;
                     self->request_exit(0);
                   }),
                   &shell);
  plugins_.window_created(shell, wc.label);
  // A close that nothing took (no tray keeps the program running) ends the program: the window
  // goes, and the page keeps what is being written first. Connected after the plugins' handlers,
  // which have seen the window as it closes.
  g_signal_connect_after(shell.main_window_->window(), "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer s) {
                           gtk_widget_hide(w);
                           static_cast<Shell*>(s)->quit(0);
                           return TRUE;
                         }),
                         &shell);
  shell.main_window_->show_and_load();
  if (setup_) setup_(shell);
}

void ShellBuilder::run(const GeneratedContext& context, int argc, char** argv) {
  static AssetTable assets(*context.assets);
  std::vector<std::string> args(argv, argv + argc);
  bool automation = automation_switch(argc, argv);

  g_set_prgname("pelora-mail");
  g_set_application_name(context.config.product_name.c_str());
  if (!gtk_init_check(&argc, &argv)) fatal("error while running Pelora Mail: cannot open the display");

  // Work handed to the main thread runs on the loop's later turns, in the order it was posted.
  set_main_thread_poster([](MainThreadTask task) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
          (*static_cast<MainThreadTask*>(p))();
          return G_SOURCE_REMOVE;
        },
        new MainThreadTask(std::move(task)), +[](gpointer p) { delete static_cast<MainThreadTask*>(p); });
  });

  static Shell shell(context.config, assets, context.capability, std::move(args), automation);
  SetupOutcome outcome = plugins_.setup_all(shell);
  if (outcome.kind == SetupOutcome::Kind::EndProcess) end_process(outcome.exit_status);
  if (outcome.kind == SetupOutcome::Kind::Fail) fatal("error while running Pelora Mail: " + outcome.error);
  follow_desktop_colour_scheme();

  // High priority: the window exists before anything else the loop has queued is handled (a
  // second start's hand-over, for one).
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer self) -> gboolean {
        static_cast<ShellBuilder*>(self)->first_turn(shell);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();

  plugins_.exit_all(shell);
  end_process(shell.exit_status_);
}

}  // namespace pelora
