/*
 * Builds the texts and records that the shell hands to its page. One function fills the two
 * placeholders of the embedded interface script, one wraps an event's name and payload in a
 * guarded call on the page's internal object, and one turns a key press into a JSON record. Each
 * function only returns its value; running the script is left to the caller.
 */
#include "bridge/page_scripts.h"

#include "app/fatal.h"

namespace pelora::bridge {
namespace {
// Replaces the first occurrence only, so the text should hold each placeholder once. A missing one
// goes to fatal before the replace, which would throw on npos.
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

namespace {
constexpr char kShellInternal[] = "window.__PELORA_SHELL__";

// The caller must have ruled out surrogates and values past 0x10FFFF, as page_key does. Example:
// U+20AC takes the three-byte branch and gives E2 82 AC.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}
}  // namespace

std::string page_event_script(std::string_view event, const nlohmann::json& payload) {
  // ASCII only: the script text never carries a character a script parser could take for a line end.
  auto text = [](const nlohmann::json& value) { return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace); };
  // Without the object the && stops at undefined instead of throwing. The event name is dumped as
  // a JSON string too, so a quote in it stays inside the literal.
  return std::string(kShellInternal) + " && " + kShellInternal + ".emit(" + text(std::string(event)) + ", " +
         text(payload) + ");";
}

std::optional<nlohmann::json> page_key(const KeyPress& press) {
  std::string key;
  // Escape wins over whatever character came along. Otherwise the default unicode of 0 falls in
  // the control range below and gives nothing.
  if (press.escape) {
    key = "Escape";
  } else {
    const char32_t c = press.unicode;
    // Control characters, surrogates and values past Unicode type nothing the page could name.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) return std::nullopt;
    key = utf8(c);
  }
  return nlohmann::json{{"key", key}, {"shiftKey", press.shift}, {"ctrlKey", press.ctrl},
                        {"altKey", press.alt}, {"metaKey", press.meta}};
}

}  // namespace pelora::bridge
