#pragma once
#include <functional>
#include <string_view>

#include "bridge/command_call.h"
#include "bridge/command_table.h"
#include "security/capability.h"

namespace pelora::bridge {

// Hands a plugin's command to the plugin (or shell group) named `plugin`: true when it has such a
// command and took the call; false leaves the call untouched.
using PluginDispatch = std::function<bool(std::string_view plugin, CommandCall& call)>;

// Routes one page call on the main thread. "plugin:<plugin>|<command>" is checked against the
// page capability (a refusal rejects the call and nothing runs), then handed to the plugin with
// `call.command` set to the bare name; every other name goes to the command table. A call that
// nothing takes is rejected with the unknown-command text.
void route_call(CommandCall call, const PageCapability& capability, CommandTable& table,
                const PluginDispatch& dispatch);

}  // namespace pelora::bridge
