/*
 * Adapts the push commands to the shell's plugin interface; commands and rights both rest on the
 * names in kCommands.
 */
#include "pelora_push/plugin.h"

#include <vector>

#include "pelora_push/commands.h"

namespace pelora::push {
namespace {

class PushPlugin final : public pelora::Plugin {
 public:
  std::string_view name() const override { return kPluginName; }
  pelora::PluginRights rights() const override { return push::rights(); }

  bool dispatch(pelora::Shell&, bridge::CommandCall& call) override {
    auto command = push_dispatch(call.command);
    // An unknown name returns before anything is moved, so the caller still holds the arguments
    // and the reply.
    if (!command) return false;
    start_command(*command, std::move(call.args), std::move(call.reply));
    // True means the command was started; its answer comes later through the reply.
    return true;
  }
};

}  // namespace

pelora::PluginRights rights() {
  std::vector<std::string> all(kCommands.begin(), kCommands.end());
  return pelora::declare_rights(std::string(kPluginName), all, all);
}

std::unique_ptr<pelora::Plugin> make_plugin() { return std::make_unique<PushPlugin>(); }

}  // namespace pelora::push
