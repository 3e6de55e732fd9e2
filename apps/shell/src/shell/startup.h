#pragma once

namespace pelora {

// The process entry: calls run() and nothing else.
[[noreturn]] void program_main(int argc, char** argv);

// The start-up, from the plugins' registration to the end of the process:
// 1. registers the plugins in their fixed order — single instance, window state, opener, dialog,
//    file system, notification, pelora-push — and then the setup step;
// 2. builds the application configuration on a thread of its own (8 MiB stack) and waits for it;
// 3. initialises the toolkit and sets the plugins up in that order (a second start of the program
//    hands over to the running one and ends here with status 0, before any window exists);
// 4. runs the event loop, whose first turn creates the window `main` and runs setup_app;
// 5. after an exit request, runs the plugins' exit steps and ends the process with its status.
[[noreturn]] void run(int argc, char** argv);

}  // namespace pelora
