#pragma once
#include <array>
#include <string_view>

namespace pelora::push {

// The plugin's name as the page addresses it: "plugin:pelora-push|<command>".
inline constexpr std::string_view kPluginName = "pelora-push";

inline constexpr std::array<std::string_view, 9> kCommands = {
    "enable", "verification", "disable", "status", "clear", "take_open", "health", "test", "open_settings"};

bool is_command(std::string_view name);

}  // namespace pelora::push
