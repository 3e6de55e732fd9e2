#pragma once

namespace pelora {

class Shell;

// The setup step, run once on the main thread right after the window `main` was created and
// before the first page command can arrive: creates the mail engine's state (its secrets
// directory is `external-accounts` in the application data directory, or none when that cannot
// be resolved) and hands it to the shell as managed state; then, when the indicator library is
// found and the tray icon could be built, makes closing the window hide it to the tray. It always
// succeeds.
void setup_app(Shell& shell);

}  // namespace pelora
