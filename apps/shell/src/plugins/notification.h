#pragma once
#include <memory>
#include <string>

#include "app/config.h"
#include "app/plugin.h"

namespace pelora {

// Hands a notice of the program's own (no group) to the desktop's notification service, the way
// the page's notices go; it returns at once and every failure is silent.
void send_desktop_notice(const AppConfig& config, std::string title, std::string body);

// The notification plugin: desktop notifications. Registered sixth; it has nothing to set up.
std::unique_ptr<Plugin> make_notification_plugin();

}  // namespace pelora
