#pragma once
#include <vector>

#include "security/capability.h"

// The rights the shell's own operation groups and its built-in plugins declare for their page
// commands, and the capability of the window `main` that picks from them.
namespace pelora {

// "app": the program's version.
PluginRights app_rights();
// "window": the launcher badge of the calling window.
PluginRights window_rights();
// "opener": opening a URL with the desktop's handler.
PluginRights opener_rights();
// "dialog": the save dialog.
PluginRights dialog_rights();
// "fs": writing the file chosen in the save dialog.
PluginRights fs_rights();
// "notification": sending desktop notifications and the permission.
PluginRights notification_rights();
// "test" (test builds only): commands the program tests use to exercise the command channel.
PluginRights test_rights();

// The shell's own groups: app, window, and in test builds test.
std::vector<PluginRights> shell_group_rights();

// The URL scope of the opener: the patterns a URL handed to the desktop must match.
std::vector<std::string> opener_url_scope();

// The capability of the window `main`.
CapabilitySpec main_capability_spec();

}  // namespace pelora
