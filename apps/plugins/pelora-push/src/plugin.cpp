#include "pelora_push/plugin.h"

#include "pelora_push/commands.h"

namespace pelora::push {
namespace {

class PushPlugin final : public pelora::Plugin {
 public:
  std::string_view name() const override { return kPluginName; }
};

}  // namespace

std::unique_ptr<pelora::Plugin> make_plugin() { return std::make_unique<PushPlugin>(); }

}  // namespace pelora::push
