#include "platform/media/image/shape_fill.h"

#include <gtest/gtest.h>

#include "platform/media/image/image_io.h"
#include "platform/ui/testing/driver.h"

namespace pelora::media {
namespace {

class ShapeFill : public ::testing::Test {
 protected:
  ui::Driver driver_;  // the headless application
};

// What a covered, a half-covered and an uncovered pixel hold, through PNG.
TEST_F(ShapeFill, OneOpaqueFillOverWhiteTransparencySurvivesPng) {
  ShapePath path;
  path.add_rect({2, 2, 4, 4});
  path.add_rect({6, 2, 4, 4});          // touching: no seam at x = 6
  path.add_ellipse({0, 10, 10, 10});
  path.add_rect({12.5, 0, 2, 2});       // half of the pixels in column 12
  const ui::Image img = fill_shape_path(16, 20, path, ui::Color{0.2, 0.4, 0.6, 0.3});
  ASSERT_EQ(img.pixel_width(), 16);
  ASSERT_EQ(img.pixel_height(), 20);
  const ui::Image back = ui::Image::from_data(encode_png(img));
  ASSERT_EQ(back.pixel_width(), 16);

  struct Case {
    int x, y;
    double alpha;
    bool fill_colour;
  } cases[] = {
      {3, 3, 1, true},    {5, 4, 1, true},    {6, 4, 1, true},  // across the shared edge
      {5, 15, 1, true},                                          // the ellipse's middle
      {0, 10, 0, false},                                         // its bounding corner stays clear
      {12, 0, 0.5, true}, {13, 1, 1, true},
      {0, 0, 0, false},   {15, 19, 0, false},
  };
  for (const Case& c : cases) {
    const ui::Color px = back.pixel(c.x, c.y);
    EXPECT_NEAR(px.a, c.alpha, 0.01) << c.x << "," << c.y;
    const ui::Color want = c.fill_colour ? ui::Color{0.2, 0.4, 0.6, 0} : ui::Color{1, 1, 1, 0};
    EXPECT_NEAR(px.r, want.r, 0.01) << c.x << "," << c.y;
    EXPECT_NEAR(px.g, want.g, 0.01) << c.x << "," << c.y;
    EXPECT_NEAR(px.b, want.b, 0.01) << c.x << "," << c.y;
  }
}

TEST_F(ShapeFill, NothingToFillIsAllClearAndNoPixelsIsNoImage) {
  const ui::Image img = fill_shape_path(3, 3, ShapePath(), ui::Color::black());
  ASSERT_EQ(img.pixel_width(), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(img.pixel(x, y), (ui::Color{1, 1, 1, 0}));
  EXPECT_TRUE(fill_shape_path(0, 5, ShapePath(), ui::Color::black()).empty());
}

}  // namespace
}  // namespace pelora::media
