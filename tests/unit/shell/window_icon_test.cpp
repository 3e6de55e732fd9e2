#include <gtest/gtest.h>

#include <cstdint>
#include <span>

std::span<const uint8_t> pelora_window_icon_rgba();

namespace {

struct Pixel {
  uint8_t r, g, b, a;
};

Pixel at(int x, int y) {
  auto icon = pelora_window_icon_rgba();
  size_t i = static_cast<size_t>((y * 32 + x) * 4);
  return {icon[i], icon[i + 1], icon[i + 2], icon[i + 3]};
}

// The icon set's 32 px picture, as the build converted it: a navy rounded square with a cream sail.
TEST(WindowIcon, Is32By32RgbaRowsFromTheTop) {
  ASSERT_EQ(pelora_window_icon_rgba().size(), 4096u);
  Pixel corner = at(0, 0);
  EXPECT_EQ(corner.a, 0) << "the rounded corner is transparent";
  Pixel navy = at(4, 16);  // left edge of the square, beside the sails
  EXPECT_EQ(navy.a, 255);
  EXPECT_NEAR(navy.r, 0x1E, 2);
  EXPECT_NEAR(navy.g, 0x2A, 2);
  EXPECT_NEAR(navy.b, 0x78, 2);
  Pixel hull = at(16, 25);  // the cream hull sits in the lower part: rows run from the top
  EXPECT_EQ(hull.a, 255);
  EXPECT_NEAR(hull.r, 0xF4, 2);
  EXPECT_NEAR(hull.g, 0xE9, 2);
  EXPECT_NEAR(hull.b, 0xD8, 2);
  Pixel above_sails = at(16, 3);
  EXPECT_NEAR(above_sails.b, 0x78, 2) << "the top of the square is navy";
}

}  // namespace
