#pragma once
#include <memory>

#include "app/plugin.h"

namespace pelora {

// The dialog plugin: the native save dialog. Registered fourth; it has nothing to set up.
std::unique_ptr<Plugin> make_dialog_plugin();

}  // namespace pelora
