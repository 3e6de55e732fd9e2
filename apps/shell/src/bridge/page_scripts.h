#pragma once
#include <nlohmann/json.hpp>

#include <optional>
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

// The script that hands an event to the page's `onWindowEvent` handlers: the event's name and its
// payload (null for none). Its value is the number of handlers the event reached; a page without
// the interface (not one of the program's) ignores it.
std::string page_event_script(std::string_view event, const nlohmann::json& payload);

// A key press as the page names it, for the page event `shell://key`: `key` (the character typed,
// or "Escape") and the four modifier flags. `unicode` is the character the key types (0 for none);
// keys that type no character other than Escape give nothing.
struct KeyPress {
  char32_t unicode = 0;
  bool escape = false;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool meta = false;
};
std::optional<nlohmann::json> page_key(const KeyPress& press);

}  // namespace pelora::bridge
