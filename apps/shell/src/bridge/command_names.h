#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace pelora::bridge {

// A plugin's command as the page names it: "plugin:<plugin>|<command>".
struct PluginCommandName {
  std::string_view plugin;
  std::string_view command;
};

// The two parts of "plugin:<plugin>|<command>" (both non-empty, exact case); nothing for any other
// name.
std::optional<PluginCommandName> parse_plugin_command(std::string_view name);

std::string plugin_command_key(std::string_view plugin, std::string_view command);

}  // namespace pelora::bridge
