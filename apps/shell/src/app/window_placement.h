#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "app/config.h"
#include "app/window_state.h"

namespace pelora {

// A rectangle in the desktop's logical pixels (a monitor's work area, for one).
struct Rect {
  int32_t x = 0, y = 0;
  int32_t width = 0, height = 0;
};

// How the window is put on the screen when it is created.
struct Placement {
  bool centre = true;    // let the toolkit centre it; x and y are then unused
  int32_t x = 0, y = 0;  // the position of the window in its normal (not maximized) state
  uint32_t width = 0, height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  // Always true: a window saved as hidden (the program was quit from the tray) is shown anyway,
  // since nothing else would bring it back.
  bool visible = true;
};

// The part of a window's top edge that has to lie on a monitor for the user to reach it.
inline constexpr int32_t kReachableStrip = 48;
// The largest window side the toolkit draws (X11 sizes are 16-bit signed numbers).
inline constexpr int32_t kLargestWindowSide = 32767;

// From the configuration alone when nothing was saved; else the saved size (never below the
// minimum) at the saved position, unless that position leaves no part of the window's top edge on
// any monitor's work area: then the window is centred and shrunk to fit the first work area. With
// no work areas known the saved position is kept.
Placement place_window(const WindowConfig& config, const std::optional<WindowGeometry>& saved,
                       std::span<const Rect> work_areas);

// Follows a window's geometry and state from the toolkit's events so it can be saved at exit, also
// after the window is gone. The saved size and `prev_x`/`prev_y` are those of the normal state
// (what un-maximizing returns to); `x` and `y` are where the window is now.
class WindowStateTracker {
 public:
  explicit WindowStateTracker(const Placement& placed);

  void configured(int32_t x, int32_t y, uint32_t width, uint32_t height);
  void state_changed(bool maximized, bool fullscreen);
  void visibility_changed(bool visible);
  void decorations_changed(bool decorated);
  // The window is going away: what it looked like now is what gets saved.
  void freeze() { frozen_ = true; }
  bool frozen() const { return frozen_; }

  WindowGeometry snapshot() const;

 private:
  struct Box {
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
  };
  Box current_;
  Box normal_;
  Box normal_before_last_configure_;
  bool last_event_moved_normal_ = false;
  bool maximized_ = false;
  bool fullscreen_ = false;
  bool visible_ = true;
  bool decorated_ = true;
  bool frozen_ = false;
};

}  // namespace pelora
