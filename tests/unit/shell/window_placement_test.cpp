/*
 * Checks two halves of remembering a window. Stored geometry goes through place_window together
 * with the configuration and the monitors' work areas, and comes out as a Placement that either
 * keeps the old position or asks for centring. WindowStateTracker covers the other direction: it
 * starts from a Placement, takes in geometry, state and visibility events, and gives back through
 * snapshot() the WindowGeometry to store. The order of events matters there, because a maximize or
 * fullscreen change may arrive before or after the geometry that goes with it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/config.h"
#include "app/window_placement.h"

namespace {

using pelora::Placement;
using pelora::Rect;
using pelora::WindowGeometry;

// The minimum size matters to the cases below: a saved 100x100 comes back as 360x520.
pelora::WindowConfig main_config() {
  pelora::WindowConfig w;
  w.label = "main";
  w.width = 1200;
  w.height = 800;
  w.min_width = 360;
  w.min_height = 520;
  return w;
}

// Sets the current and the previous position to the same point, so a test that must tell the two
// apart has to change one of them afterwards.
WindowGeometry saved(uint32_t w, uint32_t h, int32_t x, int32_t y) {
  WindowGeometry g;
  g.width = w;
  g.height = h;
  g.x = g.prev_x = x;
  g.y = g.prev_y = y;
  return g;
}

TEST(WindowPlacement, WithoutSavedStateTheConfiguredWindowIsCentred) {
  std::vector<Rect> screens{{0, 0, 1920, 1080}};
  Placement p = pelora::place_window(main_config(), std::nullopt, screens);
  EXPECT_TRUE(p.centre);
  EXPECT_EQ(p.width, 1200u);
  EXPECT_EQ(p.height, 800u);
  EXPECT_FALSE(p.maximized || p.fullscreen);
  EXPECT_TRUE(p.decorated && p.visible);
}

// Size and position are judged separately. A size that fits the largest work area survives even
// when its position is dropped, while an oversized one loses both. The position needs the top edge
// inside a work area and enough width on screen: at x = -700 an 800 wide window still shows 100
// pixels and stays, but at x = 3190 only 10 remain before the right edge at 1920 + 1280 = 3200, so
// it is centred.
TEST(WindowPlacement, SavedGeometryIsKeptWhileTheWindowCanBeReached) {
  // Two monitors side by side; the second one's work area leaves room for a panel at the top.
  std::vector<Rect> screens{{0, 0, 1920, 1080}, {1920, 32, 1280, 992}};
  // The rows with centre set carry zeros for x and y that are not compared.
  struct {
    const char* what;
    WindowGeometry geometry;
    bool centre;
    int32_t x, y;
    uint32_t w, h;
  } cases[] = {
      {"on the first monitor", saved(1000, 700, 100, 50), false, 100, 50, 1000, 700},
      {"on the second monitor", saved(900, 600, 2000, 100), false, 2000, 100, 900, 600},
      {"hanging off the left edge with its right part on screen", saved(800, 600, -700, 40), false, -700, 40, 800, 600},
      {"below the minimum size", saved(100, 100, 10, 10), false, 10, 10, 360, 520},
      {"on a monitor that is gone", saved(1000, 700, 4000, 100), true, 0, 0, 1000, 700},
      {"far above every monitor", saved(1000, 700, 100, -5000), true, 0, 0, 1000, 700},
      {"only its top edge hidden above the screen", saved(1000, 700, 100, -10), true, 0, 0, 1000, 700},
      {"its top edge in the panel above the second work area", saved(900, 600, 2000, 10), true, 0, 0, 900, 600},
      {"straddling both monitors", saved(800, 600, 1900, 100), false, 1900, 100, 800, 600},
      {"everything but a sliver off the right edge", saved(800, 600, 3190, 100), true, 0, 0, 800, 600},
      {"on a monitor that is gone, as large as the remaining one", saved(1900, 1070, 5000, 0), true, 0, 0, 1900, 1070},
      // A size beyond the largest work area is unusable: the configured size, centred.
      {"wider than any monitor", saved(3000, 700, 100, 50), true, 0, 0, 1200, 800},
      {"a damaged file's size", saved(100000, 100000, 0, 0), true, 0, 0, 1200, 800},
      {"a size that would wrap", saved(4294967295u, 4294967295u, 0, 0), true, 0, 0, 1200, 800},
      {"as tall as the first work area", saved(1000, 1080, 0, 0), false, 0, 0, 1000, 1080},
  };
  for (const auto& c : cases) {
    Placement p = pelora::place_window(main_config(), c.geometry, screens);
    EXPECT_EQ(p.centre, c.centre) << c.what;
    // A centred placement leaves the position to the toolkit, so x and y are checked only when the
    // saved position is kept.
    if (!c.centre) {
      EXPECT_EQ(p.x, c.x) << c.what;
      EXPECT_EQ(p.y, c.y) << c.what;
    }
    // Checked for centred rows too, since they differ in whether the saved or the configured size
    // is used.
    EXPECT_EQ(p.width, c.w) << c.what;
    EXPECT_EQ(p.height, c.h) << c.what;
  }
}

// For a maximized window x and y hold the maximized origin, here 0,0, so the placement has to come
// from prev_x and prev_y; otherwise leaving the maximized state would put the window in the corner
// instead of at 300,120.
TEST(WindowPlacement, SavedStateFlagsAreRestoredButTheWindowIsAlwaysShown) {
  std::vector<Rect> screens{{0, 0, 1920, 1080}};
  WindowGeometry g = saved(1000, 700, 0, 0);
  g.maximized = true;
  g.prev_x = 300;  // where it was before it was maximized
  g.prev_y = 120;
  g.visible = false;  // quit from the tray while hidden
  g.decorated = false;
  Placement p = pelora::place_window(main_config(), g, screens);
  EXPECT_TRUE(p.maximized);
  EXPECT_FALSE(p.decorated);
  EXPECT_TRUE(p.visible);
  EXPECT_FALSE(p.centre);
  EXPECT_EQ(p.x, 300);
  EXPECT_EQ(p.y, 120);
}

TEST(WindowPlacement, WithoutKnownMonitorsTheSavedPositionIsKept) {
  // With an empty list there is nothing to test the position against, so 9000,9000 is taken as it
  // is.
  Placement p = pelora::place_window(main_config(), saved(1000, 700, 9000, 9000), {});
  EXPECT_FALSE(p.centre);
  EXPECT_EQ(p.x, 9000);
  // The size still has an upper bound without monitors: a width of 100000 falls back to the
  // configured 1200 and centring.
  p = pelora::place_window(main_config(), saved(100000, 700, 0, 0), {});
  EXPECT_TRUE(p.centre);
  EXPECT_EQ(p.width, 1200u);
}

pelora::Placement placed_at(int32_t x, int32_t y, uint32_t w, uint32_t h) {
  Placement p;
  p.centre = false;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  return p;
}

TEST(WindowStateTracker, SavesTheNormalGeometryAndWhereTheWindowIsNow) {
  pelora::WindowStateTracker t(placed_at(0, 0, 1200, 800));
  t.configured(200, 100, 1200, 800);  // mapped, centred by the toolkit
  t.configured(250, 120, 1000, 700);  // moved and resized by the user
  // The initializer is positional: width, height, x, y, prev_x, prev_y, maximized, visible,
  // decorated, fullscreen.
  EXPECT_EQ(t.snapshot(), (WindowGeometry{1000, 700, 250, 120, 250, 120, false, true, true, false}));

  // Maximized: the desktop reports the new geometry first, then the state.
  t.configured(0, 0, 1920, 1080);
  // By now 1920x1080 at 0,0 has already arrived looking like an ordinary resize. The tracker must
  // go back to 1000x700 at 250,120 as the normal geometry, while x and y keep the maximized
  // origin.
  t.state_changed(true, false);
  EXPECT_EQ(t.snapshot(), (WindowGeometry{1000, 700, 0, 0, 250, 120, true, true, true, false}));

  // Geometry while maximized does not touch the normal one.
  t.configured(0, 0, 1920, 1050);
  EXPECT_EQ(t.snapshot(), (WindowGeometry{1000, 700, 0, 0, 250, 120, true, true, true, false}));

  // Back to normal.
  t.state_changed(false, false);
  t.configured(250, 120, 1000, 700);
  EXPECT_EQ(t.snapshot(), (WindowGeometry{1000, 700, 250, 120, 250, 120, false, true, true, false}));
}

// The reverse order: once the state is known, the geometry that follows moves only x and y and
// leaves size and previous position alone.
TEST(WindowStateTracker, StateReportedBeforeTheGeometryKeepsTheNormalGeometry) {
  pelora::WindowStateTracker t(placed_at(40, 30, 900, 600));
  t.configured(40, 30, 900, 600);
  t.state_changed(false, true);  // fullscreen, state first
  t.configured(0, 0, 1920, 1080);
  EXPECT_EQ(t.snapshot(), (WindowGeometry{900, 600, 0, 0, 40, 30, false, true, true, true}));
}

TEST(WindowStateTracker, WhatTheWindowLookedLikeWhenClosedIsWhatIsSaved) {
  pelora::WindowStateTracker t(placed_at(10, 20, 800, 600));
  t.configured(10, 20, 800, 600);
  // Events after this call must not reach the snapshot, or the hide and the 1x1 geometry below
  // would be saved as the window's last look.
  t.freeze();  // closing: the toolkit hides, then destroys the window
  t.visibility_changed(false);
  t.configured(0, 0, 1, 1);
  EXPECT_EQ(t.snapshot(), (WindowGeometry{800, 600, 10, 20, 10, 20, false, true, true, false}));

  pelora::WindowStateTracker hidden(placed_at(10, 20, 800, 600));
  // No freeze came first, so the hide counts and is recorded, unlike in the case above.
  hidden.visibility_changed(false);  // hidden to the tray, then quit
  EXPECT_FALSE(hidden.snapshot().visible);
}

}  // namespace
