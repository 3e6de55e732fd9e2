#pragma once
#include <string_view>

namespace pelora {

// Ends the process at once after writing `message` to standard error. Only for broken invariants
// and start-ups that cannot complete; never for anything that comes from outside input.
[[noreturn]] void fatal(std::string_view message);

// Routes uncaught exceptions (on any thread) through fatal().
void install_terminate_handler();

}  // namespace pelora
