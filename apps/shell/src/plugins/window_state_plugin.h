#pragma once
#include <memory>

#include "app/plugin.h"

namespace pelora {

// The window-state plugin: reads `.window-state.json` from the application configuration
// directory at its set-up (a missing or broken file leaves no saved state), places the window
// `main` from it as the window is created (see place_window), follows the window's geometry and
// state while it runs, and writes the file at its exit step, also when the window is already gone.
std::unique_ptr<Plugin> make_window_state_plugin();

}  // namespace pelora
