/*
 * Splits a plugin command's full name into its two parts and builds such a name from them.
 */
#include "bridge/command_names.h"

namespace pelora::bridge {

std::optional<PluginCommandName> parse_plugin_command(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  size_t bar = name.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
  // Both parts are views into the caller's text and must not outlive it; a second bar stays in the
  // command.
  return PluginCommandName{name.substr(0, bar), name.substr(bar + 1)};
}

std::string plugin_command_key(std::string_view plugin, std::string_view command) {
  return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

}  // namespace pelora::bridge
