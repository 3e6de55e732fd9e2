#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace pelora {

class Shell;

// Unminimizes, shows and focuses the window `main` when it exists.
void show_main_window(Shell& shell);

// An item of the tray menu was picked: "open" shows the window, "quit" ends the program with status
// 0; any other id is ignored.
void on_tray_menu_event(Shell& shell, std::string_view id);

// Looks for the indicator library and, when one is found, puts the program's icon with its menu
// ("Open <product>", "Quit") into the notification area. False — no tray — when no library is found
// or the icon cannot be built; every failure is silent.
bool set_up_tray(Shell& shell);

// Makes closing the window `main` hide it while a tray host shows the icon, telling the user once
// (remembered by the marker; never without one) that the program keeps running. Without a tray host
// closing ends the program as it does without a tray.
void register_close_handler(Shell& shell, std::optional<std::filesystem::path> marker);

}  // namespace pelora
