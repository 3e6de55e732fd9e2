/*
 * Registers the plugins, the setup step and the mail commands on one builder, derives the page's
 * rights from it, builds the context from those rights and hands control to the builder, which
 * does not return.
 */
#include "shell/startup.h"

#include "app/config.h"
#include "app/fatal.h"
#include "mail/commands/ext_commands.h"
#include "pelora_push/plugin.h"
#include "plugins/dialog.h"
#include "plugins/fs.h"
#include "plugins/notification.h"
#include "plugins/opener.h"
#include "plugins/single_instance.h"
#include "plugins/window_state_plugin.h"
#include "shell/second_instance.h"
#include "shell/setup_app.h"
#include "shell/shell.h"

const pelora::AssetTableData& pelora_webmail_assets();
std::span<const uint8_t> pelora_window_icon_rgba();

namespace pelora {

void program_main(int argc, char** argv) { run(argc, argv); }

void run(int argc, char** argv) {
  install_terminate_handler();

  static ShellBuilder builder;
  builder.plugin(make_single_instance_plugin(on_second_instance))
      .plugin(make_window_state_plugin())
      .plugin(make_opener_plugin())
      .plugin(make_dialog_plugin())
      .plugin(make_fs_plugin())
      .plugin(make_notification_plugin())
      .plugin(push::make_plugin())
      .setup(setup_app)
      .ext_commands(mail::ext_commands());

  // Read only after the last plugin() call, because rights() collects from the plugins registered
  // so far; one added later would be missing from the rights given to the context.
  static const std::vector<PluginRights> rights = builder.rights();
  static const GeneratedContext context =
      generated_context_on_config_thread(pelora_webmail_assets(), pelora_window_icon_rgba(), rights);

  builder.run(context, argc, argv);
}

}  // namespace pelora
