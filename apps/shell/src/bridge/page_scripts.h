#pragma once
#include <string>
#include <string_view>

// The page scripts of the shell (apps/shell/web/), embedded at build time. They are not files of
// the asset table: they are injected by the shell, not served to the page.
namespace pelora::embedded {
std::string_view shell_interface_script();
std::string_view link_interception_script();
std::string_view notification_shim_script();
}  // namespace pelora::embedded

namespace pelora::bridge {

// The shell page interface with this run's key and the operating system's name filled in.
std::string shell_interface_script(std::string_view key, std::string_view os_name);

}  // namespace pelora::bridge
