#include "app/window_placement.h"

#include <algorithm>

namespace pelora {
namespace {

// Whether the top edge of a window at (x, y) of the given width lies on `area` far enough for the
// user to grab it.
bool top_edge_reachable(int64_t x, int64_t y, int64_t width, const Rect& area) {
  int64_t strip = std::min<int64_t>(kReachableStrip, width);
  int64_t left = std::max<int64_t>(x, area.x);
  int64_t right = std::min<int64_t>(x + width, int64_t{area.x} + area.width);
  if (right - left < strip) return false;
  return y >= area.y && y <= int64_t{area.y} + area.height - kReachableStrip;
}

}  // namespace

Placement place_window(const WindowConfig& config, const std::optional<WindowGeometry>& saved,
                       std::span<const Rect> work_areas) {
  Placement p;
  if (!saved) {
    p.centre = config.centered || !config.x || !config.y;
    p.x = config.x.value_or(0);
    p.y = config.y.value_or(0);
    p.width = config.width;
    p.height = config.height;
    p.maximized = config.maximized;
    p.fullscreen = config.fullscreen;
    p.decorated = config.decorated;
    return p;
  }

  p.width = std::max(saved->width, config.min_width);
  p.height = std::max(saved->height, config.min_height);
  // A size no monitor can show (a damaged file, or one of another machine) is unusable: the
  // configured size stands, centred. Without monitor areas, the toolkit's own limit bounds it.
  int64_t widest = 0, tallest = 0;
  for (const Rect& area : work_areas) {
    widest = std::max<int64_t>(widest, area.width);
    tallest = std::max<int64_t>(tallest, area.height);
  }
  if (work_areas.empty()) widest = tallest = kLargestWindowSide;
  if (p.width > widest || p.height > tallest) {
    p.width = config.width;
    p.height = config.height;
    p.maximized = saved->maximized;
    p.fullscreen = saved->fullscreen;
    p.decorated = saved->decorated;
    p.centre = true;
    return p;
  }
  p.maximized = saved->maximized;
  p.fullscreen = saved->fullscreen;
  p.decorated = saved->decorated;
  // A maximized or fullscreen window returns to its position before that when it is restored.
  bool expanded = saved->maximized || saved->fullscreen;
  p.x = expanded ? saved->prev_x : saved->x;
  p.y = expanded ? saved->prev_y : saved->y;
  p.centre = false;

  if (work_areas.empty()) return p;
  for (const Rect& area : work_areas)
    if (top_edge_reachable(p.x, p.y, p.width, area)) return p;

  p.centre = true;
  const Rect& first = work_areas.front();
  if (first.width > 0 && first.height > 0) {
    p.width = std::max(std::min(p.width, static_cast<uint32_t>(first.width)), config.min_width);
    p.height = std::max(std::min(p.height, static_cast<uint32_t>(first.height)), config.min_height);
  }
  return p;
}

WindowStateTracker::WindowStateTracker(const Placement& placed) {
  current_ = Box{placed.x, placed.y, placed.width, placed.height};
  normal_ = current_;
  normal_before_last_configure_ = current_;
  maximized_ = placed.maximized;
  fullscreen_ = placed.fullscreen;
  visible_ = placed.visible;
  decorated_ = placed.decorated;
}

void WindowStateTracker::configured(int32_t x, int32_t y, uint32_t width, uint32_t height) {
  if (frozen_) return;
  current_ = Box{x, y, width, height};
  if (maximized_ || fullscreen_) {
    last_event_moved_normal_ = false;
    return;
  }
  normal_before_last_configure_ = normal_;
  normal_ = current_;
  last_event_moved_normal_ = true;
}

void WindowStateTracker::state_changed(bool maximized, bool fullscreen) {
  if (frozen_) return;
  bool was_expanded = maximized_ || fullscreen_;
  maximized_ = maximized;
  fullscreen_ = fullscreen;
  // Desktops often report the new, larger geometry just before they report the state that caused
  // it; that geometry is not the normal one.
  if (!was_expanded && (maximized || fullscreen) && last_event_moved_normal_) normal_ = normal_before_last_configure_;
  last_event_moved_normal_ = false;
}

void WindowStateTracker::visibility_changed(bool visible) {
  if (frozen_) return;
  visible_ = visible;
}

void WindowStateTracker::decorations_changed(bool decorated) {
  if (frozen_) return;
  decorated_ = decorated;
}

WindowGeometry WindowStateTracker::snapshot() const {
  WindowGeometry g;
  g.width = normal_.width;
  g.height = normal_.height;
  g.x = current_.x;
  g.y = current_.y;
  g.prev_x = normal_.x;
  g.prev_y = normal_.y;
  g.maximized = maximized_;
  g.visible = visible_;
  g.decorated = decorated_;
  g.fullscreen = fullscreen_;
  return g;
}

}  // namespace pelora
