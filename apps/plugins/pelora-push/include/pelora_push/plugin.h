#pragma once
#include <memory>

#include "app/plugin.h"

namespace pelora::push {

// The push plugin as the shell registers it (seventh, under the name "pelora-push"). It keeps no
// state and its set-up does nothing.
std::unique_ptr<pelora::Plugin> make_plugin();

}  // namespace pelora::push
