#pragma once
#include <memory>

#include "app/plugin.h"

namespace pelora {

// The opener plugin: web, mail and telephone links opened with the desktop's handler. Registered
// third; it has nothing to set up.
std::unique_ptr<Plugin> make_opener_plugin();

}  // namespace pelora
