#include "bridge/page_scripts.h"

#include "app/fatal.h"

namespace pelora::bridge {
namespace {
void fill(std::string& text, std::string_view placeholder, std::string_view value) {
  size_t at = text.find(placeholder);
  if (at == std::string::npos) fatal("error while running Pelora Mail: the page interface has no " + std::string(placeholder));
  text.replace(at, placeholder.size(), value);
}
}  // namespace

std::string shell_interface_script(std::string_view key, std::string_view os_name) {
  std::string text(embedded::shell_interface_script());
  fill(text, "@PELORA_IPC_KEY@", key);
  fill(text, "@PELORA_OS_NAME@", os_name);
  return text;
}

}  // namespace pelora::bridge
