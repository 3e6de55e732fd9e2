/*
 * Sends a page call to a plugin or to the command table, and rejects it when neither takes it.
 */
#include "bridge/command_router.h"

#include "bridge/command_names.h"

namespace pelora::bridge {

void route_call(CommandCall call, const PageCapability& capability, CommandTable& table,
                const PluginDispatch& dispatch) {
  if (auto plugin = parse_plugin_command(call.name)) {
    if (auto refusal = capability.check(call.name, call.window, call.own_page, call.args)) {
      call.reply.reject(*refusal);
      return;
    }
    // The views in plugin point into call.name, so the name must stay unchanged until dispatch
    // returns.
    call.command = std::string(plugin->command);
    if (dispatch && dispatch(plugin->plugin, call)) return;
  } else if (table.invoke_handler(call)) {
    return;
  }
  call.reply.reject(unknown_command_text(call.name));
}

}  // namespace pelora::bridge
