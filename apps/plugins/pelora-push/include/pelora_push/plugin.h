#pragma once
#include <memory>

#include "app/plugin.h"

namespace pelora::push {

// The push plugin as the shell registers it (seventh, under the name "pelora-push"). It keeps no
// state, its set-up does nothing and it adds no page script; its dispatch starts each command as a
// task.
std::unique_ptr<pelora::Plugin> make_plugin();

// Its declared rights: "allow-<command>" and "deny-<command>" for each command, and the set
// "default" of the nine allowing rights.
pelora::PluginRights rights();

}  // namespace pelora::push
