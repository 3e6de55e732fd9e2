#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pelora {

// The saved geometry and state of one window, as `.window-state.json` keeps it.
struct WindowGeometry {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t prev_x = 0;  // position before the window was maximized
  int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowGeometry&) const = default;
};

// Window label -> geometry.
using WindowStates = std::map<std::string, WindowGeometry>;

inline constexpr char kWindowStateFileName[] = ".window-state.json";

// Reads the file's content. A broken document gives nothing; a window entry with a missing or
// mistyped member is left out.
std::optional<WindowStates> parse_window_states(std::string_view json);

// Pretty-printed, one member per label, the members of each window in their fixed order.
std::string serialise_window_states(const WindowStates& states);

}  // namespace pelora
