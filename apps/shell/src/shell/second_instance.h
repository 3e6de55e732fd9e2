#pragma once
#include <string>
#include <vector>

namespace pelora {

class Shell;

// A second start of the program handed over to this one: brings the window `main` back
// (unminimized, shown, focused) when it exists. The second start's command line and working
// directory have no effect.
void on_second_instance(Shell& shell, const std::vector<std::string>& args, const std::string& cwd,
                        const std::string& startup_id);

}  // namespace pelora
