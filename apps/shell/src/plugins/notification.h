#pragma once
#include <memory>

#include "app/plugin.h"

namespace pelora {

// The notification plugin: desktop notifications. Registered sixth; it has nothing to set up.
std::unique_ptr<Plugin> make_notification_plugin();

}  // namespace pelora
