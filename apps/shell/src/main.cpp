#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/config.h"
#include "app/fatal.h"
#include "assets/asset_table.h"
#include "ui/main_window.h"

const pelora::AssetTableData& pelora_webmail_assets();

namespace {

bool automation_requested(int argc, char** argv) {
#ifdef PELORA_AUTOMATION
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) return true;
#else
  (void)argc;
  (void)argv;
#endif
  return false;
}

#ifdef PELORA_AUTOMATION
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer user_data) {
  auto* window = static_cast<pelora::MainWindow*>(user_data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Pelora Mail");
  webkit_application_info_set_version(info, 1, 1, 7);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     return static_cast<pelora::MainWindow*>(data)->web_view();
                   }),
                   window);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  pelora::install_terminate_handler();
  static pelora::AssetTable assets(pelora_webmail_assets());
  static pelora::GeneratedContext context = pelora::generated_context_on_config_thread(assets.data(), {});

  g_set_prgname("pelora-mail");
  g_set_application_name(context.config.product_name.c_str());
  if (!gtk_init_check(&argc, &argv)) pelora::fatal("error while running Pelora Mail: cannot open the display");

  bool automation = automation_requested(argc, argv);
  auto window = std::make_unique<pelora::MainWindow>(context.config, assets, pelora::MainWindowOptions{automation});
#ifdef PELORA_AUTOMATION
  if (automation)
    g_signal_connect(window->context(), "automation-started", G_CALLBACK(on_automation_started), window.get());
#endif
  g_signal_connect(window->window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  window->load_start_page();
  gtk_main();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}
