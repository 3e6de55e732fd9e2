#pragma once
#include <vector>

#include "bridge/native_commands.h"

namespace pelora::mail {

// The engine's body for each of the thirteen `ext_` commands, for the shell's command table.
// Each body reads its whole argument object first (a malformed call is answered with a text
// naming the command and the key, before anything else happens).
std::vector<bridge::ExtCommand> ext_commands();

}  // namespace pelora::mail
