/*
 * Passes a second start's startup id to the existing window, and does nothing when main_window()
 * returns null.
 */
#include "shell/second_instance.h"

#include "shell/shell.h"
#include "ui/main_window.h"

namespace pelora {

void on_second_instance(Shell& shell, const std::vector<std::string>&, const std::string&,
                        const std::string& startup_id) {
  if (MainWindow* window = shell.main_window()) window->bring_forward(startup_id);
}

}  // namespace pelora
