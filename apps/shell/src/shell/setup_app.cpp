/*
 * Puts the mail engine into the shell's managed state first, then builds the tray, and registers
 * the close handler only once a tray and a window exist.
 */
#include "shell/setup_app.h"

#include <memory>
#include <optional>

#include "app/close_notice.h"
#include "app/fatal.h"
#include "app/paths.h"
#include "mail/mod.h"
#include "shell/shell.h"
#include "shell/tray.h"

namespace pelora {

void setup_app(Shell& shell) {
  std::optional<std::filesystem::path> secrets_dir;
  if (auto data = app_data_dir(process_environment())) secrets_dir = *data / "external-accounts";
  if (!shell.state().manage(std::make_shared<mail::Engine>(std::move(secrets_dir))))
    fatal("error while running Pelora Mail: the mail engine was set up twice");

  // Without a tray nothing keeps the program running once its window is closed.
  if (!set_up_tray(shell)) return;
  if (!shell.main_window()) return;
  std::optional<std::filesystem::path> marker;
  // When the data directory cannot be resolved, the marker stays empty and the close handler is
  // still registered.
  if (auto data = app_data_dir(process_environment())) marker = *data / kCloseNoticeMarker;
  register_close_handler(shell, std::move(marker));
}

}  // namespace pelora
