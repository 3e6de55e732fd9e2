#include "pelora_push/commands.h"

#include <algorithm>

namespace pelora::push {

bool is_command(std::string_view name) {
  return std::find(kCommands.begin(), kCommands.end(), name) != kCommands.end();
}

}  // namespace pelora::push
