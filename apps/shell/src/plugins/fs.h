#pragma once
#include <memory>

#include "app/plugin.h"

namespace pelora {

// The file-system plugin: writing the file the user chose in the save dialog. Registered fifth;
// it has nothing to set up.
std::unique_ptr<Plugin> make_fs_plugin();

}  // namespace pelora
