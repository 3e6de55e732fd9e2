#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/command_answer.h"

namespace pelora::bridge {

// One call of the page, as the shell hands it to the command table or to a plugin.
struct CommandCall {
  // The name as the page wrote it: "store_build", "ext_list", "plugin:pelora-push|enable".
  std::string name;
  // For a plugin's command: the bare command name ("enable"); empty otherwise.
  std::string command;
  // The named arguments: the JSON the page sent (an object; null when it sent none).
  nlohmann::json args;
  // The raw bytes of a call that carries a file's content (its other arguments are in `args`).
  std::optional<std::vector<uint8_t>> bytes;
  // The label of the window whose web view made the call; empty when it came from no window.
  std::string window;
  // Whether the calling page is one of the program's own pages.
  bool own_page = false;
  Reply reply;
};

}  // namespace pelora::bridge
